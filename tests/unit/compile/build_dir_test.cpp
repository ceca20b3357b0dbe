/*
 * Tests the build-directory guard and file placement. prepare_build_dir must refuse the project
 * itself, any directory holding it, foreign non-empty directories and plain files. It must accept
 * empty, stamped and pre-stamp builds, writing the .vyr-build stamp and clearing tool state on
 * full compiles. prepare_destination, write_if_changed and place_file must replace links, FIFOs
 * and wrong-typed entries rather than write through them, and must leave no temporary files.
 * place_file is run under three output policies, both from a source file and from bytes. The path
 * helpers are checked for slash conversion and component-wise containment.
 */
#include "compile/build_dir.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "support/error_text.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"

namespace vyr::compile {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

// Runs prepare_build_dir and returns its error text, so tests can compare whole messages or
// prefixes.
std::string refusal(const fs::path& build, const fs::path& root, BuildKind kind = BuildKind::Full) {
  return test::error_text([&] { prepare_build_dir(build, root, kind); });
}

// Four cases are refused: the project root, root/. after normalisation, the root's parent (which
// holds the project), and root/.. on an incremental compile. The project file must survive all of
// them.
TEST(BuildDirGuard, RefusesTheProjectAndDirectoriesHoldingIt) {
  TempDir tmp;
  auto root = tmp / "proj";
  write_text(root / "agent.ts", "x");
  EXPECT_EQ(refusal(root, root),
            "refusing to build into the project directory " + root.string() +
                ": the build directory is emptied first, which would delete the project. Pass --out a separate "
                "directory.");
  EXPECT_EQ(refusal(root / ".", root).rfind("refusing to build into the project directory", 0), 0u);
  EXPECT_EQ(refusal(tmp.path(), root),
            "refusing to build into " + tmp.path().string() + ": it contains the project at " + root.string() +
                ", and the build directory is emptied first. Pass --out a separate directory.");
  // Incremental compiles are guarded the same way.
  EXPECT_NE(refusal(root / "..", root, BuildKind::Incremental), "");
  EXPECT_EQ(read_text(root / "agent.ts"), "x");
}

// A non-empty directory without the stamp or a recognised earlier build is refused and left
// untouched, and no stamp is written into it.
TEST(BuildDirGuard, RefusesForeignDirectoriesAndFiles) {
  TempDir tmp;
  auto root = tmp / "proj";
  write_text(root / "agent.ts", "x");
  write_text(tmp / "notes/keep.txt", "precious");
  EXPECT_EQ(refusal(tmp / "notes", root),
            "refusing to clean build directory " + (tmp / "notes").string() +
                ": it is not empty and was not written by `vyr`. Point --out at an empty or previously built "
                "directory, or remove this one yourself.");
  EXPECT_EQ(read_text(tmp / "notes/keep.txt"), "precious");
  EXPECT_FALSE(fs::exists(tmp / "notes" / kBuildStampName));

  // tessarine.json alone is not enough; it needs a generated module beside it.
  write_text(tmp / "half/tessarine.json", "{}");
  // A directory holding tessarine.json but no generated module is still treated as foreign.
  EXPECT_NE(refusal(tmp / "half", root), "");

  write_text(tmp / "file", "x");
  // A regular file at the output path gets its own message, not the foreign-directory one.
  EXPECT_EQ(refusal(tmp / "file", root), "build output path " + (tmp / "file").string() +
                                             " exists and is not a directory");
}

// A build from before the stamp is recognised by tessarine.json together with a generated module
// such as _vyr_entry.py.
TEST(BuildDirGuard, AcceptsPreStampBuildsAndFullCompilesResetToolState) {
  TempDir tmp;
  auto root = tmp / "proj";
  write_text(root / "agent.py", "x");
  auto build = tmp / "legacy";
  write_text(build / "tessarine.json", "{}");
  write_text(build / "_vyr_entry.py", "old");
  write_text(build / "__runtime__/x.py", "old runtime");
  write_text(build / ".vyr-lock-input", "old record");
  write_text(build / "package-lock.json", "{}");
  write_text(build / ".env", "A=1");
  write_text(build / "node_modules/pkg/index.js", "dep");

  prepare_build_dir(build, root, BuildKind::Full);

  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(build)) left.insert(e.path().filename().string());
  // The rest goes in the prune that ends the compile, unless the compile writes it again;
  // tessarine.json, the mark of a finished build, goes at once.
  EXPECT_EQ(left, (std::set<std::string>{".vyr-build", ".vyr-lock-input", "_vyr_entry.py", "node_modules",
                                         "package-lock.json"}));
  EXPECT_EQ(read_text(build / ".vyr-build"), kBuildStampText);
  // Pinning the stamp's length to 151 bytes makes any edit to its text fail here.
  EXPECT_EQ(kBuildStampText.size(), 151u);
}

