#include "util/pending_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/temp_dir.hpp"
#include "util/unique_fd.hpp"

namespace vyr {
namespace {

// A temporary name is hidden and, for a hidden file, starts with the file's own name, so that an
// ignore rule written for `.env.*` (the scaffold's .gitignore) covers the temporary copy of `.env`.
TEST(PendingFileName, HiddenAndUnderTheFilesOwnPrefix) {
  struct Case {
    std::string path;
    std::string prefix;
  };
  const Case cases[] = {
      {".env", ".env.vyr-tmp-"},
      {"/p/.env.local", "/p/.env.local.vyr-tmp-"},
      {"dir/package.json", "dir/.package.json.vyr-tmp-"},
      {"plain", ".plain.vyr-tmp-"},
  };
  for (const auto& c : cases) {
    const std::string name = pending_file_name(c.path);
    EXPECT_TRUE(name.starts_with(c.prefix)) << name;
    EXPECT_EQ(name.find('/', c.prefix.size()), std::string::npos) << name;
  }
  EXPECT_NE(pending_file_name(".env"), pending_file_name(".env"));
}

// A file in flight made in an open directory is removed from that directory when the process
// ends on a signal, even when the directory's path leads to another one by then; one made by
// path is removed by its path.
TEST(PendingFiles, ExitRemovesEachFileFromWhereItWasMade) {
  test::TempDir dir;
  namespace fs = std::filesystem;
  fs::create_directories(dir / "opened");
  fs::create_directories(dir / "by-path");
  // The statement runs in a child process: the registry stays locked after the removal.
  EXPECT_EXIT(
      {
        UniqueFd opened(::open((dir / "opened").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        const int in_dir = create_pending_file(opened.get(), pending_file_name("file"), O_WRONLY, 0600);
        const int by_path = create_pending_file(pending_file_name((dir / "by-path/file").string()), O_WRONLY, 0600);
        // The registry holds the directory itself; another one takes over its path.
        opened.reset();
        fs::rename(dir / "opened", dir / "moved");
        fs::create_directories(dir / "opened");
        remove_pending_files_for_exit();
        std::_Exit(in_dir >= 0 && by_path >= 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(fs::is_empty(dir / "moved"));
  EXPECT_TRUE(fs::is_empty(dir / "by-path"));
  EXPECT_TRUE(fs::is_empty(dir / "opened"));
}

}  // namespace
}  // namespace vyr
