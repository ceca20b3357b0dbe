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

TEST(SanitizeServerMessage, AlsoWithholdsTheRunsOtherSecrets) {
  register_secret("conn-value-77");
  EXPECT_EQ(sanitize_server_message("key sk-1, value conn-value-77", "sk-1"),
            "key [REDACTED], value [REDACTED]");
  forget_registered_secrets();
}

TEST(ShownServerText, BoundsRepairsAndEscapes) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  std::string e_acute_513;
  for (int i = 0; i < 513; ++i) e_acute_513 += "\xc3\xa9";
  const std::vector<Case> cases = {
      {"ordinary text as it is", "Deployment not found", "Deployment not found"},
      {"exactly the limit", std::string(512, 'a'), std::string(512, 'a')},
      {"one past the limit", std::string(513, 'a'), std::string(512, 'a') + "…"},
      {"characters, not bytes", e_acute_513, e_acute_513.substr(0, 1024) + "…"},
      {"megabytes", std::string(5 << 20, 'x'), std::string(512, 'x') + "…"},
      {"ill-formed UTF-8", "bad \xff\xc3 byte", "bad \xEF\xBF\xBD\xEF\xBF\xBD byte"},
      {"escapes but keeps lines", "a\x1b]0;t\x07\nb\tc\r", "a\\x1b]0;t\\x07\nb\tc\\x0d"},
      // Escaping happens after the cut, so that the limit counts what the server sent.
      {"escapes after the cut", std::string(511, 'a') + "\x1b\x1b", std::string(511, 'a') + "\\x1b…"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown_server_text(c.text), c.want) << c.name;
  EXPECT_EQ(shown_server_text("one\ntwo", LineBreaks::Escape), "one\\x0atwo");
}

TEST(ShownServerText, WithholdsEveryRegisteredSecret) {
  const std::string key = "qm_live_0123456789abcdef";
  const std::string pem = "-----BEGIN KEY-----\nMIIEvQIBADANBgkqhkiG9w0B\nAQEFAASCBKcwggSjAgEAAoIB\n-----END KEY-----";
  register_secret(key);
  register_secret("  conn \"quoted\" value  ");  // trimmed; its JSON form too
  register_secret(pem);
  register_secret("abc12");  // too short to withhold
  register_secret("   ");
  register_secret(key);  // twice is once

  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"the key", "bad key " + key + "!", "bad key [REDACTED]!"},
      {"back to back", key + key, "[REDACTED][REDACTED]"},
      {"as given", R"(value conn "quoted" value)", "value [REDACTED]"},
      {"JSON-escaped", R"({"value":"conn \"quoted\" value"})", R"({"value":"[REDACTED]"})"},
      {"a line of a PEM key", "got MIIEvQIBADANBgkqhkiG9w0B?", "got [REDACTED]?"},
      {"the PEM key JSON-escaped", "{\"k\":\"" + std::string("-----BEGIN KEY-----\\nMIIEvQIBADANBgkqhkiG9w0B\\n"),
       "{\"k\":\"[REDACTED]\\n[REDACTED]\\n"},
      {"short values stay", "abc12 and conn", "abc12 and conn"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown_server_text(c.text), c.want) << c.name;

  // The secret is withheld before the cut, so no piece of it survives at the end.
  const std::string cut = shown_server_text(std::string(508, 'a') + key);
  EXPECT_EQ(cut, std::string(508, 'a') + "[RED…");

  forget_registered_secrets();
  EXPECT_EQ(shown_server_text("bad key " + key), "bad key " + key);
}

// A proxy's or server's error page may echo the request's headers or URL.
TEST(ShownServerText, WithholdsTheCredentialsOfAUrl) {
  register_url_credentials("http://u:S3cr3tPw@127.0.0.1:1/api");
  register_url_credentials("http://p%40ss:S3cr%2F3tPw@127.0.0.1:1");  // percent-decoded as libcurl sends them
  register_url_credentials("http://u:pw@127.0.0.1:1");                // a short password
  register_url_credentials("http://127.0.0.1:1/a@b.test");
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"the Basic credential", "Authorization: Basic dTpTM2NyM3RQdw==\nX-Api-Key: k", "Authorization: Basic [REDACTED]\nX-Api-Key: k"},
      {"the password", "resource=http://u:S3cr3tPw@127.0.0.1:1", "resource=http://u:[REDACTED]@127.0.0.1:1"},
      {"as written", "S3cr%2F3tPw", "[REDACTED]"},
      {"decoded", "S3cr/3tPw", "[REDACTED]"},
      {"the decoded Basic credential", "Basic cEBzczpTM2NyLzN0UHc=", "Basic [REDACTED]"},
      // Too short to withhold on its own, but not inside its Basic credential.
      {"a short password", "pw Basic dTpwdw==", "pw Basic [REDACTED]"},
      {"no user information", "a@b.test", "a@b.test"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown_server_text(c.text), c.want) << c.name;
  forget_registered_secrets();
}

TEST(RedactSecrets, TheLongestSecretThatStartsFirstWins) {
  register_secret("abcdef");
  register_secret("abcdefghij");
  register_secret("defghijklm");
  EXPECT_EQ(redact_secrets("xabcdefghijy"), "x[REDACTED]y");
  EXPECT_EQ(redact_secrets("abcdefXdefghijklm"), "[REDACTED]X[REDACTED]");
  // Overlapping occurrences: the first one wins, the rest of the other stays.
  EXPECT_EQ(redact_secrets("abcdefghijklm"), "[REDACTED]klm");
  // The caller's own secret is withheld whatever its length.
  EXPECT_EQ(redact_secrets("k1 and abcdef", "k1"), "[REDACTED] and [REDACTED]");
  forget_registered_secrets();
}

TEST(Utf8, CountsAndCutsByCharacter) {
  EXPECT_EQ(utf8_char_count("a\xc3\xa9\xf0\x9f\x98\x80"), 3u);
  EXPECT_EQ(utf8_prefix("a\xc3\xa9" "b", 2), "a\xc3\xa9");
  EXPECT_EQ(utf8_prefix("ab", 5), "ab");
}

}  // namespace
}  // namespace vyr
