// Checks Python sources for syntax errors with the machine's python3, in one run.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vyr::test {

// (label, source) pairs. Returns "" when every source parses, else one line per source
// that does not ("label: message"), or the reason python3 could not check them.
std::string python_syntax_errors(const std::vector<std::pair<std::string, std::string>>& sources);

}  // namespace vyr::test
