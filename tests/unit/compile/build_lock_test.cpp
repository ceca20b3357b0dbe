/*
 * Tests lock_build_dir, which creates the build directory and takes an exclusive lock on it. While
 * another holder has the lock, it prints a single waiting note and keeps trying until the lock is
 * freed or the interrupt flag is set. Setting the flag ends the wait with a cancelled error. A
 * file already at the path is left as it is, and a symbolic link on the way to the directory is
 * refused before anything is created.
 */
#include "compile/build_lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <future>
#include <iostream>
#include <sstream>

#include "support/error_text.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"

namespace vyr::compile {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Another compile's hold on the directory (its own open file description, as another process has).
UniqueFd hold_lock(const fs::path& dir) {
  // flock locks belong to an open file description, so this separate open conflicts with
  // lock_build_dir even inside the same process.
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_TRUE(fd);
  EXPECT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0);
  return fd;
}


TEST(BuildDirLock, CreatesTheDirectoryAndWaitsForAnotherHolder) {
  test::TempDir tmp;
  auto dir = tmp / "out/build";
  { auto first = lock_build_dir(dir, tmp / "project", std::cerr); }
  EXPECT_TRUE(fs::is_directory(dir));

  auto other = hold_lock(dir);
  InterruptFlag flag;
  BuildLockSettings settings{5ms, &flag};
  std::ostringstream notes;
  auto waiting = std::async(std::launch::async, [&] { return lock_build_dir(dir, tmp / "project", notes, settings); });
  // While the other hold lasts, the waiter is still blocked after 50 ms.
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  other.reset();
  waiting.get();
  // Releasing the hold lets the waiter finish, and exactly one waiting note was printed.
  EXPECT_EQ(notes.str(), "Waiting for another vyr build in " + dir.string() + " to finish...\n");
}

TEST(BuildDirLock, CtrlCEndsTheWaitAsCancelled) {
  test::TempDir tmp;
  fs::create_directories(tmp / "build");
  auto other = hold_lock(tmp / "build");
  InterruptFlag flag;
  std::ostringstream notes;
  auto waiting = std::async(std::launch::async, [&] {
    try {
      lock_build_dir(tmp / "build", tmp / "project", notes, {5ms, &flag});
    } catch (const Error& e) {
      return e;
    }
    return error_msg("the lock was taken");
  });
  EXPECT_EQ(waiting.wait_for(30ms), std::future_status::timeout);
  // Setting the flag ends the wait; the waiter returns a cancelled error naming the directory.
  flag.set();
  auto error = waiting.get();
  EXPECT_TRUE(is_cancelled(error)) << error.chain_text();
  EXPECT_EQ(error.short_text(), "waiting for the lock on build directory " + (tmp / "build").string());
}

TEST(BuildDirLock, LeavesAFileAtThePathToTheGuard) {
  test::TempDir tmp;
  test::write_text(tmp / "build", "not a directory");
  // The file at the path stays unchanged and the call does not throw.
  lock_build_dir(tmp / "build", tmp / "project", std::cerr);
  EXPECT_EQ(test::read_text(tmp / "build"), "not a directory");
}

TEST(BuildDirLock, CreatesNothingThroughALinkedOutputDirectory) {
  test::TempDir tmp;
  fs::create_directories(tmp / "project");
  fs::create_directories(tmp / "elsewhere");
  // The project's .vyr is a link to elsewhere; the lock must refuse it and create nothing in the
  // target.
  fs::create_directory_symlink(tmp / "elsewhere", tmp / "project/.vyr");
  auto message = test::error_text([&] { lock_build_dir(tmp / "project/.vyr/build", tmp / "project", std::cerr); });
  EXPECT_EQ(message.rfind("refusing to write through the symbolic link", 0), 0u) << message;
  EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));
}

}  // namespace
}  // namespace vyr::compile
