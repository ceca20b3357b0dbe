/*
 * Turns raw file events into debounced batches and hashes the agent's context files. The
 * RecursiveWatcher posts WatchEvents into m_events; the "vyr-dev-watch" thread feeds each one to
 * its own ChangeDebouncer, which maps paths with map_event_path into a sorted pending set and
 * keeps a deadline. Once that deadline passes, take_due hands the set to m_batches, where
 * next_batch reads it. The destructor closes batch receiving, stops the watcher and joins the
 * thread, in that order.
 */
#include "dev/dev_watcher.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "compile/project_layout.hpp"
#include "util/error.hpp"
#include "util/siphash.hpp"
#include "util/unique_fd.hpp"

namespace fs = std::filesystem;

namespace vyr::dev {
namespace {

// Whether one of the path's components (after `prefix`) is an ignored directory name, or its
// last component an ignored file name.
bool refused_in_package(const fs::path& rest) {
  // Each component is checked, so "lib/node_modules/x.js" is refused anywhere along the path, not
  // just at the top, as long as that name is ignored.
  for (const auto& part : rest) {
    if (part == "." || part == ".." || part.empty()) continue;
    if (compile::is_ignored_dir_name(part)) return true;
  }
  return compile::is_ignored_file_name(rest.filename());
}

// Skips as many components of `path` as `prefix` has: path "/a/b/c" under "/a" gives "b/c", and a
// path equal to the prefix gives an empty path.
std::optional<fs::path> relative_under(const fs::path& path, const fs::path& prefix) {
  if (!starts_with_path(path, prefix)) return std::nullopt;
  auto it = path.begin();
  for (auto p = prefix.begin(); p != prefix.end(); ++p) ++it;
  fs::path rest;
  for (; it != path.end(); ++it) rest /= *it;
  return rest;
}

// The file's length and then its bytes, streamed; a single zero byte when it cannot be read as
// a regular file (a FIFO is never opened for reading).
void hash_file(SipHasher13& hasher, const fs::path& path) {
  // O_NONBLOCK lets open return at once on a FIFO with no writer; the S_ISREG check then refuses
  // it instead of blocking on read.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    hasher.write_u8(0);
    return;
  }
  // The length goes in before the bytes, so the boundary between consecutive files is fixed. A
  // read error other than EINTR ends the loop quietly with a partial hash.
  hasher.write_u64(static_cast<std::uint64_t>(st.st_size));
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    hasher.write(std::string_view(buffer, static_cast<std::size_t>(n)));
  }
}

}  // namespace

// mismatch stops at the first differing component or at the end of either path. prefix "a" and
// path "a/b" match, but prefix "a/b/c" against path "a/b" stops at "c" and fails. An empty prefix
// matches everything.
bool starts_with_path(const fs::path& path, const fs::path& prefix) {
  auto [p, q] = std::mismatch(prefix.begin(), prefix.end(), path.begin(), path.end());
  // A trailing separator of the prefix shows as an empty last component.
  return p == prefix.end() || (std::next(p) == prefix.end() && p->empty());
}

