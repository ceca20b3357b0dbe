// The screen model behind the pseudo-terminal tests: a fault here would hide redraw faults.
#include "support/virtual_screen.hpp"

#include <gtest/gtest.h>

namespace vyr::test {
namespace {

// Each case feeds its writes into a fresh screen of 4 rows and compares the visible text. Expected
// texts show no trailing blank rows, no trailing blanks after erasing, wrapping only when a ninth
// cell is needed, a wide character moved whole to the next row, and a fifth line scrolling the
// first off the screen.
TEST(VirtualScreen, AppliesCursorMovesAndErasing) {
  struct Case {
    const char* name;
    std::vector<std::string> writes;
    std::string want;
    // Most cases use 8 columns. The wide-character case sets 10 so its five two-cell characters
    // fill one row exactly.
    int cols = 8;
  };
  std::vector<Case> cases = {
      {"lines", {"ab\r\ncd\r\n"}, "ab\ncd"},
      {"carriage return overwrites", {"abc\rX"}, "Xbc"},
      {"redraw in place", {"one\r\ntwo\r\n", "\x1b[2A\r\x1b[Jnew\r\n"}, "new"},
      {"erase to end of line", {"abcdef\r\x1b[2C\x1b[K"}, "ab"},
      {"styles take no cells", {"\x1b[32m◇\x1b[0m  title"}, "◇  title"},
      {"sequence cut between writes", {"a\x1b[", "31mb\xe2\x97", "\x87"}, "ab◇"},
      {"long lines wrap", {"abcdefghij"}, "abcdefgh\nij"},
      {"exact width waits to wrap", {"abcdefgh\r\nx"}, "abcdefgh\nx"},
      {"wide characters take two cells", {"日本語日本"}, "日本語日本", 10},
      {"a wide character that does not fit wraps whole", {"abcdefg日"}, "abcdefg\n日"},
      {"absolute position", {"\x1b[2;3Hx"}, "\n  x"},
      {"scrolls at the bottom", {"1\r\n2\r\n3\r\n4\r\n5"}, "2\n3\n4\n5"},
  };
  for (const auto& c : cases) {
    VirtualScreen screen(4, c.cols);
    // Splitting an input across several feeds checks that an escape sequence or a multibyte
    // character cut between writes is held until it is complete.
    for (const auto& w : c.writes) screen.feed(w);
    EXPECT_EQ(screen.text(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace vyr::test
