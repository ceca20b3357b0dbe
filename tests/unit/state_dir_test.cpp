/*
 * Tests the state helpers: choosing the state directory from the environment, creating private
 * directories and files, reading an install identity, and ensure_install_id, which creates, keeps
 * or replaces the identity file. Each test works in a TempDir. Mode tests set umask to 0 so any
 * restrictive mode they observe must have been set by the code itself. Reads are lenient about the
 * form of the content but refuse FIFOs, directories and oversized files. The race test forks eight
 * processes that each report their identity down one shared pipe, then checks they all match the
 * stored file.
 */
#include "state_dir.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace vyr {
namespace {

namespace fs = std::filesystem;

// The order is VYR_STATE_DIR as given, then XDG_STATE_HOME plus "vyr", then HOME plus
// ".local/state/vyr". A blank value or invalid UTF-8 is skipped, but a usable value is not
// trimmed. With none of the three set, the result is nullopt.
TEST(StateDir, FirstUsableVariableWins) {
  using Vars = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    Vars vars;
    std::optional<fs::path> want;
  };
  const std::vector<Case> cases = {
      {"VYR_STATE_DIR first", {{"VYR_STATE_DIR", "/s"}, {"XDG_STATE_HOME", "/x"}, {"HOME", "/h"}}, fs::path("/s")},
      {"used untrimmed", {{"VYR_STATE_DIR", " /s "}}, fs::path(" /s ")},
      {"blank VYR_STATE_DIR falls through", {{"VYR_STATE_DIR", "  "}, {"XDG_STATE_HOME", "/x"}}, fs::path("/x/vyr")},
      {"invalid UTF-8 falls through", {{"VYR_STATE_DIR", "/\xff"}, {"HOME", "/h"}}, fs::path("/h/.local/state/vyr")},
      {"HOME last", {{"HOME", "/h"}}, fs::path("/h/.local/state/vyr")},
      {"none", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(state_dir(Environment(c.vars)), c.want) << c.name;
  }
}

// With umask 0, a plain create would leave 0777 directories and the file is forced to 0666 first.
// So 0700 and 0600 can only come from explicit chmods. A missing file and a directory below a
// regular file both throw Error.
TEST(PrivateFiles, ModesAreSetRegardlessOfUmask) {
  test::TempDir dir;
  auto old_mask = ::umask(0);
  auto nested = dir / "a/b/c";
  create_private_dir(nested);
  auto file = dir.write("a/b/c/secret", "x");
  ::chmod(file.c_str(), 0666);
  make_file_private(file);
  ::umask(old_mask);
  EXPECT_EQ(test::permission_bits(nested), 0700u);
  EXPECT_EQ(test::permission_bits(file), 0600u);
  EXPECT_THROW(make_file_private(dir / "missing"), Error);
  EXPECT_THROW(create_private_dir(file / "below-a-file"), Error);
}

// The permission bits with the sticky, set-id ones.
unsigned mode_bits(const fs::path& path) {
  // A failed stat yields 0, which matches no expected mode. The 07777 mask keeps the setuid,
  // setgid and sticky bits along with the permissions.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Only directories the call itself creates get 0700. An existing shared 01777 directory and a 0755
// one keep their modes whether or not the path has a trailing slash. Repeating the call on "new"
// leaves it at 0700.
TEST(PrivateFiles, OnlyADirectoryVyrCreatesIsMadePrivate) {
  test::TempDir dir;
  auto old_mask = ::umask(0);
  fs::create_directories(dir / "shared");
  ::chmod((dir / "shared").c_str(), 01777);
  fs::create_directories(dir / "mine");
  ::chmod((dir / "mine").c_str(), 0755);
  create_private_dir(dir / "shared");
  create_private_dir(dir / "mine/");
  create_private_dir(dir / "new/");
  create_private_dir(dir / "new");
  ::umask(old_mask);
  EXPECT_EQ(mode_bits(dir / "shared"), 01777u);
  EXPECT_EQ(mode_bits(dir / "mine"), 0755u);
  EXPECT_EQ(mode_bits(dir / "new"), 0700u);
}

// make_file_private refuses a symlink instead of changing its target, so the target keeps 0644.
TEST(PrivateFiles, ALinkIsNeverFollowed) {
  test::TempDir dir;
  auto outside = dir.write("outside", "x");
  ::chmod(outside.c_str(), 0644);
  fs::create_symlink(outside, dir / "link");
  EXPECT_THROW(make_file_private(dir / "link"), Error);
  EXPECT_EQ(test::permission_bits(outside), 0644u);
}

// Surrounding whitespace and blank lines are trimmed and letters lowered. Simple 32-digit and
// braced forms come back in hyphenated form. Non-UUID, empty and invalid UTF-8 content give
// nullopt. A missing file also means none, but a directory throws.
TEST(ReadInstallId, NormalisesOrRejectsContent) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::string content;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"upper case with blank lines", "\n  8F14E45F-CEEA-467F-A0E6-2B2B1F0E4C3A  \n\n",
       "8f14e45f-ceea-467f-a0e6-2b2b1f0e4c3a"},
      {"simple form", "8f14e45fceea467fa0e62b2b1f0e4c3a", "8f14e45f-ceea-467f-a0e6-2b2b1f0e4c3a"},
      {"braced", "{8f14e45f-ceea-467f-a0e6-2b2b1f0e4c3a}\n", "8f14e45f-ceea-467f-a0e6-2b2b1f0e4c3a"},
      {"not a UUID", "hello\n", std::nullopt},
      {"empty", "", std::nullopt},
      {"invalid UTF-8", "\xff\xfe", std::nullopt},
  };
  for (const auto& c : cases) {
    // The same file name is rewritten for each case.
    auto file = dir.write("install-id", c.content);
    EXPECT_EQ(read_install_id(file), c.want) << c.name;
  }
  EXPECT_EQ(read_install_id(dir / "missing"), std::nullopt);
  EXPECT_THROW(read_install_id(dir.path()), Error);  // a directory: an I/O error, not "none"
  // A FIFO is never opened to read: that would wait for a writer.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  EXPECT_THROW(read_install_id(dir / "fifo"), Error);
  // Nor is a file read past any size an identity could have.
  EXPECT_EQ(read_install_id(dir.write("huge", "8f14e45f-ceea-467f-a0e6-2b2b1f0e4c3a" + std::string(8192, ' '))),
            std::nullopt);
}

