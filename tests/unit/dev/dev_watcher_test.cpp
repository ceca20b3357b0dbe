/*
 * Tests the dev-mode change watcher in layers. First comes the debouncer, which turns raw watch
 * events into batches of root-relative paths once a quiet period has passed. Next come the pure
 * helpers that map, normalize and classify event paths, then the content fingerprint of
 * instructions and skills, and last the real watcher running against a temporary directory. The
 * debouncer tests pass TimePoint values by hand to on_event and take_due, so no test sleeps.
 * loop_filter wires the debouncer to classify_change, so ignored paths behave as they do in the
 * dev loop.
 */
#include "dev/dev_watcher.hpp"

#include <dirent.h>
#include <sys/inotify.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "dev/change_kind.hpp"
#include "support/error_text.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"
#include "util/pending_files.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace vyr::dev {
namespace {

using TimePoint = ChangeDebouncer::TimePoint;

// Only paths is set; error and overflow keep their defaults, which makes this a plain change
// event.
WatchEvent event_of(std::vector<fs::path> paths) {
  WatchEvent e;
  e.paths = std::move(paths);
  return e;
}

ChangeFilter loop_filter() {
  ContextPaths context = context_source_paths("agent.py");
  // A path counts when classify_change, with the context for an agent.py entry, gives anything but
  // Ignored. The context is captured by value so the filter outlives this call.
  return [context](const fs::path& p) { return classify_change(p, context) != ChangeKind::Ignored; };
}

TEST(ChangeDebouncer, SavesCloseTogetherGiveOneBatchAfterTheQuietPeriod) {
  ChangeDebouncer d("/p", {}, {200ms, {}});
  TimePoint t0{};
  d.on_event(event_of({"/p/agent.py"}), t0);
  d.on_event(event_of({"/p/agent.py"}), t0 + 100ms);
  // The second save at 100ms restarts the 200ms quiet period, so the batch is due at 300ms rather
  // than 200ms, and one millisecond earlier nothing comes out.
  EXPECT_EQ(d.take_due(t0 + 299ms), std::nullopt);
  auto batch = d.take_due(t0 + 300ms);
  ASSERT_TRUE(batch);
  // Both events name the same file under the root /p, so the batch holds one path, relative to
  // that root.
  EXPECT_EQ(batch->paths, std::vector<fs::path>{"agent.py"});
  EXPECT_FALSE(batch->overflow);
  // Taking the batch clears the deadline, and with no new events nothing more comes out later.
  EXPECT_EQ(d.deadline(), std::nullopt);
  EXPECT_EQ(d.take_due(t0 + 1s), std::nullopt);
}

TEST(ChangeDebouncer, BurstWithoutPauseHoldsTheBatchBackAndBatchIsSortedWithoutDuplicates) {
  ChangeDebouncer d("/p", {}, {200ms, {}});
  TimePoint t{};
  const char* names[] = {"tools/b.py", "agent.py", "tools/a.py", "agent.py"};
  // Twenty events arrive 150ms apart, and each gap is shorter than the 200ms quiet period, so
  // take_due stays empty throughout the burst.
  for (int i = 0; i < 20; ++i) {
    d.on_event(event_of({fs::path("/p") / names[i % 4]}), t);
    t += 150ms;
    EXPECT_EQ(d.take_due(t), std::nullopt) << i;
  }
  // The last event came at t - 150ms, so by t + 50ms the quiet period has passed. agent.py arrived
  // twice per cycle, yet it appears once, and the three files are sorted.
  auto batch = d.take_due(t + 50ms);
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->paths, (std::vector<fs::path>{"agent.py", "tools/a.py", "tools/b.py"}));
}

TEST(ChangeDebouncer, EventsThatDoNotCountNeitherQueueNorRestartTheQuietPeriod) {
  ChangeDebouncer d("/p", {}, {200ms, loop_filter()});
  TimePoint t0{};
  d.on_event(event_of({"/p/agent.py"}), t0);
  // A busy build directory and dependency tree keep writing while the project is quiet.
  for (auto t = t0 + 10ms; t < t0 + 400ms; t += 10ms) {
    d.on_event(event_of({"/p/.vyr/dev/_vyr_entry.py", "/p/node_modules/x/index.js", "/p/.DS_Store"}), t);
  }
  // Only agent.py at t0 counted, so the batch is due at t0 + 200ms even though filtered events
  // kept arriving until t0 + 390ms.
  auto batch = d.take_due(t0 + 200ms);
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->paths, std::vector<fs::path>{"agent.py"});
  // Noise alone never starts a batch.
  d.on_event(event_of({"/p/.vyr/dev/x"}), t0 + 1s);
  EXPECT_EQ(d.deadline(), std::nullopt);
}

