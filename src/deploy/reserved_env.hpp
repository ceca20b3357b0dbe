// The environment names that belong to the platform, the runtime and vyr itself, and the
// filter through which every forwarding of a project's variables to a deployment, a build or a
// sandbox goes.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyr::deploy {

// Never taken from a project's variables or a secrets file; compared byte for byte.
extern const std::array<std::string_view, 56> reserved_env_names;

bool is_reserved_env_name(std::string_view name);

// The pairs of a name-ordered map of variables that may be forwarded: value not empty (white
// space counts as content) and name not reserved, in the map's order, copied.
std::vector<std::pair<std::string, std::string>> forwardable_env_vars(const std::map<std::string, std::string>& vars);

}  // namespace vyr::deploy
