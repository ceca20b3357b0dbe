// One compile at a time per build directory: two at once would interleave their writes and
// prunes. A compile holds an advisory lock (flock) on the directory for its whole run.
#pragma once

#include <chrono>
#include <filesystem>
#include <ostream>

#include "interrupt.hpp"
#include "util/unique_fd.hpp"

namespace vyr::compile {

struct BuildLockSettings {
  // How often a waiting compile tries the lock again.
  std::chrono::milliseconds poll_interval{50};
  // Ctrl-C ends the wait. None means the process-wide Ctrl-C flag, taken when a wait begins.
  InterruptFlag* interrupt = nullptr;
};

// Held for the length of a compile; the lock goes with the descriptor.
class BuildDirLock {
 public:
  explicit BuildDirLock(UniqueFd fd) : m_fd(std::move(fd)) {}

 private:
  UniqueFd m_fd;
};

// Creates `build_dir` when it is missing (refusing symbolic links on the way as the build
// directory guard does, see refuse_links_to_build_dir) and locks it. When another process holds the lock,
// writes one line saying so to `notes` and waits until it is released. Blocks while waiting.
// Something other than a directory at `build_dir` is left alone, unlocked, for the build
// directory guard to refuse. Throws "failed to create build directory {}", "failed to lock
// build directory {}", or an interruption when Ctrl-C ends the wait.
BuildDirLock lock_build_dir(const std::filesystem::path& build_dir, const std::filesystem::path& project_root,
                            std::ostream& notes, const BuildLockSettings& settings = {});

}  // namespace vyr::compile
