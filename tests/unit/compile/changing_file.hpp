// A source file that changes while a copy reads it, at a known point: before the copy's reads
// of it (the copy read seam of util/file_io), never by timing.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "util/file_io.hpp"

namespace vyr::test {

class ChangingFile {
 public:
  enum class Change {
    ShrinkOnce,    // cut short before the first read
    GrowOnce,      // a byte appended before the first read
    ShrinkAlways,  // a byte cut off before every read
    GrowAlways,    // a byte appended before every read
  };

  // Changes `path`, as `change` says, while a copy reads it; other files are left alone.
  ChangingFile(const std::filesystem::path& path, Change change) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    target() = {path.native(), st.st_dev, st.st_ino, change};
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
      case Change::ShrinkAlways: return "shrinks at every read";
      case Change::GrowAlways: return "grows at every read";
    }
    return "";
  }
  static bool settles(Change change) { return change == Change::ShrinkOnce || change == Change::GrowOnce; }

  // How often the file was changed.
  int changed() const { return changes().load(); }

 private:
  struct Target {
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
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
    const bool once = t.change == Change::ShrinkOnce || t.change == Change::GrowOnce;
    if (once && changes().load() > 0) return;
    if (t.change == Change::ShrinkOnce) {
      ASSERT_EQ(::truncate(t.path.c_str(), st.st_size / 3), 0);
    } else if (t.change == Change::ShrinkAlways) {
      ASSERT_EQ(::truncate(t.path.c_str(), st.st_size - 1), 0);
    } else {
      ASSERT_EQ(::truncate(t.path.c_str(), st.st_size + 1), 0);  // a zero byte appended
    }
    changes().fetch_add(1);
  }
};

}  // namespace vyr::test
