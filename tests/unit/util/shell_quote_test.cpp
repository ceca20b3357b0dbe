#include "util/shell_quote.hpp"

#include <gtest/gtest.h>

#include "child.hpp"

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

}  // namespace
}  // namespace vyr
