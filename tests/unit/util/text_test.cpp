#include "util/text.hpp"

#include <gtest/gtest.h>

namespace vyr {
namespace {

TEST(TextTail, KeepsTheLastLinesWithinTheByteBound) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t max_lines;
    std::size_t max_bytes;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"fits", "a\nb\n", 2, 100, "a\nb\n"},
      {"a final line feed starts no line", "a\nb\nc\n", 2, 100, "b\nc\n"},
      {"no final line feed", "a\nb\nc", 2, 100, "b\nc"},
      {"the byte bound starts at the next line", "aaaa\nbb\ncc", 10, 6, "bb\ncc"},
      {"the byte bound falls on a line start", "ab\ncd", 10, 2, "cd"},
      {"one long line is cut at a character start", "x\xC3\xA9\xE2\x82\xAC", 10, 4, "\xE2\x82\xAC"},
      {"a final line feed is no line start", "abcdef\n", 10, 3, "ef\n"},
      {"no lines", "a\nb", 0, 100, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text_tail(c.text, c.max_lines, c.max_bytes), c.want) << c.name;
}

TEST(OutputExcerpt, ShowsABoundedTailAndSaysWhenItLeftSomethingOut) {
  std::string long_text;
  for (int i = 1; i <= 50000; ++i) long_text += "line " + std::to_string(i) + "\n";
  const std::string excerpt = output_excerpt(long_text);
  EXPECT_TRUE(excerpt.starts_with("(earlier output left out)\nline 49961\n")) << excerpt.substr(0, 80);
  EXPECT_TRUE(excerpt.ends_with("line 50000")) << excerpt;
  EXPECT_LE(excerpt.size(), kExcerptBytes + 64);

  EXPECT_EQ(output_excerpt("  \n\t\n"), "");
  EXPECT_EQ(output_excerpt("\nsaid this\n"), "said this");
  EXPECT_EQ(output_excerpt("said this", /*cut_before=*/true), "(earlier output left out)\nsaid this");
}

}  // namespace
}  // namespace vyr
