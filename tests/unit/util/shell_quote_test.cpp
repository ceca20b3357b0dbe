#include "util/shell_quote.hpp"

#include <gtest/gtest.h>

#include "child.hpp"
#include "util/utf8.hpp"

namespace vyr {
namespace {

TEST(ShellQuote, QuotesEveryValue) {
  EXPECT_EQ(shell_quote("plain"), "'plain'");
  EXPECT_EQ(shell_quote(""), "''");
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(shell_quote("it's").size(), std::string("it's").size() + 5);
  EXPECT_EQ(shell_quote("$(rm -rf ~) `x`"), "'$(rm -rf ~) `x`'");
}

TEST(ShellWord, LeavesSafeWordsBareAndQuotesTheRest) {
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"run", "run"},
      {"--port", "--port"},
      {"tessarine-api==0.3.1", "tessarine-api==0.3.1"},
      {"./my-agent/src", "./my-agent/src"},
      {"user@host:8080,x%2B+y", "user@host:8080,x%2B+y"},
      {"tessarine-cli[inmem]>=0.4.36", "'tessarine-cli[inmem]>=0.4.36'"},
      {"@orvane/tessarine-cli@^1.5.1", "'@orvane/tessarine-cli@^1.5.1'"},
      {"my agent", "'my agent'"},
      {"", "''"},
      {"~", "'~'"},
      {"it's", "'it'\\''s'"},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_word(c.text), c.shown) << c.text;
}

// The shell itself reads every word back as it was: what matters to a user who pastes it.
TEST(ShellCommand, AShellReadsEveryWordBackUnchanged) {
  const std::vector<std::string> words = {
      "printf",  "%s|",   "plain",       "two words", "a>b",       "<in",   "x|y",   "$HOME",   "`id`", "it's",
      "'",       "\\",    "semi;colon",  "*",         "~",         "#hash", "a&b",   "(paren)", "",     "line\nbreak",
      "tab\tin", "!bang", "{a,b}",       "[ab]",      "tessarine-cli[inmem]>=0.4.36"};
  ChildCommand sh;
  sh.program = "/bin/sh";
  sh.args = {"-c", shell_command(words)};
  sh.env = Environment::from_process();
  auto result = run_captured(sh);
  ASSERT_TRUE(result.success()) << result.err;
  std::string expected;
  for (std::size_t i = 2; i < words.size(); ++i) expected += words[i] + "|";
  EXPECT_EQ(result.out, expected);
}

// A word shown on a terminal holds no raw control character (nor a byte that is not UTF-8),
// yet bash reads it back unchanged; other words are shown as shell_word and shell_quote write
// them.
TEST(ShownShellWord, EscapesControlCharactersSoThatBashReadsTheWordBack) {
  struct Case {
    std::string text;
    std::string word;   // shown_shell_word
    std::string quote;  // shown_shell_quote
  };
  const std::vector<Case> cases = {
      {"my-agent", "my-agent", "'my-agent'"},
      {"my agent", "'my agent'", "'my agent'"},
      {"a\rb", "$'a\\x0db'", "$'a\\x0db'"},
      {"line\nbreak", "$'line\\x0abreak'", "$'line\\x0abreak'"},
      {"it's\t\\x0d", "$'it\\'s\\x09\\\\x0d'", "$'it\\'s\\x09\\\\x0d'"},
      {"\x1b]0;owned\x07", "$'\\x1b]0;owned\\x07'", "$'\\x1b]0;owned\\x07'"},
      {"latin\xE9 \xC2\x85 Gr\xC3\xBC\xC3\x9F", "$'latin\\xe9 \\xc2\\x85 Grüß'", "$'latin\\xe9 \\xc2\\x85 Grüß'"},
  };
  std::vector<std::string> shown;
  std::string expected;
  for (const auto& c : cases) {
    EXPECT_EQ(shown_shell_word(c.text), c.word) << c.word;
    EXPECT_EQ(shown_shell_quote(c.text), c.quote) << c.quote;
    EXPECT_EQ(escape_control_chars(c.word), c.word);
    shown.push_back(c.word);
    shown.push_back(c.quote);
    expected += c.text + "|" + c.text + "|";
  }
  std::string script = "printf '%s|'";
  for (const auto& word : shown) script += " " + word;
  ChildCommand bash;
  bash.program = "bash";
  bash.args = {"-c", script};
  bash.env = Environment::from_process();
  auto result = run_captured(bash);
  ASSERT_TRUE(result.success()) << result.err;
  EXPECT_EQ(result.out, expected);
}

}  // namespace
}  // namespace vyr
