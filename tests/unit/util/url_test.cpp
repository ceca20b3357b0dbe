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
      // An "@" inside the user information leaves the host to a guess.
      {"http://u:S3c@r3tPw@127.0.0.1:9", "", ""},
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
                          "https:///path", "", "user:secret@h.test", "http://u:S3c@r3tPw@127.0.0.1:9",
                          "http://u:S3cr/3tPw@127.0.0.1:9"}) {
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

// Paths are appended to a base URL, so a query or a fragment in it would swallow them.
TEST(RequireBaseUrl, RefusesAQueryOrAFragmentByNameWithoutEchoingTheValue) {
  struct Case {
    const char* value;
    const char* error;  // "" when accepted
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080", ""},
      {" https://h.test/api-host/ ", ""},
      {"https://u:p@h.test/base", ""},
      {"http://127.0.0.1:8080?x=1", "QUILLMERE_ENDPOINT must be an http(s) URL without a query"},
      {"http://127.0.0.1:8080/?", "QUILLMERE_ENDPOINT must be an http(s) URL without a query"},
      {"https://u:secretpw@h.test/base?token=secretpw", "QUILLMERE_ENDPOINT must be an http(s) URL without a query"},
      {"http://127.0.0.1:8080#frag", "QUILLMERE_ENDPOINT must be an http(s) URL without a fragment"},
      {"http://127.0.0.1:8080/api#", "QUILLMERE_ENDPOINT must be an http(s) URL without a fragment"},
      {"http://h.test?x=1#frag", "QUILLMERE_ENDPOINT must be an http(s) URL without a query"},
      {"127.0.0.1:8080?x=1", "QUILLMERE_ENDPOINT must be an http(s) URL"},
      {"ftp://h.test#frag", "QUILLMERE_ENDPOINT must be an http(s) URL"},
  };
  for (const auto& c : cases) {
    if (*c.error == '\0') {
      EXPECT_NO_THROW(require_base_url("QUILLMERE_ENDPOINT", c.value)) << c.value;
      continue;
    }
    try {
      require_base_url("QUILLMERE_ENDPOINT", c.value);
      ADD_FAILURE() << c.value << " was accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.chain_text(), c.error) << c.value;
      EXPECT_EQ(classify_error_chain(e), ErrorCategory::UserInput) << c.value;
    }
  }
}

TEST(ShownUrl, LeavesOutTheUserInformationAndNothingElse) {
  struct Case {
    const char* url;
    const char* shown;
  };
  const Case cases[] = {
      {"http://user:secretpw@127.0.0.1:1", "http://127.0.0.1:1"},
      {"https://user@h.test/api/v1", "https://h.test/api/v1"},
      {"https://:secretpw@h.test", "https://h.test"},
      // The last "@" of the authority ends the user information, as parse_url reads it.
      {"https://us@er:secret@pw@h.test/x", "https://h.test/x"},
      {"http://u:p@[::1]:1980/", "http://[::1]:1980/"},
      // An "@" after the authority belongs to the path, query or fragment.
      {"https://h.test/@team?email=a@b.test#c@d", "https://h.test/@team?email=a@b.test#c@d"},
      {"https://u:p@h.test/@team?email=a@b.test", "https://h.test/@team?email=a@b.test"},
      // Kept as written: case, default port, trailing slashes and blanks around it.
      {" HTTP://U:P@H.test:80// ", " HTTP://H.test:80// "},
      {"https://h.test", "https://h.test"},
      // Text that is no valid URL: a refused setting may still be shown.
      {"user:secretpw@127.0.0.1:2024", "127.0.0.1:2024"},
      {"localhost:2024", "localhost:2024"},
      {"http:/user:secretpw@h.test", "http:/h.test"},
      {"https:\\\\user:secretpw@h.test", "https:\\\\h.test"},
      {"//user:secretpw@h.test/x", "//h.test/x"},
      {"http://user:secret pw@h.test:99999", "http://h.test:99999"},
      // A password holding "/", "?" or "#" ends the authority early; what stands there then is
      // no host and port, so everything up to the last "@" is left out.
      {"http://u:S3cr/3tPw@127.0.0.1:9", "http://127.0.0.1:9"},
      {"https://u:S3cr/3tPw@tunnel.example/x", "https://tunnel.example/x"},
      {"ftp://u:S3cr#3tPw@h", "ftp://h"},
      {"u:S3cr?3tPw@h", "h"},
      {"https://:S3cr/3tPw@h.test", "https://h.test"},
      // A host is ASCII letters, digits, "-" and "." or a bracketed IPv6 literal, and a port one
      // or more digits: a scheme behind an invisible character (a byte-order mark, a zero-width
      // space) or with a mistyped separator reads as no host, so its "@" ends user information.
      {"\xef\xbb\xbfhttp://alice:Sup3rPw99@127.0.0.1:9/", "127.0.0.1:9/"},
      {"\xe2\x80\x8bhttp://alice:Sup3rPw99@127.0.0.1:9/", "127.0.0.1:9/"},
      {"https//alice:Sup3rPw99@127.0.0.1:9/", "127.0.0.1:9/"},
      {"http;//alice:Sup3rPw99@127.0.0.1:9/", "127.0.0.1:9/"},
      {"127.0.0.1:/alice:Sup3rPw99@h.test", "h.test"},
      // Hosts and ports as they are written keep the "@" of a path.
      {"h.test/@team", "h.test/@team"},
      {"h-1.test:8080/@team", "h-1.test:8080/@team"},
      {"[::1]:1980/@team", "[::1]:1980/@team"},
      {"https://h.test//@team", "https://h.test//@team"},
      // A URL that parse_url reads is read as it is requested, whatever its host looks like: an
      // "_" (a container's service name), a non-ASCII name, an empty port.
      {"http://quillmere_gw:1980/@127.0.0.1:8300", "http://quillmere_gw:1980/@127.0.0.1:8300"},
      {"http://h\xc3\xa9te.example/@127.0.0.1:8300", "http://h\xc3\xa9te.example/@127.0.0.1:8300"},
      {"http://quillmere.corp.example:/@127.0.0.1:8300", "http://quillmere.corp.example:/@127.0.0.1:8300"},
      {"https://u:S3cr3tPw@mcp_gw.example/x@y", "https://mcp_gw.example/x@y"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown_url(c.url), c.shown) << c.url;
    EXPECT_EQ(without_userinfo(c.url), c.shown) << c.url;
  }
}

TEST(ShownUrl, SplitsTheUserInformationItLeavesOut) {
  struct Case {
    const char* url;
    const char* user;  // nullptr: none
    const char* password;
  };
  const Case cases[] = {
      {"http://u:S3cr3tPw@127.0.0.1:1", "u", "S3cr3tPw"},
      {"http://u:S3cr/3tPw@127.0.0.1:9", "u", "S3cr/3tPw"},
      {"https://a%40b:p%3Aw:x@h.test", "a%40b", "p%3Aw:x"},
      {"https://token@h.test", "token", ""},
      {"https://h.test/@team", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto userinfo = userinfo_of(c.url);
    if (!c.user) {
      EXPECT_EQ(userinfo, std::nullopt) << c.url;
      continue;
    }
    ASSERT_TRUE(userinfo) << c.url;
    EXPECT_EQ(userinfo->user, c.user) << c.url;
    EXPECT_EQ(userinfo->password, c.password) << c.url;
  }
}

TEST(ShownUrl, WritesEveryControlCharacterAsAnEscape) {
  struct Case {
    const char* url;
    const char* shown;
  };
  const Case cases[] = {
      // Colour and a terminal hyperlink that a server's answer may carry.
      {"https://h.test/\x1b[31mred", "https://h.test/\\x1b[31mred"},
      {"https://h.test/\x1b]8;;http://evil\x07x\x1b]8;;\x07",
       "https://h.test/\\x1b]8;;http://evil\\x07x\\x1b]8;;\\x07"},
      // A line feed or carriage return would forge a line of its own.
      {"ftp://x\nerror: FAKE", "ftp://x\\x0aerror: FAKE"},
      {"https://h.test/a\rb\tc", "https://h.test/a\\x0db\\x09c"},
      // C1 controls (U+009B is a one-character CSI) and bytes that are not UTF-8.
      {"https://h.test/\xc2\x9b" "2J\x7f", "https://h.test/\\xc2\\x9b2J\\x7f"},
      {"https://h.test/\xff", "https://h.test/\\xff"},
      // Left out together with the user information, escaped everywhere else.
      {"https://u:p\x1b@h.test/\x1b", "https://h.test/\\x1b"},
      {"https://h.test/caf\xc3\xa9", "https://h.test/caf\xc3\xa9"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown_url(c.url), c.shown) << c.url;
}

TEST(ShownUrl, ClearsAMessageThatQuotesTheUrl) {
  EXPECT_EQ(without_userinfo_of("Unsupported proxy scheme for 'ftp://user:secretpw@127.0.0.1:1'",
                                "ftp://user:secretpw@127.0.0.1:1"),
            "Unsupported proxy scheme for 'ftp://127.0.0.1:1'");
  EXPECT_EQ(without_userinfo_of("Unsupported proxy syntax in 'user:secretpw@[bad': x user:secretpw@",
                                "user:secretpw@[bad"),
            "Unsupported proxy syntax in '[bad': x ");
  EXPECT_EQ(without_userinfo_of("Failed to connect to 127.0.0.1 port 1", "http://user:secretpw@127.0.0.1:1"),
            "Failed to connect to 127.0.0.1 port 1");
  EXPECT_EQ(without_userinfo_of("mail a@b.test", "https://h.test/a@b.test"), "mail a@b.test");
  EXPECT_EQ(without_userinfo_of("Unsupported proxy syntax in 'http://u:S3cr/3tPw@127.0.0.1:9'",
                                "http://u:S3cr/3tPw@127.0.0.1:9"),
            "Unsupported proxy syntax in 'http://127.0.0.1:9'");
}

}  // namespace
}  // namespace vyr