TEST(ChangeDebouncer, LostEventsGiveAnOverflowBatchAndWatcherErrorsAreDropped) {
  ChangeDebouncer d("/p", {}, {200ms, loop_filter()});
  TimePoint t0{};
  WatchEvent failed;
  failed.error = "failed to watch /p/x";
  failed.paths = {"/p/agent.py"};
  d.on_event(failed, t0);
  // An event that carries an error is dropped together with its paths, so no deadline is set.
  EXPECT_EQ(d.deadline(), std::nullopt);
  WatchEvent lost;
  lost.overflow = true;
  d.on_event(lost, t0);
  // The overflow event alone sets the deadline and yields a batch flagged overflow with an empty
  // path list.
  auto batch = d.take_due(t0 + 200ms);
  ASSERT_TRUE(batch);
  EXPECT_TRUE(batch->overflow);
  EXPECT_TRUE(batch->paths.empty());
}

TEST(MapEventPath, UnderTheRootAndUnderLocalPackages) {
  test::TempDir tmp;
  fs::path root = tmp / "proj";
  fs::create_directories(root / "src");
  fs::path pkg = tmp / "pkg";
  fs::create_directories(pkg);
  fs::create_directory_symlink(root, tmp / "link");
  std::vector<fs::path> extra{pkg};
  // Each case gives the event path, the root the watcher was started with, and the expected
  // mapping, or nullopt when the event is dropped. Paths under a root become relative; paths under
  // an extra package stay absolute.
  struct Case {
    fs::path event;
    fs::path watched_root;
    std::optional<fs::path> want;
  } cases[] = {
      {root / "agent.py", root, fs::path("agent.py")},
      {root / "./src/../agent.py", root, fs::path("agent.py")},
      {"tools/x.py", root, fs::path("tools/x.py")},
      // The root was reached through a link; the event names the resolved path.
      {root / "src", tmp / "link", fs::path("src")},
      {pkg / "mod.py", root, pkg / "mod.py"},
      {pkg / "node_modules/dep/index.js", root, std::nullopt},
      {pkg / "sub/__pycache__/m.pyc", root, std::nullopt},
      {pkg / ".env", root, std::nullopt},
      {tmp / "elsewhere.py", root, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(map_event_path(c.event, c.watched_root, extra), c.want) << c.event;
  }
}

TEST(NormalizeLexically, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/p/./src/../agent.py", "/p/agent.py"}, {"/../a", "/a"},  {"a/../../b", "b"},
      {"./a/./b/", "a/b"},                     {"/", "/"},       {"a/b/..", "a"},
  };
  // A ".." above an absolute root stays at the root, while a ".." above a relative start is
  // dropped. "." parts and a trailing slash disappear.
  for (const auto& c : cases) EXPECT_EQ(normalize_lexically(c.in), fs::path(c.out)) << c.in;
}

TEST(ClassifyChange, Table) {
  ContextPaths ctx = context_source_paths("agent.py");
  // With agent.py as the entry, only a root-level instructions.md is Instructions and only a
  // root-level .env or .env.local is Env. Anything under skills is Skills unless it is cache or
  // .DS_Store, and other project or absolute paths are Code.
  struct Case {
    const char* path;
    ChangeKind kind;
  } cases[] = {
      {"/abs/pkg/mod.py", ChangeKind::Code},
      {"skills", ChangeKind::Skills},
      {"skills/search/SKILL.md", ChangeKind::Skills},
      {"skills/build/SKILL.md", ChangeKind::Skills},  // a skill may be called "build"
      {"skills/x/__pycache__/a.pyc", ChangeKind::Ignored},
      {"skills/.DS_Store", ChangeKind::Ignored},
      {"node_modules/a/index.js", ChangeKind::Ignored},
      {"tools/__pycache__/t.cpython-312.pyc", ChangeKind::Ignored},
      {".vyr/dev/.env", ChangeKind::Ignored},
      {".env", ChangeKind::Env},
      {".env.local", ChangeKind::Env},
      {"config/.env", ChangeKind::Ignored},
      {".env.production", ChangeKind::Ignored},
      {"instructions.md", ChangeKind::Instructions},
      {"docs/instructions.md", ChangeKind::Code},
      {"agent.py", ChangeKind::Code},
      {"", ChangeKind::Ignored},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_change(c.path, ctx), c.kind) << c.path;
  // The temporary file of a write to an env file is no change of its own: no rebuild, no restage.
  for (const char* name : {".env", ".env.local"}) {
    EXPECT_EQ(classify_change(pending_file_name(name), ctx), ChangeKind::Ignored) << name;
  }
}

TEST(ClassifyBatch, HighestKindWinsAndEnvFilesAreNoted) {
  ContextPaths ctx = context_source_paths("agent.py");
  // The batch takes the highest kind among its paths: Code outranks Instructions.
  auto both = classify_batch({"agent.py", "instructions.md"}, false, ctx);
  EXPECT_EQ(both.kind, ChangeKind::Code);
  EXPECT_FALSE(both.has_env_file);
  auto with_env = classify_batch({".env", "agent.py"}, false, ctx);
  EXPECT_EQ(with_env.kind, ChangeKind::Code);
  EXPECT_TRUE(with_env.has_env_file);
  auto noise = classify_batch({"node_modules/x", "__pycache__/a.pyc"}, false, ctx);
  EXPECT_EQ(noise.kind, ChangeKind::Ignored);
  // An overflow batch with no paths is treated as the widest change: Code, with has_env_file set.
  auto lost = classify_batch({}, true, ctx);
  EXPECT_EQ(lost.kind, ChangeKind::Code);
  EXPECT_TRUE(lost.has_env_file);
}

