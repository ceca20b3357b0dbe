// Finding and reading the project modules that static extraction looks at.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "compile/project_layout.hpp"

namespace vyr::compile {

// The first of the language's candidates (TypeScript list or Python list, project-relative
// paths) that the project's file list holds, or none.
std::optional<std::filesystem::path> find_first_module(const ProjectLayout& layout,
                                                       std::initializer_list<std::string_view> typescript,
                                                       std::initializer_list<std::string_view> python);

// The text of a project module: UTF-8, except for a Python module (.py), whose bytes are
// given as they are for the extractor to decode. Read as the project copy reads a file (a
// regular file, not through a final link, as it was at one moment). Throws Error "failed to
// read {root/relative}" over the I/O error or "stream did not contain valid UTF-8", or
// "{root/relative} kept changing while vyr copied it".
std::string read_module_source(const ProjectLayout& layout, const std::filesystem::path& relative);

// The project-relative path as the label of messages ("tools/mcp.py"), with control characters
// escaped (escape_control_chars) so that a file name cannot drive the terminal.
std::string module_label(const std::filesystem::path& relative);

}  // namespace vyr::compile
