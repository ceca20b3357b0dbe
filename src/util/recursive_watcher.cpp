/*
 * Keeps one inotify watch per directory below the roots, with m_dirs mapping each watch descriptor
 * to its path, and turns each read of the kernel queue into one WatchEvent for the mailbox. The
 * roots are walked before the reader thread starts, so failures there throw; after that, only that
 * thread touches m_dirs. The destructor wakes read_loop through a pipe, joins the thread, then
 * closes the mailbox's sending side. An overflow makes the reader walk the roots again.
 */
#include "util/recursive_watcher.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "util/error.hpp"

namespace fs = std::filesystem;

namespace vyr {
namespace {

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW |
                                     IN_EXCL_UNLINK;

// symlink_status is used so that a symlink to a directory does not count as one; an error yields
// no directory type and so false.
bool is_real_directory(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

}  // namespace

RecursiveWatcher::RecursiveWatcher(const std::vector<fs::path>& roots, std::shared_ptr<Mailbox<WatchEvent>> events,
                                   SkipDirectory skip)
    : m_roots(roots), m_events(std::move(events)), m_skip(std::move(skip)) {
  m_inotify.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!m_inotify) throw io_error(errno).context("failed to start the file watcher");
  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) throw io_error(errno).context("failed to start the file watcher");
  m_wake_read.reset(wake[0]);
  m_wake_write.reset(wake[1]);
  for (const auto& root : m_roots) add_tree(root, nullptr, nullptr, true);
  m_thread = std::thread([this] { read_loop(); });
}

RecursiveWatcher::~RecursiveWatcher() {
  char byte = 1;
  // Any readiness of the wake pipe ends read_loop, so one byte is enough.
  [[maybe_unused]] auto n = ::write(m_wake_write.get(), &byte, 1);
  if (m_thread.joinable()) m_thread.join();
  m_events->close_sending();
}

void RecursiveWatcher::add_one(const fs::path& dir, bool throw_on_failure) {
  int wd = inotify_add_watch(m_inotify.get(), dir.c_str(), kWatchMask);
  if (wd < 0) {
    int err = errno;
    // A directory below a root that vanished or turned into something else meanwhile has
    // nothing to watch; a root must be there.
    bool is_root = std::find(m_roots.begin(), m_roots.end(), dir) != m_roots.end();
    if ((err == ENOENT || err == ENOTDIR) && !is_root) return;
    Error e = io_error(err).context(fmt::format("failed to watch {}", dir.string()));
    if (throw_on_failure) throw e;
    WatchEvent event;
    event.error = e.chain_text();
    m_events->send(std::move(event));
    return;
  }
  // Watching an inode that is already watched returns its existing descriptor, so this overwrites
  // the old path, as after a rename or a re-walk.
  m_dirs[wd] = dir;
}

void RecursiveWatcher::add_tree(const fs::path& dir, std::vector<fs::path>* found, bool* overflow,
                                bool throw_on_failure) {
  add_one(dir, throw_on_failure);
  std::error_code ec;
  // The watch is set before the listing, so a file created during the walk shows up in the
  // listing, as an event, or both.
  fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) return;
  for (const auto& entry : it) {
    const fs::path& child = entry.path();
    std::error_code type_ec;
    auto type = entry.symlink_status(type_ec).type();
    if (type_ec) continue;
    if (found) {
      // The cap counts everything already in the vector, which in process includes paths from
      // earlier events of the same read.
      if (found->size() >= kMaxReportedPerNewDir) {
        *overflow = true;
      } else {
        found->push_back(child);
      }
    }
    if (type == fs::file_type::directory && !m_skip(child)) add_tree(child, found, overflow, throw_on_failure);
  }
}

void RecursiveWatcher::forget_tree(const fs::path& dir) {
  for (auto it = m_dirs.begin(); it != m_dirs.end();) {
    // mismatch runs out of `dir` exactly when dir's components lead the watched path: /a/b matches
    // /a/b and /a/b/c but not /a/bc.
    auto [first, last] = std::mismatch(dir.begin(), dir.end(), it->second.begin(), it->second.end());
    if (first == dir.end()) {
      inotify_rm_watch(m_inotify.get(), it->first);
      it = m_dirs.erase(it);
    } else {
      ++it;
    }
  }
}

WatchEvent RecursiveWatcher::process(const char* data, std::size_t size) {
  WatchEvent out;
  std::size_t offset = 0;
  while (offset + sizeof(inotify_event) <= size) {
    inotify_event header;
    // Records are packed back to back, a header followed by len name bytes, so the header is
    // copied out.
    std::memcpy(&header, data + offset, sizeof header);
    const char* name = data + offset + sizeof(inotify_event);
    offset += sizeof(inotify_event) + header.len;
    if (header.mask & IN_Q_OVERFLOW) {
      out.overflow = true;
      continue;
    }
    auto dir = m_dirs.find(header.wd);
    if (header.mask & IN_IGNORED) {
      // The kernel removed this watch, because its directory is gone or inotify_rm_watch was
      // called.
      if (dir != m_dirs.end()) m_dirs.erase(dir);
      continue;
    }
    if (dir == m_dirs.end()) continue;
    if (header.len == 0 || name[0] == '\0') {
      // An event on the watched directory itself (removed or moved away).
      out.paths.push_back(dir->second);
      continue;
    }
    fs::path path = dir->second / std::string(name, strnlen(name, header.len));
    out.paths.push_back(path);
    if (header.mask & IN_ISDIR) {
      // Watches below a directory that moved away would report stale paths; a move into a watched
      // place is watched again through its IN_MOVED_TO.
      if (header.mask & IN_MOVED_FROM) forget_tree(path);
      if ((header.mask & (IN_CREATE | IN_MOVED_TO)) && !m_skip(path) && is_real_directory(path)) {
        // Files may have landed in the directory before its watch existed.
        add_tree(path, &out.paths, &out.overflow, false);
      }
    }
  }
  return out;
}

void RecursiveWatcher::read_loop() {
  alignas(inotify_event) char buffer[64 * 1024];
  pollfd fds[2] = {{m_inotify.get(), POLLIN, 0}, {m_wake_read.get(), POLLIN, 0}};
  for (;;) {
    int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake pipe is checked first, so shutdown wins over pending events.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    ssize_t n = ::read(m_inotify.get(), buffer, sizeof buffer);
    // With IN_NONBLOCK, an empty queue makes read return -1 (EAGAIN) instead of blocking.
    if (n <= 0) continue;
    WatchEvent event = process(buffer, static_cast<std::size_t>(n));
    if (event.overflow) {
      // Directories created while events were lost may lack a watch; walk the roots again.
      for (const auto& root : m_roots) add_tree(root, nullptr, nullptr, false);
    }
    if (event.paths.empty() && !event.overflow) continue;
    if (!m_events->send(std::move(event))) return;
  }
}

}  // namespace vyr
