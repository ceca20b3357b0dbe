// The model an agent entry file names statically, for the eval artifact's manifest.
#pragma once

#include <optional>
#include <string>

#include "compile/project_layout.hpp"
#include "util/environment.hpp"

namespace vyr::eval {

// Python: the first string-literal `model=` keyword of a call assigned to `agent` at the top
// level (read by the machine's python3 without running the module); TypeScript: the literal
// model of the agent definition. None when the model is not a literal (the agent then picks it
// at run time). Throws Error: "failed to read {}" for the entry file, or the extraction's own.
std::optional<std::string> static_agent_model(const compile::ProjectLayout& layout, const Environment& env);

// The script behind the Python reading (run after the extractor prelude).
std::string_view model_keyword_script();

}  // namespace vyr::eval
