#include "util/dir_listing.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/unique_fd.hpp"

namespace vyr::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_at(int fd, int* error) {
  std::vector<std::string> names;
  *error = list_directory_at(fd, [&](const ListedEntry& e) { names.emplace_back(e.name); });
  std::sort(names.begin(), names.end());
  return names;
}

// A walk that opens entries relative to a directory descriptor must list that same directory,
// not whatever its old path leads to now (here: a link to another tree holding other names).
TEST(DirListing, ListingAtADescriptorReadsThatDirectoryWhateverItsPathBecame) {
  TempDir tmp;
  fs::create_directories(tmp / "tree");
  write_text(tmp / "tree/kept", "");
  fs::create_directories(tmp / "elsewhere");
  write_text(tmp / "elsewhere/secret", "");
  UniqueFd fd(::open((tmp / "tree").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  fs::rename(tmp / "tree", tmp / "moved");
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "tree");

  int error = -1;
  EXPECT_EQ(names_at(fd.get(), &error), std::vector<std::string>{"kept"});
  EXPECT_EQ(error, 0);
  // Listing twice gives the whole directory again: the listing has a read position of its own.
  EXPECT_EQ(names_at(fd.get(), &error), std::vector<std::string>{"kept"});

  UniqueFd file(::open((tmp / "moved/kept").c_str(), O_RDONLY | O_CLOEXEC));
  names_at(file.get(), &error);
  EXPECT_EQ(error, ENOTDIR);
}

}  // namespace
}  // namespace vyr::test
