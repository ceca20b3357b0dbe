/*
 * Builds child commands for the external tools and finds executables on a PATH value.
 * probe_version runs a program with "--version" and every standard stream on the null device,
 * turning a launch failure into false. ToolNames::resolve uses it once per slot, and the
 * process-wide instance from tool_names() names the program for npm_command, npx_command and
 * python_command. find_on_path splits PATH by hand and checks each entry with stat;
 * find_first_on_path tries several names in order.
 */
#include "toolchain.hpp"

#include <sys/stat.h>

#include "util/error.hpp"
#include "util/file_io.hpp"

namespace vyr {

namespace {

// Every command built here takes `env` as the child's environment; arguments and streams are left
// for the caller to set.
ChildCommand command_for(std::string program, const Environment& env) {
  ChildCommand command;
  command.program = std::move(program);
  command.env = env;
  return command;
}

}  // namespace

bool probe_version(const std::string& program, const Environment& env) {
  ChildCommand command = command_for(program, env);
  command.args = {"--version"};
  command.stdin_stream = command.stdout_stream = command.stderr_stream = Stdio::null();
  try {
    // Only a successful exit status counts; an Error thrown while spawning or waiting is turned
    // into false.
    return spawn(command).wait().success();
  } catch (const Error&) {
    return false;
  }
}

const std::string& ToolNames::resolve(Slot& slot, const std::vector<std::string>& candidates, const Environment& env) {
  // call_once runs the lambda for the first caller only, and later callers wait for it. So only
  // the first caller's `env` is ever used for probing.
  std::call_once(slot.once, [&] {
    // A lone candidate is the name whatever its probe says: starting it would only cost time
    // (an interpreter behind a version-manager shim takes a tenth of a second).
    if (candidates.size() == 1) {
      slot.name = candidates.front();
      return;
    }
    for (const auto& candidate : candidates) {
      if (probe_version(candidate, env)) {
        slot.name = candidate;
        return;
      }
    }
    // A missing or broken tool keeps its usual name, so the real run reports the launch error.
    slot.name = candidates.front();
  });
  return slot.name;
}

ToolNames& tool_names() {
  static ToolNames names;
  return names;
}

std::string npm_name(const Environment& env) { return tool_names().npm(env); }
std::string node_name(const Environment& env) { return tool_names().node(env); }

ChildCommand npm_command(const Environment& env) { return command_for(tool_names().npm(env), env); }
ChildCommand npx_command(const Environment& env) { return command_for(tool_names().npx(env), env); }
ChildCommand python_command(const Environment& env) { return command_for(tool_names().python(env), env); }
ChildCommand uv_command(const Environment& env) { return command_for("uv", env); }

bool uv_available(const Environment& env) { return probe_version("uv", env); }

std::optional<std::filesystem::path> find_venv_python(const std::filesystem::path& dir, const Environment& env) {
  for (const char* relative : {"bin/python", "bin/python3"}) {
    auto candidate = std::filesystem::absolute(dir / relative);
    if (is_regular_file_following(candidate) && probe_version(candidate.string(), env)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_on_path(std::string_view path_value, std::string_view name) {
  std::size_t start = 0;
  // `<=` lets a trailing ':' and an empty value each give one last empty entry. The loop ends once
  // `start` passes the end. Example: "/usr/bin::/bin" gives "/usr/bin", "" (skipped) and "/bin".
  while (start <= path_value.size()) {
    auto end = path_value.find(':', start);
    if (end == std::string_view::npos) end = path_value.size();
    auto entry = path_value.substr(start, end - start);
    start = end + 1;
    if (entry.empty() || entry.front() != '/') continue;
    std::filesystem::path candidate = std::string(entry) + "/" + std::string(name);
    struct stat st {};
    // stat follows symbolic links. Any one of the three execute bits is enough; whether this user
    // may run the file is not checked.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, std::filesystem::path>> find_first_on_path(
    std::string_view path_value, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    if (auto path = find_on_path(path_value, name)) return std::pair{name, *path};
  }
  return std::nullopt;
}

}  // namespace vyr
