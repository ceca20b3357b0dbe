#include "util/file_io.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "util/error.hpp"
#include "util/new_copy_keeps.hpp"
#include "util/pending_files.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"

namespace vyr {

namespace {

enum class ReadEnd { Done, Failed, OverLimit };

// Appends the rest of `fd` to `out`; Failed leaves errno set. Stops with OverLimit as soon as
// `out` would grow past `limit` bytes.
ReadEnd read_all(int fd, std::string& out, std::size_t limit = SIZE_MAX) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadEnd::Failed;
    }
    if (n == 0) return ReadEnd::Done;
    if (static_cast<std::size_t>(n) > limit - std::min(limit, out.size())) return ReadEnd::OverLimit;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// Removes the contents of the open directory `dir_fd`, never following links.
void remove_contents_at(int dir_fd, const std::filesystem::path& shown) {
  int list_fd = ::dup(dir_fd);
  if (list_fd < 0) throw io_error(errno).context(fmt::format("failed to read {}", shown_path(shown)));
  DIR* dir = ::fdopendir(list_fd);
  if (!dir) {
    int e = errno;
    ::close(list_fd);
    throw io_error(e).context(fmt::format("failed to read {}", shown_path(shown)));
  }
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{dir};
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) throw io_error(errno).context(fmt::format("failed to read {}", shown_path(shown)));
      break;
    }
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    auto child_shown = shown / std::string(name);
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      throw io_error(errno).context(fmt::format("failed to inspect {}", shown_path(child_shown)));
    }
    if (S_ISDIR(st.st_mode)) {
      int child_fd = ::openat(dir_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child_fd < 0) throw io_error(errno).context(fmt::format("failed to read {}", shown_path(child_shown)));
      {
        UniqueFd guard(child_fd);
        remove_contents_at(child_fd, child_shown);
      }
      if (::unlinkat(dir_fd, entry->d_name, AT_REMOVEDIR) != 0 && errno != ENOENT) {
        throw io_error(errno).context(fmt::format("failed to remove {}", shown_path(child_shown)));
      }
    } else if (::unlinkat(dir_fd, entry->d_name, 0) != 0 && errno != ENOENT) {
      throw io_error(errno).context(fmt::format("failed to remove {}", shown_path(child_shown)));
    }
  }
}

}  // namespace

std::string shown_path(const std::filesystem::path& path) { return escape_control_chars(path.native()); }

bool is_regular_file_no_follow(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_regular_file_following(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

std::string read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw io_error(errno);
  UniqueFd guard(fd);
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) out.reserve(static_cast<std::size_t>(st.st_size));
  if (read_all(fd, out) == ReadEnd::Failed) throw io_error(errno);
  return out;
}

std::string read_file_prefix(const std::filesystem::path& path, std::size_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) throw io_error(errno);
  UniqueFd guard(fd);
  return read_fd_prefix(fd, max_bytes);
}

