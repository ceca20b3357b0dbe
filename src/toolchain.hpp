// Commands for the external tools vyr runs (npm, npx, node, python3, uv, a virtual
// environment's Python) and executable look-ups on PATH.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "child.hpp"
#include "util/environment.hpp"

namespace vyr {

// Whether `program --version` starts and exits with status 0; standard streams on the null
// device. Never throws.
bool probe_version(const std::string& program, const Environment& env);

// Each tool's command name, resolved on first use by probing its candidates with
// "--version" (the first that succeeds; the first candidate when none does), then kept.
// A tool with a single candidate is not probed: the answer could not change the name.
// Concurrent first uses wait for the one resolution.
class ToolNames {
 public:
  const std::string& npm(const Environment& env) { return resolve(m_npm, {"npm"}, env); }
  const std::string& npx(const Environment& env) { return resolve(m_npx, {"npx"}, env); }
  const std::string& node(const Environment& env) { return resolve(m_node, {"node"}, env); }
  const std::string& python(const Environment& env) { return resolve(m_python, {"python3"}, env); }

 private:
  struct Slot {
    std::once_flag once;
    std::string name;
  };
  static const std::string& resolve(Slot& slot, const std::vector<std::string>& candidates, const Environment& env);

  Slot m_npm, m_npx, m_node, m_python;
};

// The process-wide names; `env` supplies PATH for the first probe only.
ToolNames& tool_names();
std::string npm_name(const Environment& env);
std::string node_name(const Environment& env);

// New commands for the tool (no arguments), whose child environment is `env`.
ChildCommand npm_command(const Environment& env);
ChildCommand npx_command(const Environment& env);
ChildCommand python_command(const Environment& env);
ChildCommand uv_command(const Environment& env);

// Whether "uv --version" runs and exits successfully.
bool uv_available(const Environment& env);

// The first of dir/bin/python and dir/bin/python3 that is a regular file and answers
// "--version" with status 0, as a full path; none otherwise.
std::optional<std::filesystem::path> find_venv_python(const std::filesystem::path& dir, const Environment& env);

// The first PATH entry (absolute entries only; empty and relative ones are skipped) where
// `name` is a regular file with an execute bit, following symbolic links; none otherwise.
std::optional<std::filesystem::path> find_on_path(std::string_view path_value, std::string_view name);

// find_on_path over names in order: the first name found, with its path.
std::optional<std::pair<std::string, std::filesystem::path>> find_first_on_path(
    std::string_view path_value, const std::vector<std::string>& names);

}  // namespace vyr
