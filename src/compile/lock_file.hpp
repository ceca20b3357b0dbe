// The npm lock file of a TypeScript build: refreshed with npm in lock-only mode, and only
// when the inputs of the lock changed since the last successful run.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "child_registry.hpp"
#include "interrupt.hpp"
#include "util/environment.hpp"

namespace vyr::compile {

struct LockRunSettings {
  // The lock run is stopped (SIGINT to its group, SIGKILL after a grace period) after this.
  std::chrono::milliseconds time_limit{std::chrono::seconds(90)};
  // How often the child is checked.
  std::chrono::milliseconds poll_interval{50};
  // How a timed-out or interrupted run is stopped.
  GroupStopTimings stop{};
  // Ctrl-C stops the run: npm runs in a process group of its own, out of the terminal's reach,
  // so the run watches this flag instead. None means the process-wide Ctrl-C flag, taken when
  // npm starts (when it cannot be installed, Ctrl-C ends vyr as before).
  InterruptFlag* interrupt = nullptr;
};

// The bytes that decide whether npm must run: the build's package.json, then for each
// package.json copied under __local__ (sorted) its relative path and its bytes.
std::string lock_input(const std::filesystem::path& build_dir);

// Runs `npm install --package-lock-only --include=optional` in the build directory when
// package.json is there and package-lock.json or the recorded input (.vyr-lock-input) is
// missing or stale. The child runs in a process group of its own, entered in the child
// registry, and both output pipes are read while it runs. Blocks until npm has exited and its
// pipes have ended, or the time limit or Ctrl-C stops its group (a child npm left behind
// holding the pipes included; an interruption is reported as cancelled). Returns whether there
// is a lock to keep (package.json exists), so the caller counts package-lock.json and
// .vyr-lock-input among its outputs. Throws "failed to run {}" (with the cause) or
// "{} failed ({how npm ended})", followed by ":" and the last lines of npm's standard error (of
// its standard output when that is blank) unless both are blank.
bool refresh_lock_file(const std::filesystem::path& build_dir, const Environment& env,
                       const LockRunSettings& settings = {});

}  // namespace vyr::compile
