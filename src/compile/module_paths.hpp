// How generated modules name the project's modules: import specifiers and the agent's
// source directory.
#pragma once

#include <filesystem>
#include <string>

#include "compile/project_layout.hpp"

namespace vyr::compile {

// The import specifier of a project module, without its extension. Python: the components
// joined by "." ("tools/mcp.py" gives tools.mcp); each component must be a Python identifier,
// otherwise this throws naming the file, since `import channels.my-bot` would not even parse.
// TypeScript: "./" and the components joined by "/" ("agent.ts" gives ./agent); components
// that are not UTF-8 are passed over.
std::string module_specifier(const std::filesystem::path& relative, ProjectLanguage language);

// The sandbox module's specifier: Python also drops "__init__" components
// ("sandbox/__init__.py" gives sandbox); TypeScript is `module_specifier`.
std::string sandbox_module_specifier(const std::filesystem::path& relative, ProjectLanguage language);

// The project root joined with the entry file's parent directory (the root when it has none).
std::filesystem::path agent_source_dir(const ProjectLayout& layout);

}  // namespace vyr::compile
