#include "util/pending_files.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <vector>

#include <fmt/format.h>

namespace vyr {

namespace {

// A file in flight: its name in a directory that the entry holds open, or (AT_FDCWD) the path it
// was created with (vyr never changes its working directory, so a relative one still names the
// same file at exit).
struct Pending {
  int dir_fd = AT_FDCWD;
  std::string name;
};

struct Registry {
  std::mutex lock;
  std::vector<Pending> files;
};

Registry& registry() {
  // Never destroyed: the termination thread may still use it while the process exits.
  static Registry* instance = new Registry;
  return *instance;
}

void forget(Registry& r, int dir_fd, const std::string& temp) {
  const bool at_cwd = dir_fd == AT_FDCWD;
  auto it = std::find_if(r.files.begin(), r.files.end(),
                         [&](const Pending& p) { return (p.dir_fd == AT_FDCWD) == at_cwd && p.name == temp; });
  if (it == r.files.end()) return;
  if (it->dir_fd != AT_FDCWD) ::close(it->dir_fd);
  std::swap(*it, r.files.back());
  r.files.pop_back();
}

}  // namespace

std::string pending_file_name(std::string_view path) {
  static const pid_t pid = ::getpid();
  static std::atomic<unsigned> counter{0};
  const auto slash = path.rfind('/');
  const auto name_at = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view dir = path.substr(0, name_at);
  std::string_view name = path.substr(name_at);
  const std::string_view dot = name.starts_with('.') ? "" : ".";
  const std::string suffix = fmt::format(".vyr-tmp-{}-{}", pid, counter++);
  // A copy of a long name would pass the limit of a name (ENAMETOOLONG): its start is enough.
  const std::size_t room = NAME_MAX - dot.size() - suffix.size();
  if (name.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name = name.substr(0, cut);
  }
  return fmt::format("{}{}{}{}", dir, dot, name, suffix);
}

int create_pending_file(int dir_fd, const std::string& temp, int flags, unsigned mode) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  int held = AT_FDCWD;
  if (dir_fd != AT_FDCWD && (held = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0)) < 0) return -errno;
  auto release = [held] {
    if (held != AT_FDCWD) ::close(held);
  };
  int fd = ::openat(dir_fd, temp.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) {
    int e = errno;
    release();
    return -e;
  }
  try {
    r.files.push_back({held, temp});
  } catch (...) {
    ::close(fd);
    ::unlinkat(dir_fd, temp.c_str(), 0);
    release();
    return -ENOMEM;
  }
  return fd;
}

int create_pending_file_named_after(int dir_fd, std::string_view base, int flags, unsigned mode, std::string& temp) {
  int fd = -EEXIST;
  for (int tries = 0; fd == -EEXIST && tries < kPendingNameTries; ++tries) {
    temp = pending_file_name(base);
    fd = create_pending_file(dir_fd, temp, flags, mode);
  }
  return fd;
}

int publish_pending_file(int dir_fd, const std::string& temp, const std::string& dest) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  if (::renameat(dir_fd, temp.c_str(), dir_fd, dest.c_str()) != 0) return errno;
  forget(r, dir_fd, temp);
  return 0;
}

void discard_pending_file(int dir_fd, const std::string& temp) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  ::unlinkat(dir_fd, temp.c_str(), 0);
  forget(r, dir_fd, temp);
}

void remove_pending_files_for_exit() {
  Registry& r = registry();
  r.lock.lock();  // never released: the process ends with it held
  for (const auto& file : r.files) ::unlinkat(file.dir_fd, file.name.c_str(), 0);
}

}  // namespace vyr
