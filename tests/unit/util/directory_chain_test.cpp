/*
 * Tests make_directory_chain and refuse_symlink, which handle paths below a root directory while
 * refusing symbolic links, non-directories and .. components that leave the root.
 * make_directory_chain creates each missing component and returns a descriptor for the last one.
 * Errors are read through error_text, which yields the thrown message or an empty string, and are
 * compared with full expected wording such as link_refusal's. Each refusal case also checks that
 * nothing was created or changed in a sibling outside directory reached through the link.
 */
#include "util/directory_chain.hpp"

#include <fcntl.h>

#include <functional>

#include <gtest/gtest.h>

#include "support/error_text.hpp"
#include "support/temp_dir.hpp"

namespace vyr {
namespace {

namespace fs = std::filesystem;
using test::error_text;
using test::read_text;
using test::TempDir;
using test::write_text;

// Builds the full expected refusal message for a given link path, so cases compare whole texts.
std::string link_refusal(const fs::path& link) {
  return "refusing to write through the symbolic link " + link.string() +
         ": vyr writes its output only into real directories. Remove the link and run the command again.";
}

TEST(DirectoryChain, MakesMissingDirectoriesAndOpensTheLastOne) {
  TempDir tmp;
  fs::create_directories(tmp / "a");
  // Only a exists beforehand, so b and c must both be made by the call.
  UniqueFd dir = make_directory_chain(tmp.path(), "a/b/c");
  ASSERT_TRUE(dir);
  EXPECT_TRUE(fs::is_directory(tmp / "a/b/c"));
  // The descriptor names the directory itself: a file made through it lands there.
  UniqueFd file(::openat(dir.get(), "f", O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  ASSERT_TRUE(file);
  EXPECT_TRUE(fs::is_regular_file(tmp / "a/b/c/f"));
  // Again, with everything there: nothing changes.
  EXPECT_TRUE(make_directory_chain(tmp.path(), "a/b/c"));
  // The root itself may be reached through a link (it is the caller's own path).
  fs::create_directory_symlink(tmp / "a", tmp / "root-link");
  EXPECT_TRUE(make_directory_chain(tmp / "root-link", "b/c"));
}

TEST(DirectoryChain, RefusesLinksAndFilesOnTheWay) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
    std::string relative;
    std::function<std::string(const fs::path&)> message;
  };
  // Each case plants something under the project root before the call and pairs it with the exact
  // message expected.
  const std::vector<Case> cases = {
      {"link as the first component",
       [](const fs::path& root) { fs::create_directory_symlink(root / "../outside", root / ".vyr"); }, ".vyr/build",
       [](const fs::path& root) { return link_refusal(root / ".vyr"); }},
      {"link as the last component",
       [](const fs::path& root) {
         fs::create_directories(root / ".vyr");
         // Only the last component is a link here; the real .vyr before it has to be passed
         // through first.
         fs::create_directory_symlink(root / "../outside", root / ".vyr/build");
       },
       ".vyr/build", [](const fs::path& root) { return link_refusal(root / ".vyr/build"); }},
      {"dangling link",
       [](const fs::path& root) { fs::create_directory_symlink(root / "../outside/missing", root / ".vyr"); },
       ".vyr/build", [](const fs::path& root) { return link_refusal(root / ".vyr"); }},
      {"file in the way",
       [](const fs::path& root) { write_text(root / ".vyr", "x"); }, ".vyr/build",
       [](const fs::path& root) { return (root / ".vyr").string() + " exists and is not a directory"; }},
      {"parent component", [](const fs::path&) {}, "a/../../outside",
       [](const fs::path& root) { return "a/../../outside leaves " + root.string(); }},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    auto root = tmp / "project";
    fs::create_directories(root);
    // outside is a sibling of the project root, the place the planted links and the .. path point
    // to; its file must keep its content.
    write_text(tmp / "outside/keep.txt", "keep");
    c.plant(root);
    // The returned descriptor is discarded, since each case must throw and only the message
    // matters.
    EXPECT_EQ(error_text([&] { make_directory_chain(root, c.relative); }), c.message(root)) << c.name;
    // Nothing was made behind the link.
    EXPECT_FALSE(fs::exists(tmp / "outside/build")) << c.name;
    EXPECT_FALSE(fs::exists(tmp / "outside/missing")) << c.name;
    EXPECT_EQ(read_text(tmp / "outside/keep.txt"), "keep") << c.name;
  }
}

TEST(DirectoryChain, RefuseSymlinkLooksAtThePathItself) {
  TempDir tmp;
  fs::create_directories(tmp / "real");
  fs::create_directory_symlink(tmp / "real", tmp / "link");
  EXPECT_EQ(error_text([&] { refuse_symlink(tmp / "real"); }), "");
  // A missing path is not an error: only a path that is itself a link is refused.
  EXPECT_EQ(error_text([&] { refuse_symlink(tmp / "missing"); }), "");
  EXPECT_EQ(error_text([&] { refuse_symlink(tmp / "link/inner"); }), "");  // parents are followed
  EXPECT_EQ(error_text([&] { refuse_symlink(tmp / "link"); }), link_refusal(tmp / "link"));
}

}  // namespace
}  // namespace vyr
