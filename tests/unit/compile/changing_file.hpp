// A source file that changes while a copy reads it, at a known point: before the copy's reads
// of it (the copy read seam of util/file_io), never by timing.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "util/file_io.hpp"

namespace vyr::test {

class ChangingFile {
 public:
  enum class Change {
    ShrinkOnce,     // cut short before the first read
    GrowOnce,       // a byte appended before the first read, as to a file opened half-written
    RewriteOnce,    // other bytes of the same size before the first read
    TouchAlways,    // a new modification time, the same bytes, before every read
    GrowAlways,     // a byte appended before every read, as to a log being written
    ShrinkAlways,   // a byte cut off before every read
    RewriteAlways,  // other bytes of the same size before every read
  };
  static constexpr std::array<Change, 7> kAll = {Change::ShrinkOnce,  Change::GrowOnce,     Change::RewriteOnce,
                                                 Change::TouchAlways, Change::GrowAlways,   Change::ShrinkAlways,
                                                 Change::RewriteAlways};

  // What a copy of the file must give.
  enum class Outcome {
    AsOpened,  // the bytes the file had when the copy opened it
    AsLeft,    // the bytes the file has once the changes stopped
    Refused,   // no copy: the file kept changing
  };
  static Outcome outcome(Change change) {
    switch (change) {
      case Change::ShrinkOnce:
      case Change::GrowOnce:
      case Change::RewriteOnce: return Outcome::AsLeft;
      case Change::TouchAlways: return Outcome::AsOpened;
      case Change::GrowAlways:
      case Change::ShrinkAlways:
      case Change::RewriteAlways: return Outcome::Refused;
    }
    return Outcome::Refused;
  }

  // Changes `path`, as `change` says, while a copy reads it; other files are left alone. Every
  // change gives the file a modification time of its own, a second later than the one before,
  // so that the change shows in its time also when it keeps its size.
  ChangingFile(const std::filesystem::path& path, Change change) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    target() = {path.native(), st.st_dev, st.st_ino, st.st_mtim, change};
    changes().store(0);
    set_copy_read_hook(&before_read);
  }
  ~ChangingFile() { set_copy_read_hook(nullptr); }
  ChangingFile(const ChangingFile&) = delete;
  ChangingFile& operator=(const ChangingFile&) = delete;

  static const char* name(Change change) {
    switch (change) {
      case Change::ShrinkOnce: return "shrinks once";
      case Change::GrowOnce: return "grows once";
      case Change::RewriteOnce: return "is rewritten once";
      case Change::TouchAlways: return "is touched at every read";
      case Change::GrowAlways: return "grows at every read";
      case Change::ShrinkAlways: return "shrinks at every read";
      case Change::RewriteAlways: return "is rewritten at every read";
    }
    return "";
  }

  // How often the file was changed.
  int changed() const { return changes().load(); }

 private:
  struct Target {
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    timespec mtime{};
    Change change = Change::ShrinkOnce;
  };
  static Target& target() {
    static Target t;
    return t;
  }
  static std::atomic<int>& changes() {
    static std::atomic<int> n{0};
    return n;
  }

  static void before_read(int fd) {
    struct stat st {};
    const auto& t = target();
    if (::fstat(fd, &st) != 0 || st.st_dev != t.dev || st.st_ino != t.ino) return;
    const bool once = t.change == Change::ShrinkOnce || t.change == Change::GrowOnce || t.change == Change::RewriteOnce;
    if (once && changes().load() > 0) return;
    const int n = changes().fetch_add(1) + 1;
    switch (t.change) {
      case Change::ShrinkOnce: ASSERT_EQ(::truncate(t.path.c_str(), st.st_size / 3), 0); break;
      case Change::ShrinkAlways: ASSERT_EQ(::truncate(t.path.c_str(), st.st_size - 1), 0); break;
      case Change::GrowOnce:
      case Change::GrowAlways: ASSERT_EQ(::truncate(t.path.c_str(), st.st_size + 1), 0); break;  // a zero byte
      case Change::RewriteOnce:
      case Change::RewriteAlways: {
        const std::string bytes(static_cast<std::size_t>(st.st_size), static_cast<char>('A' + n % 26));
        int out = ::open(t.path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(out, 0);
        EXPECT_EQ(::pwrite(out, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        ::close(out);
        break;
      }
      case Change::TouchAlways: break;
    }
    const timespec times[2] = {{0, UTIME_OMIT}, {t.mtime.tv_sec + n, t.mtime.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, t.path.c_str(), times, 0), 0);
  }
};

}  // namespace vyr::test
