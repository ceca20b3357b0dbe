#pragma once

#include <string>
#include <string_view>

namespace vyr::cli_output {

// "vyr {command}" when directory is exactly ".", else "vyr {command} {directory}" for the
// next-steps texts: the directory quoted for a shell where it needs it (shown_shell_word, so
// control characters are escaped) and behind "./" when it begins with "-", so that it cannot be
// read as an option.
std::string command_hint(std::string_view command, std::string_view directory);

}  // namespace vyr::cli_output
