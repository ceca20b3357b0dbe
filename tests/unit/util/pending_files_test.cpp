#include "util/pending_files.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vyr
