/*
 * Checks guards on paths under a workspace root. check_workspace_path rejects bad relative paths
 * and any existing prefix that is a link or not a directory, and ensure_workspace_dir creates
 * missing directories under the same rules. guard_generated_file and is_regular_file_checked
 * decide whether a generated file may be replaced. error_text yields an empty string when the call
 * does not throw, which is how accepted paths are written.
 */
#include "eval/workspace_paths.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/error_text.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"

namespace vyr::eval {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_text;
using test::error_text;

TEST(WorkspacePaths, CheckRefusesBadPathsAndLinkedOrNonDirectoryPrefixes) {
  TempDir tmp;
  const auto root = tmp.path();
  fs::create_directories(root / "real/below");
  // linked points to a real directory but is still refused as a prefix.
  fs::create_directory_symlink(root / "real", root / "linked");
  write_text(root / "file", "x");
  struct Case {
    fs::path relative;
    std::string message;
  };
  // Accepted cases expect an empty message. A path whose missing part has no link or file on disk
  // passes however deep it goes. A bad prefix is reported by its own path, not the full relative
  // path.
  for (const auto& c : std::vector<Case>{
           {"/abs/evals", "workspace path must be relative: /abs/evals"},
           {"a/../b", "workspace path has an invalid component: a/../b"},
           {"a/./b", "workspace path has an invalid component: a/./b"},
           {"linked/evals", "workspace path must not be a symlink: " + (root / "linked").string()},
           {"file/evals", "workspace path is not a directory: " + (root / "file").string()},
           {"real/below/missing/deeper", ""},
           {"missing/linked", ""},
       }) {
    EXPECT_EQ(error_text([&] { check_workspace_path(root, c.relative); }), c.message) << c.relative;
  }
}

TEST(WorkspacePaths, EnsureMakesMissingDirectoriesAndRefusesLinks) {
  TempDir tmp;
  const auto root = tmp.path();
  // Returns the root joined with the relative path after creating every missing level.
  EXPECT_EQ(ensure_workspace_dir(root, ".vyr/evals/harbor-adapter"), root / ".vyr/evals/harbor-adapter");
  EXPECT_TRUE(fs::is_directory(root / ".vyr/evals/harbor-adapter"));

  fs::create_directory(tmp / "elsewhere");
  fs::create_directory_symlink(tmp / "elsewhere", root / "evals");
  // The link is refused before anything is created, so the directory it points to stays empty.
  EXPECT_EQ(error_text([&] { ensure_workspace_dir(root, "evals/tasks"); }),
            "workspace path must not be a symlink: " + (root / "evals").string());
  EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
}

TEST(WorkspacePaths, GeneratedFilesMayOnlyReplaceRegularFiles) {
  TempDir tmp;
  write_text(tmp / "regular", "x");
  fs::create_symlink(tmp / "regular", tmp / "link");
  fs::create_directory(tmp / "dir");
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0644), 0);
  // A missing file may be created and a regular file replaced. Every other kind is refused, with
  // links reported apart from the rest.
  EXPECT_EQ(error_text([&] { guard_generated_file(tmp / "missing"); }), "");
  EXPECT_EQ(error_text([&] { guard_generated_file(tmp / "regular"); }), "");
  EXPECT_EQ(error_text([&] { guard_generated_file(tmp / "link"); }),
            "generated file must not be a symlink: " + (tmp / "link").string());
  EXPECT_EQ(error_text([&] { guard_generated_file(tmp / "dir"); }),
            "generated file is not a regular file: " + (tmp / "dir").string());
  EXPECT_EQ(error_text([&] { guard_generated_file(tmp / "fifo"); }),
            "generated file is not a regular file: " + (tmp / "fifo").string());

  EXPECT_TRUE(is_regular_file_checked(tmp / "regular"));
  // The link is not followed: it points to a regular file yet yields false.
  EXPECT_FALSE(is_regular_file_checked(tmp / "link"));
  EXPECT_FALSE(is_regular_file_checked(tmp / "missing"));
  // Going through a regular file as if it were a directory throws, unlike a plain missing path,
  // which yields false.
  EXPECT_THROW(is_regular_file_checked(tmp / "regular/below"), Error);  // not a directory: an inspection failure
}

}  // namespace
}  // namespace vyr::eval
