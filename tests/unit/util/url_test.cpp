#include "util/url.hpp"

#include <gtest/gtest.h>

#include "util/error.hpp"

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

TEST(RequireWebUrl, NamesTheSettingThatIsNoWebAddress) {
  for (const char* good : {"http://h.test", " https://h.test:8443/api/v1 ", "http://127.0.0.1:43825", "https://[::1]"}) {
    EXPECT_TRUE(is_web_url(good)) << good;
    EXPECT_NO_THROW(require_web_url("QUILLMERE_ENDPOINT", good)) << good;
  }
  // A bare address, another scheme, or a scheme without a host.
  for (const char* bad : {"127.0.0.1:43825", "localhost:43825", "h.test", "h.test/api", "ftp://h.test", "http://",
                          "https:///path", "", "user:secret@h.test"}) {
    EXPECT_FALSE(is_web_url(bad)) << bad;
    try {
      require_web_url("QUILLMERE_ENDPOINT", bad);
      ADD_FAILURE() << bad << " was accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.chain_text(), "QUILLMERE_ENDPOINT must be an http(s) URL") << bad;
      EXPECT_EQ(classify_error_chain(e), ErrorCategory::UserInput) << bad;
    }
  }
}

}  // namespace
}  // namespace vyr
