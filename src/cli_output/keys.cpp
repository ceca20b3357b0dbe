#include "cli_output/keys.hpp"

#include <optional>

#include "util/display_width.hpp"

namespace vyr::cli_output {

namespace {

using Type = Key::Type;

// The key of a complete CSI or SS3 sequence: its parameters and final byte.
Type sequence_key(std::string_view params, char final_byte) {
  switch (final_byte) {
    case 'A': return Type::Up;
    case 'B': return Type::Down;
    case 'C': return Type::Right;
    case 'D': return Type::Left;
    case 'H': return Type::Home;
    case 'F': return Type::End;
    case '~':
      if (params == "1" || params == "7") return Type::Home;
      if (params == "4" || params == "8") return Type::End;
      if (params == "3") return Type::Delete;
      return Type::Ignored;
    default: return Type::Ignored;
  }
}

// The key of a single control byte; none for printable bytes.
std::optional<Type> control_key(unsigned char b) {
  switch (b) {
    case 0x7f:
    case 0x08: return Type::Backspace;
    case 0x03: return Type::Interrupt;
    case 0x04: return Type::EndOfInput;
    case '\t': return Type::Tab;
    case 0x01: return Type::Home;  // Ctrl-A
    case 0x05: return Type::End;   // Ctrl-E
    default: return b < 0x20 ? std::optional<Type>(Type::Ignored) : std::nullopt;
  }
}

// Expected length of a UTF-8 sequence from its first byte; 0 for an invalid first byte.
std::size_t utf8_length(unsigned char b) {
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  return 0;
}

}  // namespace

std::vector<Key> decode_keys(std::string_view bytes, std::size_t& consumed, InputEnd end) {
  std::vector<Key> keys;
  std::size_t pos = 0;
  bool final_input = end == InputEnd::Final;
  while (pos < bytes.size()) {
    auto b = static_cast<unsigned char>(bytes[pos]);
    if (b == 0x1b) {
      if (pos + 1 >= bytes.size()) {
        if (!final_input) break;
        keys.push_back(Key::of(Type::Escape));
        pos += 1;
        continue;
      }
      char kind = bytes[pos + 1];
      if (kind == '[' || kind == 'O') {
        std::size_t i = pos + 2;
        while (i < bytes.size()) {
          auto c = static_cast<unsigned char>(bytes[i]);
          if (c >= 0x40 && c <= 0x7E) break;
          ++i;
        }
        if (i >= bytes.size()) {
          if (!final_input) break;
          keys.push_back(Key::of(Type::Ignored));
          pos = bytes.size();
          continue;
        }
        keys.push_back(Key::of(sequence_key(bytes.substr(pos + 2, i - pos - 2), bytes[i])));
        pos = i + 1;
        continue;
      }
      if (kind == '\x1b') {
        // ESC followed by another escape: the first one is a key of its own.
        keys.push_back(Key::of(Type::Escape));
        pos += 1;
        continue;
      }
      // Alt with a key.
      keys.push_back(Key::of(Type::Ignored));
      pos += 2;
      continue;
    }
    if (b == '\r' || b == '\n') {
      keys.push_back(Key::of(Type::Enter));
      // A terminal that sends CR LF for Enter gives one key.
      if (b == '\r' && pos + 1 < bytes.size() && bytes[pos + 1] == '\n') ++pos;
      ++pos;
      continue;
    }
    if (auto single = control_key(b)) {
      keys.push_back(Key::of(*single));
      ++pos;
      continue;
    }
    std::size_t len = utf8_length(b);
    if (len == 0) {
      keys.push_back(Key::of(Type::Ignored));
      ++pos;
      continue;
    }
    if (pos + len > bytes.size()) {
      if (!final_input) break;
      keys.push_back(Key::of(Type::Ignored));
      pos = bytes.size();
      continue;
    }
    char32_t cp;
    std::size_t used = decode_utf8(bytes, pos, cp);
    if (used != len || cp == 0xFFFD) {
      keys.push_back(Key::of(Type::Ignored));
      pos += used;
      continue;
    }
    keys.push_back(Key::character(std::string(bytes.substr(pos, len))));
    pos += len;
  }
  consumed = pos;
  return keys;
}

}  // namespace vyr::cli_output
