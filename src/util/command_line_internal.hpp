// Pieces shared by the parser and the help renderer; not for other callers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/command_line.hpp"

namespace vyr::cmdline::detail {

std::string upper_id(std::string_view id);
// The root and the commands named by path below it (stops at the first unknown name).
std::vector<const Command*> command_chain(const Command& root, const std::vector<std::string>& path);
std::string usage_for(const std::vector<const Command*>& chain);
std::string help_page(const std::vector<const Command*>& chain, bool long_help, bool colour);

}  // namespace vyr::cmdline::detail