// Symlinked node_modules and .vyr-emit-site are removed as links on a full compile. The directory
// they point to keeps its contents.
TEST(BuildDirGuard, FullCompileKeepsNodeModulesOnlyAsARealDirectory) {
  TempDir tmp;
  auto root = tmp / "proj";
  write_text(root / "agent.ts", "x");
  write_text(tmp / "outside/keep.txt", "outside");
  auto build = root / ".vyr/build";
  write_text(build / ".vyr-build", "");
  fs::create_directory_symlink(tmp / "outside", build / "node_modules");
  fs::create_directory_symlink(tmp / "outside", build / ".vyr-emit-site");

  prepare_build_dir(build, root, BuildKind::Full);
  EXPECT_FALSE(fs::exists(fs::symlink_status(build / "node_modules")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(build / ".vyr-emit-site")));
  EXPECT_EQ(read_text(tmp / "outside/keep.txt"), "outside");
}

// prepare_destination clears the way for each relative path. It replaces a directory symlink, a
// file standing where a directory is needed, and a directory standing where the file goes. Nothing
// is written into the linked outside directory.
TEST(BuildDestination, ReplacesLinksAndFilesInTheWay) {
  TempDir tmp;
  write_text(tmp / "outside/keep.txt", "outside");
  auto build = tmp / "build";
  fs::create_directories(build);
  fs::create_directory_symlink(tmp / "outside", build / "tools");
  write_text(build / "lib", "a file where a directory is needed");
  fs::create_directories(build / "agent.ts/sub");
  write_if_changed(prepare_destination(build, "tools/mcp.ts"), "mcp");
  write_if_changed(prepare_destination(build, "lib/x.ts"), "x");
  write_if_changed(prepare_destination(build, "agent.ts"), "agent");
  EXPECT_FALSE(fs::is_symlink(build / "tools"));
  EXPECT_EQ(read_text(build / "tools/mcp.ts"), "mcp");
  EXPECT_EQ(read_text(build / "lib/x.ts"), "x");
  EXPECT_EQ(read_text(build / "agent.ts"), "agent");
  EXPECT_FALSE(fs::exists(tmp / "outside/mcp.ts"));
  EXPECT_EQ(read_text(tmp / "outside/keep.txt"), "outside");
}

// An incremental compile over a stamped build keeps files written since the full compile.
TEST(BuildDirGuard, IncrementalKeepsContentsAndMissingDirectoryIsCreated) {
  TempDir tmp;
  auto root = tmp / "proj";
  write_text(root / "agent.py", "x");
  auto build = tmp / "out";
  prepare_build_dir(build, root, BuildKind::Full);
  write_text(build / "tools/a.py", "keep");
  prepare_build_dir(build, root, BuildKind::Incremental);
  EXPECT_EQ(read_text(build / "tools/a.py"), "keep");

  // An existing empty directory is accepted without a stamp.
  fs::create_directory(tmp / "empty");
  // An existing empty directory is accepted and receives the stamp.
  prepare_build_dir(tmp / "empty", root, BuildKind::Full);
  EXPECT_TRUE(fs::is_regular_file(tmp / "empty" / kBuildStampName));
}

