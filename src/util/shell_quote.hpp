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

}  // namespace vyr
