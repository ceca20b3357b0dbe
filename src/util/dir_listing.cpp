#include "util/dir_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace vyr {

namespace fs = std::filesystem;

namespace {

fs::file_type type_from_mode(mode_t mode) {
  if (S_ISREG(mode)) return fs::file_type::regular;
  if (S_ISDIR(mode)) return fs::file_type::directory;
  if (S_ISLNK(mode)) return fs::file_type::symlink;
  if (S_ISFIFO(mode)) return fs::file_type::fifo;
  if (S_ISSOCK(mode)) return fs::file_type::socket;
  if (S_ISBLK(mode)) return fs::file_type::block;
  if (S_ISCHR(mode)) return fs::file_type::character;
  return fs::file_type::unknown;
}

fs::file_type type_from_dirent(unsigned char d_type) {
  switch (d_type) {
    case DT_REG: return fs::file_type::regular;
    case DT_DIR: return fs::file_type::directory;
    case DT_LNK: return fs::file_type::symlink;
    case DT_FIFO: return fs::file_type::fifo;
    case DT_SOCK: return fs::file_type::socket;
    case DT_BLK: return fs::file_type::block;
    case DT_CHR: return fs::file_type::character;
    default: return fs::file_type::none;
  }
}

// Lists an opened directory handle and closes it.
int list_handle(DIR* handle, const std::function<void(const ListedEntry&)>& visit) {
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{handle};
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(handle);
    if (!entry) return errno;
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    ListedEntry listed;
    listed.name = name;
    listed.type = type_from_dirent(entry->d_type);
    if (listed.type == fs::file_type::none) {
      // Some file systems leave the type out of the listing.
      struct stat st {};
      if (::fstatat(::dirfd(handle), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        listed.type = type_from_mode(st.st_mode);
      } else {
        listed.type_error = errno;
      }
    }
    visit(listed);
  }
}

}  // namespace

int list_directory(const std::string& dir, const std::function<void(const ListedEntry&)>& visit) {
  DIR* handle = ::opendir(dir.c_str());
  if (!handle) return errno;
  return list_handle(handle, visit);
}

int list_directory_at(int dir_fd, const std::function<void(const ListedEntry&)>& visit) {
  // A fresh open of "." gives a handle of its own (with its own read position) on exactly the
  // directory `dir_fd` holds, whatever has happened to its path since.
  int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* handle = ::fdopendir(fd);
  if (!handle) {
    int e = errno;
    ::close(fd);
    return e;
  }
  return list_handle(handle, visit);
}

}  // namespace vyr
