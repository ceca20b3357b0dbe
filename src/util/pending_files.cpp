#include "util/pending_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include <fmt/format.h>

namespace vyr {

namespace {

// The files in flight, as the paths they were created with (vyr never changes its working
// directory, so a relative one still names the same file at exit).
struct Registry {
  std::mutex lock;
  std::vector<std::string> paths;
};

Registry& registry() {
  // Never destroyed: the termination thread may still use it while the process exits.
  static Registry* instance = new Registry;
  return *instance;
}

void forget(Registry& r, const std::string& temp) {
  auto it = std::find(r.paths.begin(), r.paths.end(), temp);
  if (it == r.paths.end()) return;
  std::swap(*it, r.paths.back());
  r.paths.pop_back();
}

}  // namespace

std::string pending_file_name(std::string_view path) {
  static const pid_t pid = ::getpid();
  static std::atomic<unsigned> counter{0};
  const auto slash = path.rfind('/');
  const auto name_at = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view dir = path.substr(0, name_at), name = path.substr(name_at);
  return fmt::format("{}{}{}.vyr-tmp-{}-{}", dir, name.starts_with('.') ? "" : ".", name, pid, counter++);
}

int create_pending_file(const std::string& temp, int flags, unsigned mode) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  int fd = ::open(temp.c_str(), flags | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return -errno;
  try {
    r.paths.push_back(temp);
  } catch (...) {
    ::close(fd);
    ::unlink(temp.c_str());
    return -ENOMEM;
  }
  return fd;
}

int publish_pending_file(const std::string& temp, const std::string& dest) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  if (::rename(temp.c_str(), dest.c_str()) != 0) return errno;
  forget(r, temp);
  return 0;
}

void discard_pending_file(const std::string& temp) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  ::unlink(temp.c_str());
  forget(r, temp);
}

void remove_pending_files_for_exit() {
  Registry& r = registry();
  r.lock.lock();  // never released: the process ends with it held
  for (const auto& path : r.paths) ::unlink(path.c_str());
}

}  // namespace vyr
