// The agent definition read statically from the project's entry file: Python
// `agent = define_cindral(...)`, TypeScript `export const agent = defineCindral({...})`, or a
// factory returning such a call.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child.hpp"
#include "compile/project_layout.hpp"

namespace vyr::compile {

// What the extraction found for `name`.
struct AgentNameValue {
  enum class Kind { Absent, Static, Dynamic };
  Kind kind = Kind::Absent;
  // The text, for Static only.
  std::string value;

  static AgentNameValue absent() { return {}; }
  static AgentNameValue dynamic() { return {Kind::Dynamic, {}}; }
  static AgentNameValue of(std::string text) { return {Kind::Static, std::move(text)}; }
  bool operator==(const AgentNameValue&) const = default;
};

// The define call's options as written, before validation.
struct AgentConfigExtract {
  AgentNameValue name;
  std::optional<std::string> model;
  // The entry exports a factory instead of a definition.
  bool is_factory = false;
  // The retired `disable_memory` / `disableMemory` option is present, with any value.
  bool declares_disable_memory = false;
  // Options that the managed runtime provides itself (Python: source order; TypeScript: a fixed order).
  std::vector<std::string> unsupported_keys;

  bool operator==(const AgentConfigExtract&) const = default;
};

// The validated agent definition.
struct AgentDefinition {
  // Normalised: the assistant id and the default deployment name.
  std::string name;
  std::optional<std::string> model;
  bool is_factory = false;
  bool declares_disable_memory = false;

  bool operator==(const AgentDefinition&) const = default;
};

// Reads the entry file and validates its definition. `python` is the toolchain's python3
// command, used for Python projects. Throws Error: read, parse or extractor failures (plain);
// no extractor output, an unsupported option, an absent or dynamic `name` (category project);
// a name that does not normalise or breaks the agent-name rule (plain). Blocks on python3.
AgentDefinition load_agent_definition(const ProjectLayout& layout, const ChildCommand& python);

// The `name` of load_agent_definition.
std::string agent_name_of_project(const ProjectLayout& layout, const ChildCommand& python);

// Reads the entry file and runs the language's extraction, then refuses the first option
// that the managed runtime provides itself (category project).
AgentConfigExtract read_agent_config(const ProjectLayout& layout, const ChildCommand& python);

// The TypeScript extraction over a source text; throws Error on a parse error.
AgentConfigExtract extract_ts_agent_config(std::string source, std::string label);

// The Python extractor's answer (compact JSON) as an extract. Throws Error
// "failed to parse agent config JSON from {label}" over the reason.
AgentConfigExtract parse_python_agent_extract(std::string_view answer, std::string_view label);

// The checks of load_agent_definition over an extract of the entry file `label`.
AgentDefinition validate_agent_config(const AgentConfigExtract& extract, std::string_view label,
                                      ProjectLanguage language);

// The agent-config extractor script (Python, run behind the extractor prelude).
std::string_view agent_config_script();

}  // namespace vyr::compile