TEST(ContextFingerprint, ChangesWithContentNotWithTouches) {
  test::TempDir tmp;
  tmp.write("instructions.md", "Be helpful.\n");
  tmp.write("skills/search/SKILL.md", "search\n");
  // The fingerprint covers instructions.md and the skills directory under the temp root.
  auto fp = [&] { return context_fingerprint(tmp.path(), "instructions.md", "skills"); };
  std::string first = fp();
  EXPECT_EQ(first, fp());
  tmp.write("instructions.md", "Be helpful.\n");  // rewritten, same bytes
  EXPECT_EQ(first, fp());
  tmp.write("skills/search/__pycache__/x.pyc", "junk");
  tmp.write("skills/.DS_Store", "junk");
  EXPECT_EQ(first, fp());
  // Even an empty new file changes the fingerprint, so which files exist counts, not only their
  // bytes.
  tmp.write("skills/new/empty.md", "");
  std::string with_empty = fp();
  EXPECT_NE(first, with_empty);
  tmp.write("instructions.md", "Be brief.\n");
  std::string brief = fp();
  EXPECT_NE(with_empty, brief);
  // A missing or unreadable file is a state, not an error, and differs from an empty one.
  fs::remove(tmp / "instructions.md");
  std::string missing;
  EXPECT_NO_THROW(missing = fp());
  EXPECT_NE(missing, brief);
  tmp.write("instructions.md", "");
  EXPECT_NE(fp(), missing);
  tmp.write("instructions.md", "Be brief.\n");
  EXPECT_EQ(fp(), brief);
}

// The real watcher, with a short quiet period.
class RealWatcher : public ::testing::Test {
 protected:
  // Waits up to limit for a batch. When none arrives, an empty ChangedPaths is returned, so
  // callers read a timeout as paths.empty().
  ChangedPaths next(std::chrono::milliseconds limit = 5s) {
    auto got = watcher->next_batch(std::chrono::steady_clock::now() + limit);
    if (!got.value) return {};
    return *got.value;
  }
  void start(std::vector<fs::path> extra = {}) {
    // A 20ms quiet period keeps the tests fast, and the dev loop's filter is used so ignored
    // directories yield no batch.
    watcher = start_dev_watcher(tmp.path(), extra, {20ms, loop_filter()});
  }
  test::TempDir tmp;
  std::unique_ptr<DevWatcher> watcher;
};

// Reads each thread's comm entry under /proc/self/task and reports whether any of them equals
// name.
bool thread_named(const std::string& name) {
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) return true;
  }
  return false;
}

TEST_F(RealWatcher, ReportsEditsAndFollowsNewDirectories) {
  tmp.write("agent.py", "x = 1\n");
  // node_modules exists before start, so the later write there lands in an ignored directory that
  // already exists.
  fs::create_directories(tmp / "node_modules/dep");
  start();
  // The named watcher thread must be running before the first write is made.
  EXPECT_TRUE(test::eventually([] { return thread_named("vyr-dev-watch"); }));

  tmp.write("agent.py", "x = 2\n");
  EXPECT_EQ(next().paths, std::vector<fs::path>{"agent.py"});

  // A new directory tree, written at once: its files are seen even when they landed before the
  // watch on the new directory existed.
  tmp.write("tools/deep/er/t.py", "y = 1\n");
  auto batch = next();
  EXPECT_NE(std::find(batch.paths.begin(), batch.paths.end(), fs::path("tools/deep/er/t.py")), batch.paths.end());
  // And later writes inside it are seen too.
  tmp.write("tools/deep/er/t.py", "y = 2\n");
  EXPECT_EQ(next().paths, std::vector<fs::path>{"tools/deep/er/t.py"});

  // Writes under ignored directories give no batch.
  tmp.write(".vyr/dev/_vyr_entry.py", "z\n");
  tmp.write("node_modules/dep/index.js", "z\n");
  // After waiting 150ms, well beyond the 20ms quiet period, an empty result shows that neither
  // write produced a batch.
  EXPECT_TRUE(next(150ms).paths.empty());
}

TEST_F(RealWatcher, ReportsLocalPackageFilesAsAbsolutePaths) {
  test::TempDir pkg_dir;
  fs::path pkg = pkg_dir / "lib";
  fs::create_directories(pkg);
  start({pkg});
  pkg_dir.write("lib/mod.py", "1\n");
  // A file under an extra watched directory is reported by its absolute path, not relative to the
  // project root.
  EXPECT_EQ(next().paths, std::vector<fs::path>{pkg / "mod.py"});
}

TEST(StartDevWatcher, MissingRootIsAnError) {
  test::TempDir tmp;
  try {
    // Watch options are left at their defaults. The thrown Error's short text names the missing
    // path.
    start_dev_watcher(tmp / "missing", {});
    FAIL() << "expected an error";
  } catch (const Error& e) {
    EXPECT_EQ(e.short_text(), "failed to watch " + (tmp / "missing").string());
  }
}

}  // namespace
}  // namespace vyr::dev
