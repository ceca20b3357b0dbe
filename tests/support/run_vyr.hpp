// Runs the built vyr binary as a user would and returns what it did.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/build_paths.hpp"

namespace vyr::test {

struct VyrRun {
  std::vector<std::string> args;
  std::filesystem::path cwd = std::filesystem::current_path();
  // Variables on top of a minimal base (PATH, HOME, telemetry off); nullopt removes one.
  std::map<std::string, std::optional<std::string>> env;
  // Start from an empty environment instead of the minimal base.
  bool bare_env = false;
  std::optional<std::string> stdin_data;
  std::chrono::milliseconds timeout{60000};
  // vyr itself unless a test runs one of its test builds (vyr_fast_clock, say).
  std::optional<std::filesystem::path> program;
};

struct VyrResult {
  int status = -1;  // exit code, or 128+signal
  bool timed_out = false;
  std::string out;
  std::string err;
};

VyrResult run_vyr(const VyrRun& run);
// Shorthand: args only, in the current directory.
VyrResult run_vyr(std::vector<std::string> args);

}  // namespace vyr::test
