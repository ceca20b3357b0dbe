#include "util/pending_files.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"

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

// A copy of a long name would pass the limit of a name: only its start is kept, cut where a
// character starts, so that a file of the longest name can still be replaced.
TEST(PendingFileName, ALongNameIsCutToFitTheLimitOfAName) {
  std::string accented;
  for (int i = 0; i < 127; ++i) accented += "\xC3\xA9";  // é
  struct Case {
    std::string file;
    std::string prefix;  // what the temporary name begins with
  };
  const Case cases[] = {
      {std::string(255, 'a'), "." + std::string(200, 'a')},
      {"." + std::string(254, 'h'), "." + std::string(200, 'h')},
      {accented, "." + accented.substr(0, 200)},
  };
  for (const auto& c : cases) {
    const std::string name = pending_file_name("dir/" + c.file);
    ASSERT_TRUE(name.starts_with("dir/" + c.prefix)) << name;
    EXPECT_LE(name.size() - 4, std::size_t{NAME_MAX}) << name;
    EXPECT_NE(name.find(".vyr-tmp-"), std::string::npos) << name;
    EXPECT_TRUE(is_valid_utf8(name)) << name;
  }
}

// A name that another process left behind (one that had the same id) is passed over for the
// next one: the file is made, and the leftover stays as it was.
TEST(PendingFiles, ATakenNameIsPassedOver) {
  test::TempDir dir;
  namespace fs = std::filesystem;
  // The names this process gives next, after the one taken here to learn the counter.
  const std::string probe = pending_file_name("file");
  const std::string stem = probe.substr(0, probe.rfind('-') + 1);
  const unsigned next = static_cast<unsigned>(std::stoul(probe.substr(stem.size()))) + 1;
  for (unsigned n = next; n < next + 3; ++n) {
    ASSERT_TRUE(std::ofstream(dir / (stem + std::to_string(n))) << "left behind");
  }
  UniqueFd opened(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::string temp;
  const int fd = create_pending_file_named_after(opened.get(), "file", O_WRONLY, 0600, temp);
  ASSERT_GE(fd, 0) << -fd;
  ::close(fd);
  EXPECT_EQ(temp, stem + std::to_string(next + 3));
  EXPECT_TRUE(fs::exists(dir / temp));
  discard_pending_file(opened.get(), temp);
  EXPECT_FALSE(fs::exists(dir / temp));
  for (unsigned n = next; n < next + 3; ++n) EXPECT_EQ(test::read_text(dir / (stem + std::to_string(n))), "left behind");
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
