/*
 * Checks decode_keys, which turns raw terminal input bytes into Key values and reports through its
 * consumed argument how many bytes it used. The first test feeds whole inputs and expects every
 * byte used. The second feeds inputs cut inside a sequence. With InputEnd::MoreMayFollow the
 * unfinished tail is kept back, and with InputEnd::Final it is decoded as Escape or Ignored.
 * PrintTo lets gtest show mismatched keys readably.
 */
#include "cli_output/keys.hpp"

#include <gtest/gtest.h>

namespace vyr::cli_output {
namespace {

using Type = Key::Type;

}  // namespace

// Readable keys in failure messages.
void PrintTo(const Key& key, std::ostream* os) { *os << "Key(" << static_cast<int>(key.type) << ", \"" << key.text << "\")"; }

namespace {

using Keys = std::vector<Key>;

// Builders for expected keys: k makes a key with only a type, and c makes a character key carrying
// the given text.
Key k(Type t) { return Key::of(t); }
Key c(const char* text) { return Key::character(text); }

// Each case is decoded on its own with MoreMayFollow, and none ends inside a sequence, so consumed
// must equal the input length. The cases show that CR LF is one Enter while a lone LF or CR is
// each an Enter. Ctrl-A and Ctrl-E act as Home and End, a modifier parameter such as ;5 is
// dropped, and an unrecognised sequence or invalid byte becomes one Ignored key rather than
// vanishing.
TEST(DecodeKeys, BytesTerminalsSend) {
  struct Case {
    const char* name;
    std::string bytes;
    Keys want;
  };
  std::vector<Case> cases = {
      {"letters and UTF-8", "aé日", {c("a"), c("é"), c("日")}},
      {"enter as CR LF, LF or CR", "\r\n\nx\r", {k(Type::Enter), k(Type::Enter), c("x"), k(Type::Enter)}},
      {"backspace both ways", "\x7f\x08", {k(Type::Backspace), k(Type::Backspace)}},
      {"ctrl-c", "\x03", {k(Type::Interrupt)}},
      {"arrows CSI", "\x1b[A\x1b[B\x1b[C\x1b[D", {k(Type::Up), k(Type::Down), k(Type::Right), k(Type::Left)}},
      {"arrows SS3", "\x1bOA\x1bOD", {k(Type::Up), k(Type::Left)}},
      {"home end delete", "\x1b[H\x1b[F\x1b[1~\x1b[4~\x1b[3~\x01\x05",
       {k(Type::Home), k(Type::End), k(Type::Home), k(Type::End), k(Type::Delete), k(Type::Home), k(Type::End)}},
      {"modified arrow is still an arrow", "\x1b[1;5C", {k(Type::Right)}},
      {"unknown sequence ignored", "\x1b[15~x", {k(Type::Ignored), c("x")}},
      {"alt-letter ignored", "\x1bxy", {k(Type::Ignored), c("y")}},
      {"double escape", "\x1b\x1b[A", {k(Type::Escape), k(Type::Up)}},
      {"tab and other controls", "\t\x02", {k(Type::Tab), k(Type::Ignored)}},
      {"ctrl-d", "\x04", {k(Type::EndOfInput)}},
      {"invalid byte", "\xff" "a", {k(Type::Ignored), c("a")}},
  };
  for (const auto& cs : cases) {
    std::size_t consumed = 0;
    EXPECT_EQ(decode_keys(cs.bytes, consumed, InputEnd::MoreMayFollow), cs.want) << cs.name;
    EXPECT_EQ(consumed, cs.bytes.size()) << cs.name;
  }
}

// consumed is reused across calls and each call overwrites it, for example 1 after the first call
// and 0 after the cut CSI.
TEST(DecodeKeys, WaitsForTheRestOfACutSequence) {
  std::size_t consumed = 0;
  // A lone ESC may be the start of an arrow key: kept back while more may follow.
  EXPECT_EQ(decode_keys("a\x1b", consumed, InputEnd::MoreMayFollow), Keys{c("a")});
  EXPECT_EQ(consumed, 1u);
  EXPECT_EQ(decode_keys("\x1b", consumed, InputEnd::Final), Keys{k(Type::Escape)});
  EXPECT_EQ(consumed, 1u);
  // ESC [ with no final byte gives no keys and uses no bytes, so these bytes are left unconsumed
  // for a later call.
  EXPECT_EQ(decode_keys("\x1b[", consumed, InputEnd::MoreMayFollow), Keys{});
  EXPECT_EQ(consumed, 0u);
  // Two bytes of a three-byte UTF-8 character are held back the same way. At Final they become one
  // Ignored key that covers both bytes.
  EXPECT_EQ(decode_keys("\xe6\x97", consumed, InputEnd::MoreMayFollow), Keys{});
  EXPECT_EQ(consumed, 0u);
  EXPECT_EQ(decode_keys("\xe6\x97", consumed, InputEnd::Final), Keys{k(Type::Ignored)});
  EXPECT_EQ(consumed, 2u);
}

}  // namespace
}  // namespace vyr::cli_output