// The existing 01777 directory keeps its mode. The install-id symlink is replaced by a regular
// 0600 file rather than written through, so the link target's content is untouched.
TEST(EnsureInstallId, AnExistingDirectoryKeepsItsModeAndALinkIsReplaced) {
  test::TempDir dir;
  auto state = dir / "state";
  fs::create_directories(state);
  ::chmod(state.c_str(), 01777);
  auto outside = dir.write("outside", "not an identity\n");
  fs::create_symlink(outside, state / "install-id");

  auto id = ensure_install_id(state);
  EXPECT_EQ(mode_bits(state), 01777u);
  EXPECT_EQ(test::read_text(outside), "not an identity\n");
  EXPECT_FALSE(fs::is_symlink(state / "install-id"));
  EXPECT_EQ(test::read_text(state / "install-id"), id + "\n");
  EXPECT_EQ(mode_bits(state / "install-id"), 0600u);
}

// The first call creates the nested directories at 0700 and writes a canonical version-4 UUID plus
// newline at 0600. Later calls return the stored identity. A readable identity in another form is
// normalised in the result but left as written. Unreadable content is replaced by a new identity.
TEST(EnsureInstallId, CreatesKeepsAndRepairsTheFile) {
  test::TempDir dir;
  auto state = dir / "state/vyr";
  auto first = ensure_install_id(state);
  auto parsed = Uuid::parse(first);
  ASSERT_TRUE(parsed) << first;
  EXPECT_EQ(parsed->to_string(), first);
  // In the 8-4-4-4-12 form, index 14 holds the version digit.
  EXPECT_EQ(first[14], '4');  // version 4
  EXPECT_EQ(test::read_text(state / "install-id"), first + "\n");
  EXPECT_EQ(test::permission_bits(state), 0700u);
  EXPECT_EQ(test::permission_bits(state / "install-id"), 0600u);

  EXPECT_EQ(ensure_install_id(state), first);

  // An existing identity in another form is read as it is, and the file is left alone.
  dir.write("state/vyr/install-id", "  8F14E45F-CEEA-467F-A0E6-2B2B1F0E4C3A\n");
  EXPECT_EQ(ensure_install_id(state), "8f14e45f-ceea-467f-a0e6-2b2b1f0e4c3a");
  EXPECT_EQ(test::read_text(state / "install-id"), "  8F14E45F-CEEA-467F-A0E6-2B2B1F0E4C3A\n");

  // A damaged file is replaced by a fresh identity.
  dir.write("state/vyr/install-id", "garbage");
  auto repaired = ensure_install_id(state);
  EXPECT_NE(repaired, first);
  EXPECT_EQ(test::read_text(state / "install-id"), repaired + "\n");

  // Only install-id may remain, so whatever the write path uses as a temporary name must be gone.
  for (const auto& entry : fs::directory_iterator(state)) {
    EXPECT_EQ(entry.path().filename(), "install-id") << "left behind: " << entry.path();
  }
}

// Each child reports its identity, or "error" if the call threw, as one line. The parent checks
// that all eight lines equal the identity finally stored and that no stray files remain.
TEST(EnsureInstallId, ProcessesRacingAgreeOnOneIdentity) {
  test::TempDir dir;
  auto state = dir / "state";
  constexpr int kProcesses = 8;
  int results[2];
  ASSERT_EQ(::pipe(results), 0);
  std::vector<pid_t> pids;
  for (int i = 0; i < kProcesses; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(results[0]);
      std::string id;
      try {
        id = ensure_install_id(state);
      } catch (...) {
        id = "error";
      }
      id += "\n";
      // One write of a line this short to a pipe is atomic under POSIX, so the children's lines
      // cannot interleave. A short write makes the child exit 1, which fails the status check.
      ssize_t wrote = ::write(results[1], id.data(), id.size());
      ::_exit(wrote == static_cast<ssize_t>(id.size()) ? 0 : 1);
    }
    pids.push_back(pid);
  }
  ::close(results[1]);
  // The parent closed its copy of the write end, so once every child has exited, the read loop
  // below reaches end of file.
  for (pid_t pid : pids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string all;
  char buf[512];
  for (ssize_t got; (got = ::read(results[0], buf, sizeof buf)) > 0;) all.append(buf, static_cast<std::size_t>(got));
  ::close(results[0]);

  auto stored = read_install_id(state / "install-id");
  ASSERT_TRUE(stored);
  std::string expected;
  // Every child must have returned the same identity, so the order of the lines does not matter.
  for (int i = 0; i < kProcesses; ++i) expected += *stored + "\n";
  EXPECT_EQ(all, expected);
  for (const auto& entry : fs::directory_iterator(state)) {
    EXPECT_EQ(entry.path().filename(), "install-id") << "left behind: " << entry.path();
  }
}

}  // namespace
}  // namespace vyr
