#include "compile/build_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "util/error.hpp"

namespace vyr::compile {

namespace fs = std::filesystem;

namespace {

// The build directory, created when missing; none when something else is at its path (the
// build directory guard refuses that with its own message).
UniqueFd open_build_dir(const fs::path& build_dir) {
  for (int attempt = 0;; ++attempt) {
    UniqueFd fd(::open(build_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) return fd;
    int error = errno;
    if (error == ENOTDIR) return fd;
    if (error != ENOENT || attempt > 0) {
      throw io_error(error).context(fmt::format("failed to lock build directory {}", build_dir.string()));
    }
    std::error_code ec;
    fs::create_directories(build_dir, ec);
    if (ec) throw io_error(ec.value()).context(fmt::format("failed to create build directory {}", build_dir.string()));
  }
}

// Tries the lock once: true when taken, false when another process holds it.
bool try_lock(int fd, const fs::path& build_dir) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) {
      throw io_error(errno).context(fmt::format("failed to lock build directory {}", build_dir.string()));
    }
  }
}

}  // namespace

BuildDirLock lock_build_dir(const fs::path& build_dir, std::ostream& notes, const BuildLockSettings& settings) {
  auto fd = open_build_dir(build_dir);
  if (!fd || try_lock(fd.get(), build_dir)) return BuildDirLock(std::move(fd));

  notes << fmt::format("Waiting for another vyr build in {} to finish...\n", build_dir.string()) << std::flush;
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
        throw interrupted_error().context(fmt::format("waiting for the lock on build directory {}", build_dir.string()));
      }
    } else {
      std::this_thread::sleep_for(settings.poll_interval);
    }
  }
  return BuildDirLock(std::move(fd));
}

}  // namespace vyr::compile