std::string read_fd_prefix(int fd, std::size_t max_bytes) {
  std::string out;
  char buf[65536];
  while (out.size() < max_bytes) {
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, max_bytes - out.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw io_error(errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::optional<std::string> try_read_file(const std::filesystem::path& path) {
  try {
    return read_file(path);
  } catch (const Error&) {
    return std::nullopt;
  }
}

RegularFileRead read_regular_file(const std::filesystem::path& path, std::size_t max_bytes) {
  RegularFileRead result;
  struct stat st {};
  // A look first, so that no device is opened at all; the check on the open file below is the
  // one that counts, should the path change in between.
  if (::stat(path.c_str(), &st) != 0) throw io_error(errno);
  if (!S_ISREG(st.st_mode)) {
    result.status = RegularFileRead::Status::NotRegular;
    return result;
  }
  // Non-blocking, so that a FIFO put in the file's place cannot hold the open, and a file of
  // /proc that waits for data (kmsg) fails its read instead of waiting.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw io_error(errno);
  UniqueFd guard(fd);
  if (::fstat(fd, &st) != 0) throw io_error(errno);
  if (!S_ISREG(st.st_mode)) {
    result.status = RegularFileRead::Status::NotRegular;
    return result;
  }
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    result.status = RegularFileRead::Status::TooLarge;
    return result;
  }
  result.bytes.reserve(static_cast<std::size_t>(st.st_size));
  // A file that grows while it is read, or reports no size as /proc does, stops at the limit.
  switch (read_all(fd, result.bytes, max_bytes)) {
    case ReadEnd::Failed: throw io_error(errno);
    case ReadEnd::OverLimit:
      result.status = RegularFileRead::Status::TooLarge;
      result.bytes.clear();
      break;
    case ReadEnd::Done: break;
  }
  return result;
}

namespace {

std::atomic<CopyReadHook> g_copy_read_hook{nullptr};

}  // namespace

FileStamp file_stamp(const struct ::stat& st) {
  return {static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
          static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
}

namespace {

// 0 when `fd` still has `stamp`. When its time alone moved, reads its bytes again, in pieces,
// and gives each to `same` with its offset: `same` returns 0 when the piece is as copied, else
// kFileChanged or an errno, which end the comparison. kFileChanged when its size moved, or when
// it ends sooner on the second read; the errno of a failed look or read.
template <class Same>
int confirm_with(int fd, const FileStamp& stamp, Same&& same) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  const FileStamp now = file_stamp(st);
  if (now == stamp) return 0;
  // Grown or shrunk: copied again. A file that grew may be one caught while it is rewritten in
  // place, whose first bytes are the start of the new text: kept, they would be a cut-short copy.
  if (now.size != stamp.size) return kFileChanged;
  char buffer[32768];
  std::uint64_t offset = 0;
  while (offset < stamp.size) {
    before_copy_read(fd);
    ssize_t n = ::pread(fd, buffer,
                        static_cast<std::size_t>(std::min<std::uint64_t>(stamp.size - offset, sizeof buffer)),
                        static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return kFileChanged;  // it got shorter
    if (int e = same(offset, std::string_view(buffer, static_cast<std::size_t>(n)))) return e;
    offset += static_cast<std::uint64_t>(n);
  }
  return 0;
}

}  // namespace

int confirm_copied(int fd, const FileStamp& stamp, std::string_view copied) {
  return confirm_with(fd, stamp, [&](std::uint64_t offset, std::string_view piece) {
    return copied.substr(static_cast<std::size_t>(offset), piece.size()) == piece ? 0 : kFileChanged;
  });
}

int confirm_copied(int fd, const FileStamp& stamp, int copy_fd) {
  std::string copied;
  return confirm_with(fd, stamp, [&](std::uint64_t offset, std::string_view piece) {
    copied.resize(piece.size());
    std::size_t have = 0;
    while (have < copied.size()) {
      ssize_t n = ::pread(copy_fd, copied.data() + have, copied.size() - have, static_cast<off_t>(offset + have));
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (n == 0) return kFileChanged;  // the copy is shorter: made again
      have += static_cast<std::size_t>(n);
    }
    return copied == piece ? 0 : kFileChanged;
  });
}

int read_unchanged(int fd, const FileStamp& stamp, std::string& out) {
  out.resize(static_cast<std::size_t>(stamp.size));
  std::size_t have = 0;
  while (have < out.size()) {
    before_copy_read(fd);
    ssize_t n = ::pread(fd, out.data() + have, out.size() - have, static_cast<off_t>(have));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return kFileChanged;  // it got shorter meanwhile
    have += static_cast<std::size_t>(n);
  }
  return confirm_copied(fd, stamp, out);
}

void set_copy_read_hook(CopyReadHook hook) { g_copy_read_hook.store(hook); }

void before_copy_read(int fd) {
  if (auto hook = g_copy_read_hook.load(std::memory_order_relaxed)) hook(fd);
}

std::pair<std::string, unsigned> read_file_and_mode(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw io_error(errno);
  UniqueFd guard(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw io_error(errno);
  std::string out;
  if (S_ISREG(st.st_mode)) out.reserve(static_cast<std::size_t>(st.st_size));
  if (read_all(fd, out) == ReadEnd::Failed) throw io_error(errno);
  return {std::move(out), static_cast<unsigned>(st.st_mode & 07777)};
}

ExistingFile inspect_existing_file(const std::filesystem::path& path, std::string_view bytes) {
  ExistingFile result;
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return result;
  UniqueFd guard(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return result;
  if (S_ISDIR(st.st_mode)) {
    result.kind = ExistingFile::Kind::Directory;
    return result;
  }
  if (!S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) != bytes.size()) return result;
  std::string current;
  current.reserve(bytes.size());
  if (read_all(fd, current) != ReadEnd::Done || current != bytes) return result;
  result.kind = ExistingFile::Kind::SameContent;
  result.mode = static_cast<unsigned>(st.st_mode & 07777);
  return result;
}

bool regular_file_has_content(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  UniqueFd guard(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<std::size_t>(st.st_size) != bytes.size()) return false;
  std::string current;
  current.reserve(bytes.size());
  if (read_all(fd, current) != ReadEnd::Done) return false;
  return current == bytes;
}

namespace {

// The name of a file's access ACL among its extended attributes.
constexpr const char* kAccessAcl = "system.posix_acl_access";

// What a new file takes over, before it is renamed into place, from the file it replaces.
struct Kept {
  // Exact permission bits (no file-creation mask).
  std::optional<unsigned> mode;
  // Owner and group.
  std::optional<std::pair<uid_t, gid_t>> owner;
  // The access ACL as the extended attribute holds it; "" for a file without one.
  std::optional<std::string> acl;
};

// Gives the open file `fd` the owner and group `uid`/`gid`; 0 or an errno.
int give_owner(int fd, uid_t uid, gid_t gid) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  if (st.st_uid == uid && st.st_gid == gid) return 0;
  const uid_t new_uid = st.st_uid == uid ? static_cast<uid_t>(-1) : uid;
  const gid_t new_gid = st.st_gid == gid ? static_cast<gid_t>(-1) : gid;
  return ::fchown(fd, new_uid, new_gid) == 0 ? 0 : errno;
}

// The access ACL of the open file `fd` into `acl` ("" when it has none, or its file system holds
// none); 0 or an errno.
int read_access_acl(int fd, std::string& acl) {
  acl.clear();
  for (int tries = 0; tries < 4; ++tries) {
    ssize_t n = ::fgetxattr(fd, kAccessAcl, nullptr, 0);
    if (n > 0) {
      acl.resize(static_cast<std::size_t>(n));
      n = ::fgetxattr(fd, kAccessAcl, acl.data(), acl.size());
    }
    if (n >= 0) {
      acl.resize(static_cast<std::size_t>(n));
      return 0;
    }
    acl.clear();
    if (errno == ENODATA || errno == ENOTSUP) return 0;
    if (errno != ERANGE) return errno;  // ERANGE: it grew between the two calls
  }
  return ERANGE;
}

// Gives the open file `fd` the access ACL `acl`, or none for "", as the file that it replaces had
// it; 0 or an errno. The new file may have one it got from its directory's default ACL, which the
// file it replaces did not have.
int give_access_acl(int fd, const std::string& acl) {
  if (acl.empty()) {
    if (::fremovexattr(fd, kAccessAcl) == 0 || errno == ENODATA || errno == ENOTSUP) return 0;
    return errno;
  }
  return ::fsetxattr(fd, kAccessAcl, acl.data(), acl.size(), 0) == 0 ? 0 : errno;
}

// Why the new file could not be given what the file it replaces has, where the system refuses it
// although the checks before the write (why_a_new_copy_cannot_keep) found nothing: in a user
// namespace, an id that cannot be set there (EINVAL); a file system that keeps no owners of its
// own (vfat, some network and FUSE file systems: EPERM).
constexpr const char* kOwnerRefused =
    "its owner or group could not be given to a new copy here, so a new copy could not keep it";
constexpr const char* kAclRefused = "its access ACL could not be given to a new copy here, so a new copy could not keep it";
constexpr const char* kModeRefused = "its mode could not be given to a new copy here, so a new copy could not keep it";

// Writes `bytes` into a new temporary file named after `temp_base` (pending_file_name; created
// with `mode`, under the file-creation mask), gives it what `kept` holds and renames it over
// `name`; all names are in the directory open as `dir_fd` (AT_FDCWD: they are paths). The
// temporary file is a pending file, so that a signal that ends the process between its creation
// and the rename does not leave it behind.
void replace_with(int dir_fd, const std::string& name, std::string_view temp_base, std::string_view bytes,
                  unsigned mode, const Kept& kept) {
  std::string temp;
  int fd = create_pending_file_named_after(dir_fd, temp_base, O_WRONLY, mode, temp);
  if (fd == -EEXIST) throw io_error(EEXIST).context("every temporary file name tried was taken");
  if (fd < 0) throw io_error(-fd);
  int e = write_all(fd, bytes);
  const char* not_kept = nullptr;
  // Only a rewrite of a user's file keeps an owner; a refusal there leaves that file as it is.
  auto keep = [&](int failed, const char* why) {
    if (kept.owner && (failed == EINVAL || failed == EPERM)) not_kept = why;
    return failed;
  };
  // The owner first: a change of owner may clear set-id bits that the mode then restores. The
  // ACL before the mode: setting one sets the mode's bits from it (and may clear set-group-id),
  // and the mode set after it rewrites only the entries that mirror those bits, to the same.
  if (e == 0 && kept.owner) e = keep(give_owner(fd, kept.owner->first, kept.owner->second), kOwnerRefused);
  if (e == 0 && kept.acl) e = keep(give_access_acl(fd, *kept.acl), kAclRefused);
  if (e == 0 && kept.mode && ::fchmod(fd, static_cast<mode_t>(*kept.mode)) != 0) e = keep(errno, kModeRefused);
  if (::close(fd) != 0 && e == 0) e = errno;
  if (e == 0) e = publish_pending_file(dir_fd, temp, name);
  if (e != 0) {
    discard_pending_file(dir_fd, temp);
    if (not_kept) throw io_error(IoKind::LeftAsItIs, not_kept);
    throw io_error(e);
  }
}

// What rewrite_file finds of the file it replaces.
struct ReplacedFile {
  // A regular file, which the process may write; else none, a link or something else, which a
  // new file replaces.
  bool regular = false;
  struct stat st {};
  // Its access ACL, as the extended attribute holds it ("" for none).
  std::string acl;
  // Why a new copy could not keep its owner, group, ACL or mode.
  std::optional<std::string> not_kept;
};

// Throws an io_error (no context phrase) for a file that cannot be inspected, or that the process
// may not write: the rename needs only the directory's permission, so the file's own is checked
// here.
ReplacedFile inspect_replaced_file(int dir_fd, const std::string& name) {
  ReplacedFile old;
  if (::fstatat(dir_fd, name.c_str(), &old.st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) throw io_error(errno);
    return old;
  }
  if (!S_ISREG(old.st.st_mode)) return old;
  // Opened for its ACL only once it is seen to be a regular file (opening a device may act on
  // it), never as a link; what the new file keeps is what the open file shows.
  UniqueFd file(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) {
    if (errno != ENOENT && errno != ELOOP) throw io_error(errno);
    return old;  // gone, or a link now
  }
  if (::fstat(file.get(), &old.st) != 0) throw io_error(errno);
  if (!S_ISREG(old.st.st_mode)) return old;
  if (::faccessat(dir_fd, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) throw io_error(errno);
  if (int e = read_access_acl(file.get(), old.acl)) throw io_error(e);
  struct stat dir {};
  if (::fstatat(dir_fd, ".", &dir, 0) != 0) throw io_error(errno);
  old.regular = true;
  old.not_kept = why_a_new_copy_cannot_keep(dir, old.st, old.acl);
  return old;
}

}  // namespace

void write_file_replacing(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  replace_with(AT_FDCWD, path.native(), path.native(), bytes, mode, {});
}

void write_file_replacing_with_mode(const std::filesystem::path& path, std::string_view bytes, unsigned exact_mode) {
  replace_with(AT_FDCWD, path.native(), path.native(), bytes, 0600, {exact_mode, std::nullopt, std::nullopt});
}

void replace_file_at(int dir_fd, const std::string& name, std::string_view temp_base, std::string_view bytes,
                     unsigned mode) {
  replace_with(dir_fd, name, temp_base, bytes, mode, {});
}

void rewrite_file(int dir_fd, const std::string& name, std::string_view temp_base, std::string_view bytes,
                  unsigned new_file_mode) {
  ReplacedFile old = inspect_replaced_file(dir_fd, name);
  if (!old.regular) {
    replace_with(dir_fd, name, temp_base, bytes, new_file_mode, {});
    return;
  }
  // Never written in place instead: a kill, a crash or a second writer would leave it torn.
  if (old.not_kept) throw io_error(IoKind::LeftAsItIs, std::move(*old.not_kept));
  replace_with(dir_fd, name, temp_base, bytes, 0600,
               {static_cast<unsigned>(old.st.st_mode & 07777), std::pair{old.st.st_uid, old.st.st_gid},
                std::move(old.acl)});
}

std::optional<std::string> rewrite_refusal(int dir_fd, const std::string& name) {
  try {
    return inspect_replaced_file(dir_fd, name).not_kept;
  } catch (const Error&) {
    return std::nullopt;  // refused, in its own words, by the write
  }
}

void remove_tree_no_follow(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    throw io_error(errno).context(fmt::format("failed to inspect {}", shown_path(path)));
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      throw io_error(errno).context(fmt::format("failed to remove {}", shown_path(path)));
    }
    return;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw io_error(errno).context(fmt::format("failed to read {}", shown_path(path)));
  {
    UniqueFd guard(fd);
    remove_contents_at(fd, path);
  }
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) {
    throw io_error(errno).context(fmt::format("failed to remove {}", shown_path(path)));
  }
}

}  // namespace vyr
