#pragma once

#include <string>
#include <string_view>

namespace vyr::cli_output {

// "vyr {command}" when directory is exactly ".", else "vyr {command} {directory}" with the
// directory quoted for a shell where it needs it, for the next-steps texts.
std::string command_hint(std::string_view command, std::string_view directory);

}  // namespace vyr::cli_output
