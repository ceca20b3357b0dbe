// The rule every agent name follows: [a-zA-Z][a-zA-Z0-9_-]*.
#pragma once

#include <string_view>

namespace vyr {

// Throws an uncategorised Error naming `where` (as a rule the declaring file) when `name`
// is empty, does not start with an ASCII letter, or holds a character other than ASCII
// letters, digits, "_" and "-".
void validate_agent_name(std::string_view name, std::string_view where);

}  // namespace vyr