// write_if_changed returns whether it wrote.
TEST(WriteIfChanged, WritesOnlyChangedContentAndNeverThroughLinks) {
  TempDir tmp;
  auto file = tmp / "a/b/c.txt";
  EXPECT_TRUE(write_if_changed(file, "one"));
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  ::usleep(20000);
  EXPECT_FALSE(write_if_changed(file, "one"));
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  // Equal bytes leave both the inode and the time unchanged, so the file was not replaced.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_TRUE(write_if_changed(file, "two"));
  EXPECT_EQ(read_text(file), "two");

  // A link that points at a file with the same bytes is still replaced by a real file.
  write_text(tmp / "target.txt", "same");
  fs::create_symlink(tmp / "target.txt", tmp / "link.txt");
  // Even with equal bytes behind the link, the link itself is replaced and reported as a write.
  // The target keeps "same".
  EXPECT_TRUE(write_if_changed(tmp / "link.txt", "same"));
  EXPECT_TRUE(write_if_changed(tmp / "link.txt", "new"));
  EXPECT_FALSE(fs::is_symlink(tmp / "link.txt"));
  EXPECT_EQ(read_text(tmp / "target.txt"), "same");

  // No temporary file is left behind.
  std::size_t count = 0;
  for (const auto& e : fs::directory_iterator(tmp / "a/b")) {
    (void)e;
    ++count;
  }
  // Only c.txt remains in a/b, so no temporary file from the writes lingers.
  EXPECT_EQ(count, 1u);
}

// The three ways a compile writes: in place into a directory found empty (full compile), in
// place when missing (full compile over an earlier build), through a temporary file (incremental).
std::vector<std::pair<const char*, OutputPolicy>> policies() {
  // POSIX offers no read-only query for the umask, so it is set to 0 and then restored to its old
  // value.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // Fresh and full carry the process umask; incremental carries none.
  OutputPolicy fresh{true, true, mask}, full{true, false, mask}, incremental{false, false, std::nullopt};
  return {{"fresh full", fresh}, {"full", full}, {"incremental", incremental}};
}

// Places `text` at `destination` as a copy of a source file holding it (or as bytes).
bool place(const TempDir& tmp, const fs::path& destination, const std::string& text, unsigned mode,
           const OutputPolicy& policy, bool from_source) {
  // The source is named after the destination and given its mode explicitly, so the umask does not
  // alter it.
  auto source_path = tmp / "sources" / destination.filename();
  write_text(source_path, text);
  fs::permissions(source_path, fs::perms(mode));
  auto source = open_source_file(source_path);
  // open_source_file must report the mode just set.
  EXPECT_EQ(source.mode, mode);
  // From a source, the opened file is passed and no text is given; otherwise the text is passed
  // with no source.
  return from_source ? place_file(destination, std::nullopt, &source, source_path, mode, policy)
                     : place_file(destination, text, nullptr, source_path, mode, policy);
}

// Counts every entry of dir, used to detect leftover temporary files.
std::size_t entries_in(const fs::path& dir) {
  std::size_t count = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    (void)e;
    ++count;
  }
  return count;
}

TEST(PlaceFile, NewFilesGetTheExactModeAndChangesAreJudgedByTheBytes) {
  for (const auto& [name, policy] : policies()) {
    for (bool from_source : {false, true}) {
      TempDir tmp;
      auto out = tmp / "out";
      fs::create_directories(out);
      // Modes the umask would trim are set explicitly; the others come from the creation.
      for (unsigned mode : {0644u, 0755u, 0600u, 0777u, 0666u}) {
        auto file = out / fmt::format("m{:o}", mode);
        EXPECT_TRUE(place(tmp, file, "x", mode, policy, from_source)) << name;
        EXPECT_EQ(test::permission_bits(file), mode) << name << " " << std::oct << mode;
      }
      auto file = out / "f.txt";
      ASSERT_TRUE(place(tmp, file, "one", 0644, policy, from_source));
      struct stat first {};
      ASSERT_EQ(::stat(file.c_str(), &first), 0);
      // Equal bytes: untouched; a different mode alone is set on the same file.
      EXPECT_FALSE(place(tmp, file, "one", 0755, policy, from_source)) << name;
      struct stat second {};
      ASSERT_EQ(::stat(file.c_str(), &second), 0);
      EXPECT_EQ(second.st_ino, first.st_ino) << name;
      EXPECT_EQ(second.st_mtim.tv_nsec, first.st_mtim.tv_nsec) << name;
      EXPECT_EQ(second.st_mode & 07777, 0755u) << name;
      // A change of size, and a change of bytes at the same size and time, are both written.
      for (const char* text : {"three", "thrEE"}) {
        // After each write the time is reset to the first one. "thrEE" then meets a file of the
        // same size (5 bytes) and the same time, so only comparing the bytes can detect the
        // change.
        struct timespec times[2] = {first.st_mtim, first.st_mtim};
        EXPECT_TRUE(place(tmp, file, text, 0644, policy, from_source)) << name << " " << text;
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        EXPECT_EQ(read_text(file), text) << name;
        EXPECT_EQ(test::permission_bits(file), 0644u) << name;
      }
      // Nothing half-made is left beside the files.
      EXPECT_EQ(entries_in(out), 6u) << name;
    }
  }
}

