/*
 * Tests for cleaning a build directory, where complete_written_files first adds to the set of
 * paths a compile wrote the existing entries that should be kept for that build kind, and
 * prune_build_dir then deletes every other file, link and emptied directory. When both are used
 * they run in that order, since the prune keeps only what the set holds plus the names and entry
 * kinds it protects itself. Incremental and full builds keep different things: an incremental
 * build keeps environment files and project metadata that a full build removes.
 */
#include "compile/prune.hpp"

#include <sys/stat.h>

#include <set>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "util/utf8.hpp"

namespace vyr::compile {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

TEST(Prune, RemovesStaleFilesAndEmptiedDirectoriesKeepingToolState) {
  TempDir tmp;
  auto b = tmp.path();
  for (const char* f : {".vyr-build", "agent.py", "tools/old.py", "tools/deep/older.py", "keep/new.py", "README.md",
                        "uv.lock", "pyproject.toml", "__runtime__/managed_cindrals/x.py", "__runtime__/extra.txt",
                        ".venv/lib/site.py", ".env", "node_modules/p/i.js", "sub/.env.local", ".vyr-lock-input"}) {
    write_text(b / f, f);
  }
  // Only these three are what the compile itself wrote, so every other file below survives only
  // through complete_written_files or the prune's own protected names.
  WrittenFiles written = {".vyr-build", "agent.py", "keep/new.py"};
  complete_written_files(b, written, BuildKind::Incremental);
  // The incremental completion adds existing files such as the runtime file and README, but never
  // a path like package.json that is not on disk.
  EXPECT_TRUE(written.count("__runtime__/managed_cindrals/x.py"));
  EXPECT_TRUE(written.count("README.md"));
  EXPECT_FALSE(written.count("package.json"));

  prune_build_dir(b, written, BuildKind::Incremental);

  // Both files under tools were stale, so once they are deleted the whole tools tree, including
  // tools/deep, is left empty and removed.
  EXPECT_FALSE(fs::exists(b / "tools"));
  for (const char* f : {"agent.py", "keep/new.py", "README.md", "uv.lock", "pyproject.toml",
                        "__runtime__/managed_cindrals/x.py", "__runtime__/extra.txt", ".venv/lib/site.py", ".env",
                        "node_modules/p/i.js", "sub/.env.local", ".vyr-lock-input"}) {
    EXPECT_TRUE(fs::exists(b / f)) << f;
  }
}

TEST(Prune, FullCompileKeepsOnlyWhatItWroteAndTheDependencyTrees) {
  TempDir tmp;
  auto b = tmp.path();
  for (const char* f : {".vyr-build", "agent.ts", "old.ts", "README.md", "package-lock.json", ".venv/lib/x.py",
                        ".env", "sub/.env.local", "node_modules/p/i.js", ".vyr-emit-site/x", "__runtime__/index.js"}) {
    write_text(b / f, f);
  }
  WrittenFiles written = {".vyr-build", "agent.ts", "package-lock.json"};
  // A full build does not add README.md, though it still keeps the existing runtime file.
  complete_written_files(b, written, BuildKind::Full);
  EXPECT_TRUE(written.count("__runtime__/index.js"));
  EXPECT_FALSE(written.count("README.md"));
  prune_build_dir(b, written, BuildKind::Full);
  std::set<std::string> left;
  // Only regular files are collected, so surviving directories do not affect the comparison.
  for (auto it = fs::recursive_directory_iterator(b); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file()) left.insert(it->path().lexically_relative(b).string());
  }
  // Unlike the incremental case, .venv, .env and sub/.env.local are gone after a full build, while
  // node_modules and .vyr-emit-site stay.
  EXPECT_EQ(left, (std::set<std::string>{".vyr-build", "agent.ts", "package-lock.json", "__runtime__/index.js",
                                         "node_modules/p/i.js", ".vyr-emit-site/x"}));
}

TEST(Prune, RemovesExactlyTheDirectoriesLeftEmpty) {
  TempDir tmp;
  auto b = tmp.path();
  for (const char* f : {".vyr-build", "a/keep.ts", "a/stale/x.ts", "a/stale/deeper/y.ts", "b/c/d/z.ts",
                        "e/node_modules/p/i.js", "f/.env"}) {
    write_text(b / f, f);
  }
  // These directories were empty before the prune ran, and they are expected to go too.
  fs::create_directories(b / "empty/inner");
  fs::create_directories(b / "g");
  // A fifo is a kind of entry the prune leaves alone, so it keeps g from being emptied.
  ASSERT_EQ(::mkfifo((b / "g/pipe").c_str(), 0600), 0);
  // A name that is not UTF-8 is kept by the key a compile records for it.
  const std::string odd = "caf\xe9.ts";
  write_text(b / odd, "odd");
  // The written set stores the name as utf8_lossy renders it, with U+FFFD in place of the 0xE9
  // byte, and the assertion below confirms the two agree.
  WrittenFiles written = {".vyr-build", "a/keep.ts", "caf\uFFFD.ts"};
  ASSERT_EQ(utf8_lossy(odd), "caf\uFFFD.ts");
  prune_build_dir(b, written, BuildKind::Incremental);

  EXPECT_TRUE(fs::exists(b / "a/keep.ts"));
  EXPECT_TRUE(fs::exists(b / odd));
  // z.ts was the only file along b/c/d, so deleting it empties b/c/d, then b/c, then b.
  for (const char* gone : {"a/stale", "b", "empty"}) EXPECT_FALSE(fs::exists(b / gone)) << gone;
  // Left: what holds a protected name or a kind of entry the prune never removes.
  EXPECT_TRUE(fs::exists(b / "e/node_modules/p/i.js"));
  EXPECT_TRUE(fs::exists(b / "f/.env"));
  EXPECT_TRUE(fs::exists(fs::symlink_status(b / "g/pipe")));
}

TEST(Prune, RemovesStaleLinksWithoutTouchingTargets) {
  // Links must be handled the same way by both build kinds.
  for (auto kind : {BuildKind::Full, BuildKind::Incremental}) {
  TempDir tmp;
  write_text(tmp / "outside/data.txt", "outside");
  auto b = tmp / "build";
  write_text(b / ".vyr-build", "");
  fs::create_directories(b / "d");
  fs::create_directory_symlink(tmp / "outside", b / "d/link-dir");
  fs::create_symlink(tmp / "outside/data.txt", b / "link-file");
  WrittenFiles written = {".vyr-build"};
  prune_build_dir(b, written, kind);
  // symlink_status looks at the link itself, because exists would follow it to the target, which
  // is meant to survive.
  EXPECT_FALSE(fs::exists(fs::symlink_status(b / "d/link-dir")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(b / "link-file")));
  // Its only entry was the link, so d is left empty and removed.
  EXPECT_FALSE(fs::exists(b / "d"));
  EXPECT_EQ(read_text(tmp / "outside/data.txt"), "outside");

  // A written one-component name that is a link is no licence to keep files "under" it.
  fs::create_directory_symlink(tmp / "outside", b / "__runtime__");
  written = {".vyr-build"};
  // The completion keeps the one-component name that is a link, but does not descend through it to
  // list the target's files.
  complete_written_files(b, written, kind);
  EXPECT_TRUE(written.count("__runtime__"));
  EXPECT_FALSE(written.count("__runtime__/data.txt"));
  prune_build_dir(b, written, kind);
  // Pruning with the link name kept must still leave the file behind the link untouched.
  EXPECT_EQ(read_text(tmp / "outside/data.txt"), "outside");
  }
}

}  // namespace
}  // namespace vyr::compile
