/*
 * Exercises the file-copy helpers and version lookups used when staging a managed runtime:
 * filtered and whole-tree copies, single-file copies that keep modes and skip unchanged content, a
 * re-read-or-refuse path for files that change while read, the runtime package pin list, and the
 * API version read from the environment. Each test builds its inputs in a TempDir, calls one
 * helper, then compares the resulting tree, file text, permissions or error chain text. tree and
 * executable are the shared probes the copy tests use to inspect results.
 */
#include "compile/managed_runtime.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "changing_file.hpp"
#include "support/run_vyr.hpp"
#include "support/error_text.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"

namespace vyr::compile {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_text;

// Lists regular files under root as paths relative to it, sorted so comparisons do not depend on
// directory iteration order; directories themselves are never listed, so an empty directory leaves
// no trace in the result.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) files.push_back(e.path().lexically_relative(root).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Checks only the owner execute bit; fs::status follows links, so a link reports its target's
// mode.
bool executable(const fs::path& p) { return (fs::status(p).permissions() & fs::perms::owner_exec) != fs::perms::none; }

TEST(CopyRuntimeTree, PythonRuntimeLeavesOutCachesBinariesAndBytecode) {
  TempDir out;
  copy_runtime_tree(test::fixtures_dir() / "runtime-pypi", out.path());
  // The expected list is the whole output, so any extra file the filter lets through fails the
  // test; _binaries_extra survives, so a name is not left out merely for starting with that
  // prefix.
  EXPECT_EQ(tree(out.path()), (std::vector<std::string>{"__init__.py", "_binaries_extra/notes.txt",
                                                        "adapters/__init__.py", "core.py", "runtime.py",
                                                        "scripts/launch.sh"}));
  // Modes are kept per file rather than one mode for all: the script stays executable while
  // core.py does not.
  EXPECT_TRUE(executable(out / "scripts/launch.sh"));
  EXPECT_FALSE(executable(out / "core.py"));
}

TEST(CopyTreeAll, TypeScriptRuntimeWholeButNotDanglingLinks) {
  TempDir src, out;
  fs::copy(test::fixtures_dir() / "runtime-npm", src.path(), fs::copy_options::recursive);
  // One link points at nothing and one at a real file; the expected tree holds alias.js but no
  // dangling.js, so a dangling link is skipped without raising an error.
  fs::create_symlink(src / "missing.js", src / "dangling.js");
  fs::create_symlink(src / "index.js", src / "alias.js");
  copy_tree_all(src.path(), out.path());
  EXPECT_EQ(tree(out.path()), (std::vector<std::string>{"alias.js", "bin/helper.sh", "index.js", "package.json",
                                                        "runtime/index.js"}));
  // alias.js arrives as a regular file, so links are followed and their target's content copied
  // instead of the link being recreated.
  EXPECT_FALSE(fs::is_symlink(out / "alias.js"));
  EXPECT_TRUE(executable(out / "bin/helper.sh"));
}

TEST(CopyTree, LinkLoopIsAnErrorNotAHang) {
  TempDir src, out;
  write_text(src / "pkg/a.py", "");
  // pkg/again points back at pkg, so following links would descend forever; the copy must detect
  // the cycle and name both the link and the directory it leads back to.
  fs::create_directory_symlink(src / "pkg", src / "pkg/again");
  std::string got = test::error_text([&] { copy_tree_all(src.path(), out.path()); });
  EXPECT_EQ(got, "failed to read " + (src / "pkg/again").string() + ": a symbolic link leads back to " +
                     (src / "pkg").string());
}

TEST(CopyFilePreserving, UnchangedFilesKeepTheirTimeButGetTheSourceMode) {
  TempDir dir;
  write_text(dir / "src.sh", "#!/bin/sh\n");
  fs::permissions(dir / "src.sh", fs::perms(0755));
  write_text(dir / "out/dst.sh", "#!/bin/sh\n");
  fs::permissions(dir / "out/dst.sh", fs::perms(0600));
  // Backdate the destination by an hour so that any rewrite would visibly change its time.
  auto old_time = fs::last_write_time(dir / "out/dst.sh") - std::chrono::hours(1);
  fs::last_write_time(dir / "out/dst.sh", old_time);

  // The content already matches, so the file is not rewritten and keeps old_time, yet its mode
  // still moves from 0600 to the source's 0755.
  copy_file_preserving(dir / "src.sh", dir / "out/dst.sh");
  EXPECT_EQ(fs::last_write_time(dir / "out/dst.sh"), old_time);
  EXPECT_EQ(fs::status(dir / "out/dst.sh").permissions(), fs::perms(0755));

  // Changing the source forces a real copy; the mode is checked again because a rewritten file
  // must also get 0755.
  write_text(dir / "src.sh", "#!/bin/sh\necho changed\n");
  copy_file_preserving(dir / "src.sh", dir / "out/dst.sh");
  EXPECT_EQ(test::read_text(dir / "out/dst.sh"), "#!/bin/sh\necho changed\n");
  EXPECT_EQ(fs::status(dir / "out/dst.sh").permissions(), fs::perms(0755));

  // Missing parents are created.
  copy_file_preserving(dir / "src.sh", dir / "a/b/c.sh");
  EXPECT_TRUE(executable(dir / "a/b/c.sh"));
}

TEST(CopyFilePreserving, Errors) {
  TempDir dir;
  // Errors come back as a chain: outer context naming the path, then the OS message with its error
  // number.
  EXPECT_EQ(test::error_text([&] { copy_file_preserving(dir / "missing", dir / "x"); }),
            "failed to read " + (dir / "missing").string() + ": No such file or directory (os error 2)");
  write_text(dir / "src", "x");
  write_text(dir / "blocker", "a file where a directory should be");
  // blocker is a file, so creating it as a parent directory fails with "Not a directory"; the copy
  // context wraps the create context in the chain.
  EXPECT_EQ(test::error_text([&] { copy_file_preserving(dir / "src", dir / "blocker/dst"); }),
            "failed to copy " + (dir / "src").string() + ": failed to create " + (dir / "blocker").string() +
                ": Not a directory (os error 20)");
  // The path reported is the destination, whose permissions could not be read.
  EXPECT_EQ(test::error_text([&] { copy_permissions(dir / "src", dir / "nowhere"); }),
            "failed to read permissions for " + (dir / "nowhere").string() + ": No such file or directory (os error 2)");
}

// The runtime and local package copies take a file as it stood at one moment too: read again
// when it changed while it was read, refused by name when it keeps changing.
TEST(CopyFilePreserving, AFileThatChangesWhileItIsReadIsReadAgainOrRefused) {
  using test::ChangingFile;
  // Each kind of mid-read change runs in a fresh TempDir so one case's leftovers cannot affect the
  // next.
  for (auto change : ChangingFile::kAll) {
    TempDir dir;
    write_text(dir / "runtime/index.js", std::string(100000, 'x'));
    // Reached through a link, as the runtime copy follows links.
    fs::create_symlink(dir / "runtime/index.js", dir / "runtime/alias.js");
    // Content as it stood before any change, expected when the outcome is AsOpened.
    const auto opened = test::read_text(dir / "runtime/index.js");
    std::string error;
    {
      // ChangingFile lives only for the copy; the scope closes before any check reads the files.
      ChangingFile changing(dir / "runtime/index.js", change);
      error = test::error_text([&] { copy_file_preserving(dir / "runtime/alias.js", dir / "out/alias.js"); });
    }
    // The outcome is fixed per change kind: the copy gets the first content, gets the final
    // content after reading again, or fails and leaves no output file.
    switch (ChangingFile::outcome(change)) {
      case ChangingFile::Outcome::AsOpened:
        EXPECT_EQ(error, "") << ChangingFile::name(change);
        EXPECT_EQ(test::read_text(dir / "out/alias.js"), opened) << ChangingFile::name(change);
        break;
      case ChangingFile::Outcome::AsLeft:
        EXPECT_EQ(error, "") << ChangingFile::name(change);
        EXPECT_EQ(test::read_text(dir / "out/alias.js"), test::read_text(dir / "runtime/index.js"))
            << ChangingFile::name(change);
        break;
      case ChangingFile::Outcome::Refused:
        EXPECT_EQ(error, (dir / "runtime/alias.js").string() + " kept changing while vyr copied it")
            << ChangingFile::name(change);
        EXPECT_FALSE(fs::exists(dir / "out/alias.js")) << ChangingFile::name(change);
        break;
    }
  }
}

// Exactly one package is pinned, at the version passed in.
TEST(RuntimePackageVersions, OnePin) {
  EXPECT_EQ(runtime_package_versions("0.0.1"),
            (std::vector<std::pair<std::string, std::string>>{{"managed-cindrals", "0.0.1"}}));
}

TEST(RunhallApiVersion, DefaultOverrideAndRefusals) {
  struct Case {
    std::optional<std::string> value;
    std::string want;  // the version, or the error
  };
  // Unset, empty, blank and the value with a stray high byte all yield the default; outer
  // whitespace is trimmed before checks, as the got text in the last errors shows. A dash, slash
  // or colon marks a full image tag and is refused.
  std::vector<Case> cases = {
      {std::nullopt, "0.16.0rc5"},
      {"", "0.16.0rc5"},
      {"  \t", "0.16.0rc5"},
      {"bad\xff", "0.16.0rc5"},
      {"  0.17.0 ", "0.17.0"},
      {"0.17.0-py3.11", "VYR_TESSARINE_API_VERSION must be a version stem only (e.g. 0.12.0rc9), not a full docker "
                        "tag (got \"0.17.0-py3.11\")"},
      {"repo/image:0.17", "VYR_TESSARINE_API_VERSION must be a version stem only (e.g. 0.12.0rc9), not a full docker "
                          "tag (got \"repo/image:0.17\")"},
      {"0.17.0-node20", "VYR_TESSARINE_API_VERSION must be a version stem only (e.g. 0.12.0rc9), not a full docker "
                        "tag (got \"0.17.0-node20\")"},
      {" 0.17 rc1 ", "VYR_TESSARINE_API_VERSION must not contain whitespace (got \"0.17 rc1\")"},
      {"0.17\xc2\xa0rc1", "VYR_TESSARINE_API_VERSION must not contain whitespace (got \"0.17\xc2\xa0rc1\")"},
  };
  for (const auto& c : cases) {
    // A nullopt value stands for an unset variable, as the (unset) label below reflects.
    Environment env = Environment().with("VYR_TESSARINE_API_VERSION", c.value);
    std::string got;
    // Success and failure are folded into one string so a single column can hold either the
    // version or the error chain.
    try {
      got = runhall_api_version(env);
    } catch (const Error& e) {
      got = e.chain_text();
    }
    EXPECT_EQ(got, c.want) << c.value.value_or("(unset)");
  }
}

}  // namespace
}  // namespace vyr::compile