// Whatever appeared at a destination (a link to a file outside, a dangling link, a FIFO, a
// directory) is replaced by the file; a link's target is never written or created.
TEST(PlaceFile, ReplacesWhatIsInTheWayAndNeverWritesThroughALink) {
  // Each of the five entries is replaced by a regular file holding "new". The targets outside are
  // not written, and the dangling link's target is never created.
  for (const auto& [name, policy] : policies()) {
    for (bool from_source : {false, true}) {
      TempDir tmp;
      auto out = tmp / "out";
      fs::create_directories(out);
      write_text(tmp / "outside/same.txt", "new");
      write_text(tmp / "outside/other.txt", "other");
      fs::create_symlink(tmp / "outside/same.txt", out / "same");
      fs::create_symlink(tmp / "outside/other.txt", out / "other");
      fs::create_symlink(tmp / "outside/created.txt", out / "dangling");
      ASSERT_EQ(::mkfifo((out / "fifo").c_str(), 0644), 0);
      write_text(out / "folder/inner.txt", "x");
      for (const char* entry : {"same", "other", "dangling", "fifo", "folder"}) {
        EXPECT_TRUE(place(tmp, out / entry, "new", 0644, policy, from_source)) << name << " " << entry;
        EXPECT_EQ(fs::symlink_status(out / entry).type(), fs::file_type::regular) << name << " " << entry;
        EXPECT_EQ(read_text(out / entry), "new") << name << " " << entry;
      }
      // same.txt already held "new", so this confirms the link was replaced and its target left
      // alone.
      EXPECT_EQ(read_text(tmp / "outside/same.txt"), "new");
      EXPECT_EQ(read_text(tmp / "outside/other.txt"), "other");
      EXPECT_FALSE(fs::exists(tmp / "outside/created.txt")) << name;
      // Exactly the five replaced entries remain, with no temporary files.
      EXPECT_EQ(entries_in(out), 5u) << name;
    }
  }
}

TEST(PlaceFile, SourcesMustBeRegularFiles) {
  TempDir tmp;
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0644), 0);
  fs::create_directory(tmp / "dir");
  write_text(tmp / "target", "x");
  fs::create_symlink(tmp / "target", tmp / "link");
  // A FIFO, a directory, a symlink to a regular file and a missing path are all refused. Each
  // message starts with "failed to read <path>: ".
  for (const char* name : {"fifo", "dir", "link", "missing"}) {
    auto text = test::error_text([&] { open_source_file(tmp / name); });
    EXPECT_EQ(text.rfind("failed to read " + (tmp / name).string() + ": ", 0), 0u) << text;
  }
}

TEST(BuildPaths, SlashStringAndContainment) {
  EXPECT_EQ(path_to_slash_string("tools/mcp.py"), "tools/mcp.py");
  EXPECT_EQ(path_to_slash_string(fs::path("a") / "b" / "c.ts"), "a/b/c.ts");
  // A byte that is not valid UTF-8 becomes the UTF-8 replacement character.
  EXPECT_EQ(path_to_slash_string(fs::path("bad\xff.py")), "bad\xEF\xBF\xBD.py");

  struct Case {
    const char* inner;
    const char* outer;
    bool within;
  };
  // Containment is judged by whole components: "/ab" is not inside "/a". Equal paths count as
  // within, and a trailing slash on the outer path does not matter.
  for (const auto& c : {Case{"/a/b", "/a", true}, Case{"/a", "/a", true}, Case{"/ab", "/a", false},
                        Case{"/a", "/a/b", false}, Case{"/a/b/c", "/a/b/", true}}) {
    EXPECT_EQ(path_is_within(c.inner, c.outer), c.within) << c.inner << " in " << c.outer;
  }
}

}  // namespace
}  // namespace vyr::compile