// "/a/./b/../c" gives "/a/c", "../x" gives "x" and "/.." gives "/". Symlinks are not resolved, so
// the result can differ from the real location.
fs::path normalize_lexically(const fs::path& path) {
  std::vector<fs::path> parts;
  bool rooted = false;
  for (const auto& part : path) {
    if (part == "/" && parts.empty() && !rooted) {
      rooted = true;
      continue;
    }
    if (part == "." || part.empty()) continue;
    if (part == "..") {
      // Nothing to take off (only the root, or nothing at all): the ".." is dropped.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  fs::path out = rooted ? fs::path("/") : fs::path();
  for (auto& part : parts) out /= part;
  return out;
}

// Compares the whole native string, so "sub/.env" and "./.env" do not match.
bool is_env_file_path(const fs::path& relative) {
  const auto& text = relative.native();
  return text == ".env" || text == ".env.local";
}

// The lexical test comes first and needs no disk access. canonical fails for a path that no longer
// exists, such as a deleted file, so the resolved test helps only with existing files reached
// through symlinks. Ignored names are refused only under extra directories, and those entries stay
// unnormalized.
std::optional<fs::path> map_event_path(const fs::path& path, const fs::path& root,
                                       const std::vector<fs::path>& extra_dirs) {
  fs::path full = path.is_absolute() ? path : root / path;
  if (auto rest = relative_under(normalize_lexically(full), normalize_lexically(root))) return rest;
  std::error_code ec1, ec2;
  fs::path full_real = fs::canonical(full, ec1);
  fs::path root_real = fs::canonical(root, ec2);
  if (!ec1 && !ec2) {
    if (auto rest = relative_under(full_real, root_real)) return rest;
  }
  for (const auto& dir : extra_dirs) {
    auto rest = relative_under(path, dir);
    if (rest && !refused_in_package(*rest)) return path;
  }
  return std::nullopt;
}

ChangeDebouncer::ChangeDebouncer(fs::path root, std::vector<fs::path> extra_dirs, DevWatchOptions options)
    : m_root(std::move(root)), m_extra_dirs(std::move(extra_dirs)), m_options(std::move(options)) {}

// An error event is dropped whole, even with paths. An overflow alone restarts the quiet period.
// Each counting event pushes the deadline out: with 200 ms, events at 0 and 150 ms make the batch
// due at 350 ms.
void ChangeDebouncer::on_event(const WatchEvent& event, TimePoint now) {
  if (event.error) return;
  bool counted = event.overflow;
  m_overflow = m_overflow || event.overflow;
  for (const auto& path : event.paths) {
    auto entry = map_event_path(path, m_root, m_extra_dirs);
    if (!entry) continue;
    if (m_options.counts && !m_options.counts(*entry)) continue;
    m_pending.insert(std::move(*entry));
    counted = true;
  }
  if (counted) m_deadline = now + m_options.quiet_period;
}

std::optional<ChangedPaths> ChangeDebouncer::take_due(TimePoint now) {
  if (!m_deadline || now < *m_deadline) return std::nullopt;
  m_deadline.reset();
  if (m_pending.empty() && !m_overflow) return std::nullopt;
  ChangedPaths batch;
  batch.paths.assign(m_pending.begin(), m_pending.end());
  batch.overflow = m_overflow;
  m_pending.clear();
  m_overflow = false;
  return batch;
}

DevWatcher::DevWatcher(const fs::path& root, const std::vector<fs::path>& extra_dirs, DevWatchOptions options)
    : m_events(std::make_shared<Mailbox<WatchEvent>>()), m_batches(std::make_shared<Mailbox<ChangedPaths>>()) {
  // The root comes first, then the extra directories in their given order.
  std::vector<fs::path> roots{root};
  roots.insert(roots.end(), extra_dirs.begin(), extra_dirs.end());
  auto skip = [](const fs::path& dir) { return compile::is_ignored_dir_name(dir); };
  m_watcher = std::make_unique<RecursiveWatcher>(roots, m_events, skip);
  try {
    // The thread owns its own debouncer and shares the mailboxes through shared_ptr, so both
    // outlive whichever side finishes first.
    m_thread = std::thread([events = m_events, batches = m_batches,
                            debouncer = ChangeDebouncer(root, extra_dirs, std::move(options))]() mutable {
      pthread_setname_np(pthread_self(), "vyr-dev-watch");
      for (;;) {
        Mailbox<WatchEvent>::Received got;
        if (auto deadline = debouncer.deadline()) {
          // Wait at least 1 ms, so a deadline just passed still lets queued events in first.
          auto floor = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
          got = events->receive_until(std::max(*deadline, floor));
        } else {
          got = events->receive();
        }
        // A closed event mailbox ends the loop. close_sending then makes next_batch report Closed.
        if (got.status == Mailbox<WatchEvent>::Status::Closed) break;
        auto now = std::chrono::steady_clock::now();
        if (got.value) debouncer.on_event(*got.value, now);
        // Checked after every wake, so a stream of events that do not count cannot keep a due
        // batch waiting.
        if (auto batch = debouncer.take_due(now)) {
          // send fails once the destructor has closed receiving, and the thread then stops without
          // waiting for the watcher.
          if (!batches->send(std::move(*batch))) break;
        }
      }
      batches->close_sending();
    });
  } catch (const std::system_error& e) {
    throw error_msg(e.what()).context("failed to spawn watch debounce thread");
  }
}

DevWatcher::~DevWatcher() {
  // Closing receiving first makes any later send fail, so the thread cannot stay busy handing out
  // batches while the watcher shuts down.
  m_batches->close_receiving();
  // Stopping the file watcher closes the event channel, which ends the debounce thread.
  m_watcher.reset();
  if (m_thread.joinable()) m_thread.join();
}

Mailbox<ChangedPaths>::Received DevWatcher::next_batch(std::chrono::steady_clock::time_point deadline) {
  return m_batches->receive_until(deadline);
}

std::unique_ptr<DevWatcher> start_dev_watcher(const fs::path& root, const std::vector<fs::path>& extra_dirs,
                                              DevWatchOptions options) {
  return std::make_unique<DevWatcher>(root, extra_dirs, std::move(options));
}

// Each skill file feeds in its relative path, full path, length and bytes. The files are sorted
// first, so directory iteration order cannot change the result.
std::string context_fingerprint(const fs::path& root, const fs::path& instructions, const fs::path& skills) {
  SipHasher13 hasher;
  fs::path instructions_full = root / instructions;
  hash_path(hasher, instructions_full.native());
  hash_file(hasher, instructions_full);

  fs::path skills_dir = root / skills;
  std::error_code ec;
  // symlink_status does not follow links: a symlinked skills directory, or a symlinked file inside
  // it, is left out. A missing directory leaves only the instructions in the hash.
  if (fs::is_directory(fs::symlink_status(skills_dir, ec))) {
    std::vector<fs::path> files;
    fs::recursive_directory_iterator it(skills_dir, fs::directory_options::skip_permission_denied, ec);
    // An iteration error ends the walk quietly, and the files found so far are still hashed.
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const auto& entry = *it;
      std::error_code type_ec;
      auto type = entry.symlink_status(type_ec).type();
      if (type == fs::file_type::directory && compile::is_python_cache_dir(entry.path().filename())) {
        // Pruning stops the walk from descending into the cache directory, so nothing inside it is
        // visited at all.
        it.disable_recursion_pending();
        continue;
      }
      if (type != fs::file_type::regular || compile::is_junk_file(entry.path().filename())) continue;
      files.push_back(entry.path().lexically_relative(skills_dir));
    }
    std::sort(files.begin(), files.end());
    for (const auto& rel : files) {
      hash_path(hasher, rel.native());
      fs::path full = skills_dir / rel;
      hash_path(hasher, full.native());
      hash_file(hasher, full);
    }
  }
  return fmt::format("{:x}", hasher.finish());
}

}  // namespace vyr::dev
