/*
 * Tests locale_supports_unicode, which takes the first non-empty of LC_ALL, LC_CTYPE and LANG and
 * accepts a UTF-8 or utf8 codeset. C and POSIX locales are refused, and a TERM of linux or dumb
 * refuses Unicode regardless of the locale.
 */
#include "terminal.hpp"

#include <gtest/gtest.h>

namespace vyr {
namespace {

TEST(LocaleSupportsUnicode, FirstSetLocaleVariableDecides) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    bool want;
  };
  std::vector<Case> cases = {
      {"nothing set", {}, false},
      {"LANG UTF-8", {{"LANG", "en_US.UTF-8"}}, true},
      {"lower-case utf8", {{"LANG", "C.utf8"}}, true},
      {"LC_ALL wins over LANG", {{"LC_ALL", "C"}, {"LANG", "en_US.UTF-8"}}, false},
      {"LC_CTYPE wins over LANG", {{"LC_CTYPE", "en_US.UTF-8"}, {"LANG", "C"}}, true},
      {"empty LC_ALL is skipped", {{"LC_ALL", ""}, {"LANG", "en_US.UTF-8"}}, true},
      {"POSIX", {{"LANG", "POSIX"}}, false},
      {"linux console", {{"LANG", "en_US.UTF-8"}, {"TERM", "linux"}}, false},
      {"dumb terminal", {{"LANG", "en_US.UTF-8"}, {"TERM", "dumb"}}, false},
      {"xterm", {{"LANG", "en_US.UTF-8"}, {"TERM", "xterm-256color"}}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(locale_supports_unicode(Environment(c.vars)), c.want) << c.name;
}

// A TestTerminal reports the column count it was given and 80 by default. Its stdin descriptor is
// -1, meaning there is no input stream to read.
TEST(TerminalColumns, TestTerminalsUseTheirFlag) {
  TestTerminal narrow({.stderr_columns = 40});
  EXPECT_EQ(narrow.terminal.stderr_columns(), 40);
  TestTerminal plain;
  EXPECT_EQ(plain.terminal.stderr_columns(), 80);
  EXPECT_EQ(plain.terminal.stdin_fd(), -1);
}

}  // namespace
}  // namespace vyr
