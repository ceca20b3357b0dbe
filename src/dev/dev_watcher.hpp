// The watcher of `vyr dev`: file events under the project root and the local packages' source
// directories, collected on the "vyr-dev-watch" thread and handed over in batches once the
// project has been quiet for a while; plus the fingerprint of the agent's context sources, with
// which a rebuild tells whether instructions or skills really changed.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "util/mailbox.hpp"
#include "util/recursive_watcher.hpp"

namespace vyr::dev {

// One batch of changes.
struct ChangedPaths {
  // Ascending, component by component, without duplicates: relative to the project root, or the
  // absolute path of a file of a local package.
  std::vector<std::filesystem::path> paths;
  // Events were lost (the kernel queue overflowed): the batch stands for "anything may have
  // changed", and the loop rebuilds in full.
  bool overflow = false;

  bool operator==(const ChangedPaths&) const = default;
};

// Whether a mapped entry is worth a batch. Entries it refuses are dropped and do not restart the
// quiet period, so a busy build directory cannot hold the batch back forever.
using ChangeFilter = std::function<bool(const std::filesystem::path& entry)>;

struct DevWatchOptions {
  std::chrono::milliseconds quiet_period{200};
  // Every entry counts when empty.
  ChangeFilter counts;
};

// The debounce thread's state, steppable with any clock reading.
class ChangeDebouncer {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  ChangeDebouncer(std::filesystem::path root, std::vector<std::filesystem::path> extra_dirs,
                  DevWatchOptions options);

  // Maps the event's paths into the pending set; a watcher error is dropped. The quiet period
  // restarts when the event added an entry that counts, or lost events.
  void on_event(const WatchEvent& event, TimePoint now);
  // When the pending batch is due; none while nothing is pending.
  std::optional<TimePoint> deadline() const { return m_deadline; }
  // The pending batch once `now` has reached the deadline (and the deadline cleared); none
  // before that, or when nothing is pending.
  std::optional<ChangedPaths> take_due(TimePoint now);

 private:
  std::filesystem::path m_root;
  std::vector<std::filesystem::path> m_extra_dirs;
  DevWatchOptions m_options;
  std::set<std::filesystem::path> m_pending;
  bool m_overflow = false;
  std::optional<TimePoint> m_deadline;
};

// What start_dev_watcher returns. Destroying it stops the watching; the debounce thread then ends.
class DevWatcher {
 public:
  DevWatcher(const std::filesystem::path& root, const std::vector<std::filesystem::path>& extra_dirs,
             DevWatchOptions options);
  ~DevWatcher();
  DevWatcher(const DevWatcher&) = delete;
  DevWatcher& operator=(const DevWatcher&) = delete;

  // The next batch, waiting until `deadline`: a batch, TimedOut, or Closed once the thread ended.
  Mailbox<ChangedPaths>::Received next_batch(std::chrono::steady_clock::time_point deadline);

 private:
  std::shared_ptr<Mailbox<WatchEvent>> m_events;
  std::shared_ptr<Mailbox<ChangedPaths>> m_batches;
  std::unique_ptr<RecursiveWatcher> m_watcher;
  std::thread m_thread;
};

// Watches the root and then each extra directory recursively (Error "failed to watch {dir}")
// and starts the "vyr-dev-watch" thread (Error "failed to spawn watch debounce thread").
// Directories with ignored names (node_modules, .vyr, .git, ...) are not entered: nothing under
// them can change the build.
std::unique_ptr<DevWatcher> start_dev_watcher(const std::filesystem::path& root,
                                              const std::vector<std::filesystem::path>& extra_dirs,
                                              DevWatchOptions options = {});

// The batch entry for an event path: relative to the root when under it (lexically, else after
// resolving both), else the path itself when under an extra directory and not refused there
// (ignored directory or file names); none otherwise.
std::optional<std::filesystem::path> map_event_path(const std::filesystem::path& path,
                                                    const std::filesystem::path& root,
                                                    const std::vector<std::filesystem::path>& extra_dirs);

// "." dropped, ".." taking off the last normal component (dropped at the root); no disk access.
std::filesystem::path normalize_lexically(const std::filesystem::path& path);

// Whether `prefix` is `path` or one of its ancestors, component by component.
bool starts_with_path(const std::filesystem::path& path, const std::filesystem::path& prefix);

// ".env" or ".env.local" at the root (the relative path as a whole).
bool is_env_file_path(const std::filesystem::path& relative);

// SipHash-1-3 (zero keys) over the instructions file and the skill files below the skills
// directory (Python caches and junk files left out), as lower-case hexadecimal without leading
// zeros. Unreadable files count as such, never as an error.
std::string context_fingerprint(const std::filesystem::path& root, const std::filesystem::path& instructions,
                                const std::filesystem::path& skills);

}  // namespace vyr::dev
