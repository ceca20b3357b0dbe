// A recursive file-system watcher on Linux inotify: every directory below the watched roots gets
// a watch of its own, directories that appear later are watched as they appear (and the files
// already inside them reported), and a kernel queue overflow is reported as such, so that the
// reader can treat everything as changed instead of losing a change.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "util/mailbox.hpp"
#include "util/unique_fd.hpp"

namespace vyr {

// One read of the kernel's queue.
struct WatchEvent {
  // Absolute paths that were created, changed, removed or renamed, in the order seen.
  std::vector<std::filesystem::path> paths;
  // Events were lost (the kernel queue overflowed, or a new directory held more than the watcher
  // reports): anything below the roots may have changed.
  bool overflow = false;
  // A failure of the watcher itself (a new directory that could not be watched, say).
  std::optional<std::string> error;
};

// Whether the watcher leaves a directory out: it is neither watched nor entered. Events for the
// directory itself are still reported by its parent's watch.
using SkipDirectory = std::function<bool(const std::filesystem::path& dir)>;

class RecursiveWatcher {
 public:
  // Watches every root recursively and starts the reader thread, which sends what it reads to
  // `events` and closes its sending side when the watcher is destroyed. Throws Error "failed to
  // watch {dir}" with the system's error as cause when a root, or a directory below it, cannot
  // be watched (the inotify watch limit, say); directories that vanish during the walk are
  // passed over.
  RecursiveWatcher(const std::vector<std::filesystem::path>& roots, std::shared_ptr<Mailbox<WatchEvent>> events,
                   SkipDirectory skip);
  ~RecursiveWatcher();
  RecursiveWatcher(const RecursiveWatcher&) = delete;
  RecursiveWatcher& operator=(const RecursiveWatcher&) = delete;

  // The most paths reported for one directory that appears with content; above it the event is
  // an overflow instead.
  static constexpr std::size_t kMaxReportedPerNewDir = 10000;

 private:
  void add_tree(const std::filesystem::path& dir, std::vector<std::filesystem::path>* found, bool* overflow,
                bool throw_on_failure);
  void add_one(const std::filesystem::path& dir, bool throw_on_failure);
  void forget_tree(const std::filesystem::path& dir);
  void read_loop();
  WatchEvent process(const char* data, std::size_t size);

  UniqueFd m_inotify;
  UniqueFd m_wake_read, m_wake_write;
  std::vector<std::filesystem::path> m_roots;
  std::shared_ptr<Mailbox<WatchEvent>> m_events;
  SkipDirectory m_skip;
  // Owned by the reader thread once it runs.
  std::map<int, std::filesystem::path> m_dirs;
  std::thread m_thread;
};

}  // namespace vyr
