#include "util/utf8.hpp"

#include <gtest/gtest.h>

namespace vyr {
namespace {

TEST(EscapeControlChars, WritesControlsAndBrokenBytesAsHex) {
  struct Case {
    std::string text;
    LineBreaks line_breaks;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"plain text, café ☕", LineBreaks::Escape, "plain text, café ☕"},
      {"title\x1b]0;x\x07", LineBreaks::Escape, "title\\x1b]0;x\\x07"},
      {std::string("a\0b", 3), LineBreaks::Escape, "a\\x00b"},
      {"line\nnext\tcol\r", LineBreaks::Escape, "line\\x0anext\\x09col\\x0d"},
      {"line\nnext\tcol\r", LineBreaks::Keep, "line\nnext\tcol\\x0d"},
      {"del\x7f", LineBreaks::Keep, "del\\x7f"},
      // C1 controls (U+009B is a one-character CSI) and the first character after them.
      {"\xc2\x9b" "2J\xc2\xa0", LineBreaks::Escape, "\\xc2\\x9b2J\xc2\xa0"},
      // Bytes that are not UTF-8: a lone continuation byte, an overlong slash, a cut-off sequence.
      {"\x80/\xc0\xaf/\xe2\x82", LineBreaks::Escape, "\\x80/\\xc0\\xaf/\\xe2\\x82"},
      {"a\\x1b", LineBreaks::Escape, "a\\x1b"},  // an already escaped text stays as it is
  };
  for (const auto& c : cases) EXPECT_EQ(escape_control_chars(c.text, c.line_breaks), c.want) << c.text;
}

}  // namespace
}  // namespace vyr
