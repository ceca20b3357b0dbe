#include "util/text_wrap.hpp"

#include <gtest/gtest.h>

#include "util/display_width.hpp"

namespace vyr {
namespace {

using Lines = std::vector<std::string>;

TEST(SplitTextLines, CutsAtLineFeeds) {
  struct Case {
    const char* name;
    std::string text;
    Lines want;
  };
  std::vector<Case> cases = {
      {"two line ends make an empty middle line", "one\n\ntwo", {"one", "", "two"}},
      {"windows line ends", "one\r\n\r\ntwo\r\n", {"one", "", "two"}},
      {"final line end starts no line", "one\n", {"one"}},
      {"lone carriage return stays", "a\rb", {"a\rb"}},
      {"empty text is one empty line", "", {""}},
      {"only a line end", "\n", {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_text_lines(c.text), c.want) << c.name;
  EXPECT_EQ(split_text_lines("", EmptyText::NoLines), Lines{});
}

TEST(DisplayWidth, CountsColumnsNotBytes) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t want;
  };
  std::vector<Case> cases = {
      {"ascii", "Docs", 4},
      {"box glyphs are narrow", "◇│└─╮", 5},
      {"colour codes take no room", "\x1b[32m◇\x1b[0m  \x1b[38;5;8mtitle\x1b[0m", 8},
      {"erase sequence", "a\x1b[K", 1},
      {"hyperlink escape", "\x1b]8;;https://x\x1b\\link\x1b]8;;\x1b\\", 4},
      {"CJK is wide", "日本語", 6},
      {"fullwidth letters", "ＡＢ", 4},
      {"emoji are wide", "🚀 ok", 5},
      {"combining accent is zero", "e\u0301", 1},
      {"invalid byte counts one", "a\xff" "b", 3},
      {"braille", "⣤⠀⠀", 3},
  };
  for (const auto& c : cases) EXPECT_EQ(display_width(c.text), c.want) << c.name;
}

std::size_t widest(const Lines& lines) {
  std::size_t w = 0;
  for (const auto& l : lines) w = std::max(w, display_width(l));
  return w;
}

TEST(FillLine, NoLineExceedsTheWidthWhenWordsAllow) {
  std::string text =
      "Read the agent definition in agent.ts and the instructions in instructions.md, then help me "
      "extend this agent step by step with tools and channels";
  for (std::size_t width : {10u, 20u, 33u, 74u}) {
    auto lines = fill_line(text, width);
    if (width >= 20) {
      EXPECT_LE(widest(lines), width) << width;
    }
    for (const auto& l : lines) {
      // Only a word too wide for any line stands out, alone on its line.
      if (display_width(l) > width) {
        EXPECT_EQ(l.find(' '), std::string::npos) << width << ": " << l;
      }
    }
    std::string rejoined;
    for (const auto& l : lines) rejoined += (rejoined.empty() ? "" : " ") + l;
    // Words are only moved between lines, never changed.
    EXPECT_EQ(rejoined, text) << width;
  }
}

TEST(FillLine, OptimalFitAvoidsARaggedGreedyLayout) {
  // Greedy filling at width 6 gives "aaa bb" / "cc" / "ddddd": gaps 0, 4. Optimal fit
  // balances the first two lines: "aaa" / "bb cc" / "ddddd": gaps 3, 1.
  EXPECT_EQ(fill_line("aaa bb cc ddddd", 6), (Lines{"aaa", "bb cc", "ddddd"}));
}

TEST(FillLine, LongWordsAndEdgeWidths) {
  // A word wider than the line is never broken: a link or a path must stay whole.
  EXPECT_EQ(fill_line("abcdefghij xy", 4), (Lines{"abcdefghij", "xy"}));
  EXPECT_EQ(fill_line("open https://example.test/o/1234/settings/payments now", 20),
            (Lines{"open", "https://example.test/o/1234/settings/payments", "now"}));
  // So is a command in backticks; a lone backtick quotes nothing.
  EXPECT_EQ(fill_line("You can remove them with `vyr connections delete`.", 20),
            (Lines{"You can remove", "them with", "`vyr connections delete`."}));
  EXPECT_EQ(fill_line("a ` b c", 3), (Lines{"a `", "b c"}));
  EXPECT_EQ(fill_line("one two", 0), (Lines{"one", "two"}));
  EXPECT_EQ(fill_line("", 10), (Lines{""}));
}

TEST(WrapText, OnlyLinesAsLongAsTheWidthAreFilled) {
  EXPECT_EQ(wrap_text("short\nthis line is long enough", 10), "short\nthis line\nis long\nenough");
  // A line whose byte length equals the width is filled, which keeps it when it fits.
  EXPECT_EQ(wrap_text("abc de", 6), "abc de");
  EXPECT_EQ(wrap_text("", 10), "");
  EXPECT_EQ(wrap_text("a\n\nb\n", 10), "a\n\nb");
}

}  // namespace
}  // namespace vyr
