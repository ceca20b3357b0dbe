// Static configuration extraction: the options of a define call (`sandbox = define_sandbox(...)`,
// `export const schedule = defineSchedule({...})`) as a JSON object, read without running the
// module and refusing anything whose value is only known at run time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child.hpp"
#include "compile/project_layout.hpp"
#include "util/json.hpp"

namespace vyr::compile {

// Key -> JSON value, keys in source order.
using StaticConfig = Json;

// Keys to read; none reads every option.
using KeySelection = std::optional<std::vector<std::string>>;

// The keyword arguments of the call assigned to `export_name` in a Python module, each a literal
// or a module-level name bound to one. `path` is the module's project-relative path and
// `call_name` the define call's name, both for messages. `python` is the toolchain's python3
// command. Throws a plain Error. Blocks until the python3 child exits.
StaticConfig python_static_config(const ChildCommand& python, std::string_view source, std::string_view path,
                                  std::string_view export_name, std::string_view call_name,
                                  const KeySelection& selection);

// Interprets the finished child of python_static_config (exposed for tests).
StaticConfig read_python_static_config_result(const ChildResult& result, std::string_view path,
                                              std::string_view export_name, std::string_view call_name);

// The options object of the call that initialises the top-level declarator `export_name` in a
// TypeScript module, evaluated statically. Throws a plain Error.
StaticConfig ts_static_config(std::string source, std::string path, std::string_view export_name,
                              std::string_view call_name, const KeySelection& selection);

// A trimmed, non-empty string option: looked up in the project language's spelling first
// (`python_key` for Python, `ts_key` for TypeScript), then `ts_key`, then `python_key`.
std::optional<std::string> config_string_field(const StaticConfig& config, ProjectLanguage language,
                                               std::string_view ts_key, std::string_view python_key);

// The static-config extractor script (Python, standalone).
std::string_view static_config_script();

}  // namespace vyr::compile
