#include "util/server_text.hpp"

#include <gtest/gtest.h>

#include "util/utf8.hpp"

namespace vyr {
namespace {

TEST(SanitizeServerMessage, RedactsTrimsAndDropsUnsafeText) {
  struct Case {
    std::optional<std::string> text;
    std::string secret;
    std::optional<std::string> want;
  };
  const std::string long_text(513, 'a');
  for (const auto& c : std::vector<Case>{
           {std::nullopt, "k", std::nullopt},
           {"  fine  ", "", "fine"},
           {"key sk-1 and sk-1 again", "sk-1", "key [REDACTED] and [REDACTED] again"},
           {"sk-1", "sk-1", "[REDACTED]"},
           {"   ", "", std::nullopt},
           {"line\nbreak", "", std::nullopt},
           {"bell\x07", "", std::nullopt},
           {"c1 \xc2\x85 control", "", std::nullopt},
           {"trailing newline\n", "", "trailing newline"},
           {long_text, "", std::nullopt},
           {std::string(512, 'a'), "", std::string(512, 'a')},
           // Characters, not bytes, count towards the limit.
           {[] { std::string s; for (int i = 0; i < 512; ++i) s += "\xc3\xa9"; return s; }(), "",
            [] { std::string s; for (int i = 0; i < 512; ++i) s += "\xc3\xa9"; return s; }()},
       }) {
    SCOPED_TRACE(c.text.value_or("<none>"));
    EXPECT_EQ(sanitize_server_message(c.text, c.secret), c.want);
  }
  EXPECT_EQ(sanitize_server_message(std::string(300, 'm'), "", 256), std::nullopt);
}

TEST(Utf8, CountsAndCutsByCharacter) {
  EXPECT_EQ(utf8_char_count("a\xc3\xa9\xf0\x9f\x98\x80"), 3u);
  EXPECT_EQ(utf8_prefix("a\xc3\xa9" "b", 2), "a\xc3\xa9");
  EXPECT_EQ(utf8_prefix("ab", 5), "ab");
}

}  // namespace
}  // namespace vyr

