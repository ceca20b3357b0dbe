// Every child process of vyr is started here: explicit environment and working
// directory, and default signal dispositions with an empty mask in the child.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/environment.hpp"

namespace vyr {

struct ChildCommand {
  // Looked up on the PATH of `env` when it holds no slash.
  std::string program;
  std::vector<std::string> args;
  Environment env;
  std::optional<std::filesystem::path> cwd;
  // Written to the child's standard input, which is then closed; none gives /dev/null.
  std::optional<std::string> stdin_data;
  // Child is killed (SIGKILL to its process group) once this runs out.
  std::optional<std::chrono::milliseconds> timeout;
};

struct ChildResult {
  // Exit code, or -1 when a signal ended the child.
  int exit_code = -1;
  // Signal number that ended the child, or 0.
  int signal = 0;
  bool timed_out = false;
  std::string out;
  std::string err;

  bool success() const { return exit_code == 0; }
};

// The full path of `program` on the PATH of env (or program itself when it has a slash
// and is executable); none when not found.
std::optional<std::filesystem::path> resolve_program(const std::string& program, const Environment& env);

// Runs the command to completion, capturing both output streams.
// Throws Error (an IoError of kind NotFound when the program is missing) when it cannot start.
ChildResult run_captured(const ChildCommand& command);

}  // namespace vyr
