#include "compile/build_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "compile/build_dir.hpp"
#include "util/directory_chain.hpp"
#include "util/error.hpp"
#include "util/file_io.hpp"

namespace vyr::compile {

namespace fs = std::filesystem;

namespace {

// The build directory, created when missing; none when something else is at its path (the
// build directory guard refuses that with its own message).
UniqueFd open_build_dir(const fs::path& build_dir) {
  for (int attempt = 0;; ++attempt) {
    UniqueFd fd(::open(build_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd) return fd;
    int error = errno;
    if (error == ELOOP) throw symlink_refused(build_dir);
    if (error == ENOTDIR) return fd;
    if (error != ENOENT || attempt > 0) {
      throw io_error(error).context(fmt::format("failed to lock build directory {}", shown_path(build_dir)));
    }
    std::error_code ec;
    fs::create_directories(build_dir, ec);
    if (ec) throw io_error(ec.value()).context(fmt::format("failed to create build directory {}", shown_path(build_dir)));
  }
}

// Tries the lock once: true when taken, false when another process holds it.
bool try_lock(int fd, const fs::path& build_dir) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) {
      throw io_error(errno).context(fmt::format("failed to lock build directory {}", shown_path(build_dir)));
    }
  }
}

}  // namespace

BuildDirLock lock_build_dir(const fs::path& build_dir, const fs::path& project_root, std::ostream& notes,
                            const BuildLockSettings& settings) {
  refuse_links_to_build_dir(build_dir, project_root);
  auto fd = open_build_dir(build_dir);
  if (!fd || try_lock(fd.get(), build_dir)) return BuildDirLock(std::move(fd));

  notes << fmt::format("Waiting for another vyr build in {} to finish...\n", shown_path(build_dir)) << std::flush;
  InterruptFlag* interrupt = settings.interrupt;
  if (!interrupt) {
    try {
      interrupt = &ctrl_c_flag();
    } catch (const Error&) {
      // Without the flag, Ctrl-C keeps its default and ends vyr while it waits.
    }
  }
  while (!try_lock(fd.get(), build_dir)) {
    if (interrupt) {
      sleep_unless_interrupted(*interrupt, settings.poll_interval);
      if (interrupt->is_set()) {
        throw interrupted_error().context(fmt::format("waiting for the lock on build directory {}", shown_path(build_dir)));
      }
    } else {
      std::this_thread::sleep_for(settings.poll_interval);
    }
  }
  return BuildDirLock(std::move(fd));
}

}  // namespace vyr::compile
