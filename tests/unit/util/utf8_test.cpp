#include "util/utf8.hpp"

#include <gtest/gtest.h>

namespace vyr {
namespace {

TEST(TerminalSafeText, RemovesEveryControlCharacterButLineFeedAndTab) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"two\nlines\tand a tab", "two\nlines\tand a tab"},
      {"\x1b[31mred\x1b[0m", "[31mred[0m"},
      {"over\rwrite", "overwrite"},
      {std::string("bell\x07 nul\x00 del\x7f end", 19), "bell nul del end"},
      // C1 controls (U+009B is a one-character escape sequence) go; other accents stay.
      {"\xc2\x9b" "2J gone, \xc2\xa0non-breaking, caf\xc3\xa9", "2J gone, \xc2\xa0non-breaking, caf\xc3\xa9"},
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(terminal_safe_text(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vyr
