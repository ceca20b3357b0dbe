#include "util/url.hpp"

#include <gtest/gtest.h>

namespace vyr {
namespace {

TEST(Url, ReadsAndWritesAbsoluteUrls) {
  struct Case {
    std::string in;
    std::string written;  // "" when the text is no URL
    std::string origin;
  };
  const Case cases[] = {
      {"https://Example.TEST", "https://example.test/", "https://example.test"},
      {" http://h.test:80/a/b?q=1#f ", "http://h.test/a/b?q=1#f", "http://h.test"},
      {"https://h.test:8443/x/", "https://h.test:8443/x/", "https://h.test:8443"},
      {"https://u:p@h.test/", "https://u:p@h.test/", "https://h.test"},
      {"http://[::1]:1980", "http://[::1]:1980/", "http://[::1]:1980"},
      {"mailto:a@b.test", "mailto:a@b.test", "mailto://"},
      {"https://h.test:99999/", "", ""},
      {"https://h.test:8x/", "", ""},
      {"https:h.test", "", ""},
      {"https:///path", "", ""},
      {"https://h test/", "", ""},
      {"//h.test/", "", ""},
      {"h.test", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.in);
    if (c.written.empty()) {
      EXPECT_EQ(url, std::nullopt) << c.in;
      continue;
    }
    ASSERT_TRUE(url) << c.in;
    EXPECT_EQ(url->to_string(), c.written);
    if (url->is_web()) {
      EXPECT_EQ(url->origin(), c.origin);
    }
  }
  auto url = parse_url("https://u:p@h.test/a?b#c");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->username, "u");
  EXPECT_EQ(url->password, "p");
  EXPECT_EQ(url->path, "/a");
  EXPECT_EQ(url->query, "b");
  EXPECT_EQ(url->fragment, "c");
}

}  // namespace
}  // namespace vyr
