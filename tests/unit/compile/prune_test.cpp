#include "compile/prune.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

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
  WrittenFiles written = {".vyr-build", "agent.py", "keep/new.py"};
  complete_written_files(b, written);
  EXPECT_TRUE(written.count("__runtime__/managed_cindrals/x.py"));
  EXPECT_TRUE(written.count("README.md"));
  EXPECT_FALSE(written.count("package.json"));

  prune_build_dir(b, written);

  EXPECT_FALSE(fs::exists(b / "tools"));
  for (const char* f : {"agent.py", "keep/new.py", "README.md", "uv.lock", "pyproject.toml",
                        "__runtime__/managed_cindrals/x.py", "__runtime__/extra.txt", ".venv/lib/site.py", ".env",
                        "node_modules/p/i.js", "sub/.env.local", ".vyr-lock-input"}) {
    EXPECT_TRUE(fs::exists(b / f)) << f;
  }
}

TEST(Prune, RemovesStaleLinksWithoutTouchingTargets) {
  TempDir tmp;
  write_text(tmp / "outside/data.txt", "outside");
  auto b = tmp / "build";
  write_text(b / ".vyr-build", "");
  fs::create_directories(b / "d");
  fs::create_directory_symlink(tmp / "outside", b / "d/link-dir");
  fs::create_symlink(tmp / "outside/data.txt", b / "link-file");
  WrittenFiles written = {".vyr-build"};
  prune_build_dir(b, written);
  EXPECT_FALSE(fs::exists(fs::symlink_status(b / "d/link-dir")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(b / "link-file")));
  EXPECT_FALSE(fs::exists(b / "d"));
  EXPECT_EQ(read_text(tmp / "outside/data.txt"), "outside");

  // A written one-component name that is a link is no licence to keep files "under" it.
  fs::create_directory_symlink(tmp / "outside", b / "__runtime__");
  written = {".vyr-build"};
  complete_written_files(b, written);
  EXPECT_TRUE(written.count("__runtime__"));
  EXPECT_FALSE(written.count("__runtime__/data.txt"));
  prune_build_dir(b, written);
  EXPECT_EQ(read_text(tmp / "outside/data.txt"), "outside");
}

}  // namespace
}  // namespace vyr::compile
