// Commands shown for the user to copy into a POSIX shell: each argument written so that the
// shell reads it back as the same single word.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vyr {

// The text in single quotes, each embedded single quote written as '\''; also a text that
// would be safe bare, and "''" for the empty text.
std::string shell_quote(std::string_view text);

// The text as it stands when it is made only of ASCII letters, digits and "@%+=:,./-_" (and
// is not empty); otherwise shell_quote of it.
std::string shell_word(std::string_view text);

// The words joined by single blanks, each through shell_word.
std::string shell_command(const std::vector<std::string>& words);

// shell_word (or shell_quote) of the text for a line shown on a terminal: a text holding a
// control character or bytes that are not UTF-8 is written in ANSI-C quotes instead ($'...',
// with those bytes as \xNN as escape_control_chars writes them and backslashes and single
// quotes escaped), so that the line holds no raw control character and pastes back as the same
// word into bash, zsh or ksh.
std::string shown_shell_word(std::string_view text);
std::string shown_shell_quote(std::string_view text);

}  // namespace vyr
