#include "compile/build_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <functional>

#include <fmt/format.h>

#include "util/directory_chain.hpp"
#include "util/error.hpp"
#include "util/file_io.hpp"
#include "util/pending_files.hpp"
#include "util/utf8.hpp"

namespace vyr::compile {

namespace fs = std::filesystem;

namespace {

// What a full compile removes before it writes: copies and manifests whose freshness the
// final prune cannot judge, and the package managers' and dev loop's state (kept by name in
// incremental compiles). Everything else that the compile does not write again is pruned at its
// end. The npm lock file and its input record stay: the lock step checks them itself and runs
// npm again only when the input changed.
// tessarine.json, the mark of a finished build, goes first: a compile that fails on the way must
// not leave it beside a partial build (the compile writes it last).
constexpr std::array<std::string_view, 12> kResetOnFullCompile = {
    "tessarine.json", "__runtime__", "__local__", "package.json", "pyproject.toml", "uv.lock", "README.md",
    ".venv", ".env", ".env.local", ".tessarine_api", ".vyr-deps-stamp"};

bool written_by_vyr(const fs::path& build_dir) {
  std::error_code ec;
  if (fs::symlink_status(build_dir / kBuildStampName, ec).type() != fs::file_type::not_found && !ec) return true;
  // Directories built before the stamp existed: a tessarine.json and some "_vyr_" module.
  if (!fs::is_regular_file(build_dir / "tessarine.json", ec)) return false;
  for (const auto& entry : read_build_dir(build_dir)) {
    if (entry.path().filename().string().starts_with("_vyr_")) return true;
  }
  return false;
}

// What a full compile keeps, but only as real directories: a link there would send the package
// install and the emit site out of the build directory, so the link goes (never followed).
constexpr std::array<std::string_view, 2> kKeptOnFullCompile = {"node_modules", ".vyr-emit-site"};

void reset_tool_state(const fs::path& build_dir) {
  auto remove = [&](const fs::path& entry) {
    try {
      remove_tree_no_follow(entry);
    } catch (Error& e) {
      throw std::move(e).context(fmt::format("failed to clean build directory {}", shown_path(entry)));
    }
  };
  for (auto name : kResetOnFullCompile) remove(build_dir / name);
  for (auto name : kKeptOnFullCompile) {
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(build_dir / name, ec))) remove(build_dir / name);
  }
}

// Creates `dir` as a real directory: a file or a symbolic link in its place is removed first.
void make_real_directory(const fs::path& dir, bool expect_missing) {
  auto failed = [&] { return io_error(errno).context(fmt::format("failed to create {}", shown_path(dir))); };
  if (expect_missing) {
    if (::mkdir(dir.c_str(), 0777) == 0) return;
    if (errno != EEXIST) throw failed();
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    remove_tree_no_follow(dir);
  } else if (errno != ENOENT) {
    throw failed();
  }
  if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) throw failed();
}

// The umask, read from /proc without setting it (setting it, even back at once, would race with
// threads creating files); none when it cannot be read.
std::optional<unsigned> process_umask() {
  static const std::optional<unsigned> mask = []() -> std::optional<unsigned> {
    auto status = try_read_file("/proc/self/status");
    if (!status) return std::nullopt;
    auto at = status->find("\nUmask:");
    if (at == std::string::npos) return std::nullopt;
    auto begin = status->find_first_not_of(" \t", at + 7);
    if (begin == std::string::npos) return std::nullopt;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(status->data() + begin, status->data() + status->size(), value, 8);
    if (ec != std::errc() || end == status->data() + begin) return std::nullopt;
    return value & 0777;
  }();
  return mask;
}

constexpr const char* kDefaultAclName = "system.posix_acl_default";

// Whether a look for a default ACL (its result) leaves one possible: found, or not told.
bool may_have_default_acl(ssize_t looked) { return looked >= 0 || (errno != ENODATA && errno != ENOTSUP); }

// Whether new files in `dir` may get their mode from a default ACL rather than the umask (also
// when that cannot be told).
bool has_default_acl(const fs::path& dir) {
  return may_have_default_acl(::getxattr(dir.c_str(), kDefaultAclName, nullptr, 0));
}

// A source that changed while it was copied; copy_unchanged copies it again, so that the error
// is shown only once every attempt found the file changing.
class SourceChanged : public MessageCause {
 public:
  explicit SourceChanged(std::string path)
      : MessageCause(fmt::format("{} kept changing while vyr copied it", shown_path(path))), m_path(std::move(path)) {}
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

Error source_changed_error(const std::string& path) { return Error(std::make_shared<SourceChanged>(path)); }

bool is_source_changed(const Error& e) { return e.find<SourceChanged>() != nullptr; }

// Reads the regular file `fd` from its start to its end into `out`, `size` being its size when
// it was looked at; 0 or the errno. A read that asked for more than that size and stopped at it
// found the end, so the usual final empty read is spared.
int read_whole(int fd, std::uint64_t size, std::string& out) {
  out.resize(static_cast<std::size_t>(size) + 1);
  std::size_t have = 0;
  for (;;) {
    if (have == out.size()) out.resize(out.size() * 2);
    const std::size_t asked = out.size() - have;
    ssize_t n = ::pread(fd, out.data() + have, asked, static_cast<off_t>(have));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
    if (static_cast<std::size_t>(n) < asked && have == size) break;
  }
  out.resize(have);
  return 0;
}

// What a new file gets: `bytes`, or else the bytes of `source` (opened from `source_path`), and
// the permission bits `mode`.
struct NewFileContent {
  std::optional<std::string_view> bytes;
  const SourceFile* source;
  const std::string& source_path;
  unsigned mode;
  const OutputPolicy& policy;
};

// Copies the source's bytes into `fd` in the kernel, falling back to reads and writes where the
// file systems do not allow that; 0, the errno, or kFileChanged when the source did not keep
// the size and time it had when it was opened.
int copy_source_bytes(const SourceFile& source, int fd) {
  off_t offset = 0;
  std::uint64_t left = source.stamp.size;
  while (left > 0) {
    before_copy_read(source.fd.get());
    ssize_t n = ::copy_file_range(source.fd.get(), &offset, fd, nullptr, static_cast<std::size_t>(left), 0);
    if (n > 0) {
      left -= static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) return kFileChanged;  // the source got shorter meanwhile
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF) return errno;
    break;
  }
  char buffer[65536];
  while (left > 0) {
    before_copy_read(source.fd.get());
    ssize_t n = ::pread(source.fd.get(), buffer, static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof buffer)),
                        offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return kFileChanged;
    if (int e = write_all(fd, std::string_view(buffer, static_cast<std::size_t>(n)))) return e;
    offset += n;
    left -= static_cast<std::uint64_t>(n);
  }
  // All of its size copied: it must not have grown or been rewritten meanwhile either.
  return confirm_copied(source.fd.get(), source.stamp, fd);
}

// The error of a failed fill_new_file.
Error fill_error(int e, const NewFileContent& content) {
  return e == kFileChanged ? source_changed_error(content.source_path) : io_error(e);
}

// Fills a file just created and closes it; 0 or the errno (the caller removes the file).
int fill_new_file(UniqueFd fd, const NewFileContent& content) {
  int e = content.bytes ? write_all(fd.get(), *content.bytes) : copy_source_bytes(*content.source, fd.get());
  // Created with the mode, which the umask alone trims when it is known: set it only when the
  // umask took bits away (or the special bits, which creation may not keep).
  const auto& umask = content.policy.umask;
  const bool exact = umask && (content.mode & 07000) == 0 && (content.mode & ~*umask) == content.mode;
  if (e == 0 && !exact && ::fchmod(fd.get(), content.mode) != 0) e = errno;
  if (::close(fd.release()) != 0 && e == 0) e = errno;
  return e;
}

// Whether a failed creation means that a directory on the way is missing.
bool is_missing_parent(const Error& e) {
  auto* io = e.find<IoError>();
  return io && (io->kind() == IoKind::NotFound || io->errno_value() == ENOTDIR);
}

// Runs `write` for the file `path`, and once more after making its missing parent directories
// when it failed for want of them (looked for only then, which saves a look-up per file in the
// common case). Throws "failed to create {}" or "failed to write {}".
void write_making_parents(const fs::path& path, const std::function<void()>& write) {
  try {
    try {
      write();
    } catch (const Error& e) {
      if (!is_missing_parent(e)) throw;
      create_dirs(path.parent_path());
      write();
    }
  } catch (Error& e) {
    if (e.short_text().starts_with("failed to create ") || is_source_changed(e)) throw;
    throw std::move(e).context(fmt::format("failed to write {}", shown_path(path)));
  }
}

// Readable too: a copy whose source's stamp moved is read back to be compared (confirm_copied).
constexpr int kCreateFlags = O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;

// Creates `name` in `dir_fd` (nothing may be there: a link is not followed) and fills it. False
// when something is there; throws the errno of any other failure, leaving nothing behind.
bool create_in_place(int dir_fd, const char* name, const NewFileContent& content) {
  int fd = ::openat(dir_fd, name, kCreateFlags, static_cast<mode_t>(content.mode & 0777));
  if (fd < 0) {
    if (errno == EEXIST) return false;
    throw io_error(errno);
  }
  if (int e = fill_new_file(UniqueFd(fd), content)) {
    ::unlinkat(dir_fd, name, 0);
    throw fill_error(e, content);
  }
  return true;
}

// Writes a temporary file beside `path` and renames it over `path` (a link there is replaced,
// its target untouched). Throws the errno of a failure, leaving nothing behind, also when a
// signal ends the process in between (a pending file).
void replace_through_temporary(const std::string& path, const NewFileContent& content) {
  std::string temp;
  int fd = create_pending_file_named_after(AT_FDCWD, path, kCreateFlags, content.mode & 0777, temp);
  if (fd < 0) throw io_error(-fd);
  int e = fill_new_file(UniqueFd(fd), content);
  if (e == 0) e = publish_pending_file(temp, path);
  if (e != 0) {
    discard_pending_file(temp);
    throw fill_error(e, content);
  }
}

}  // namespace

void refuse_links_to_build_dir(const fs::path& build_dir, const fs::path& project_root) {
  std::error_code ec;
  auto target = fs::absolute(build_dir, ec).lexically_normal();
  if (ec) return;  // the guard below reports a path that cannot be resolved
  if (target.filename().empty()) target = target.parent_path();  // "out/" would follow a link
  auto below = target.lexically_relative(project_root);
  if (!below.empty() && *below.begin() != ".." && below != ".") {
    make_directory_chain(project_root, below.parent_path());
  }
  refuse_symlink(target);
}

fs::path make_project_output_dir(const fs::path& project_root, const fs::path& relative) {
  auto inside = fs::path(kOutputDirName) / relative;
  make_directory_chain(project_root, inside);
  return project_root / inside;
}

OutputPolicy prepare_build_dir(const fs::path& build_dir, const fs::path& project_root, BuildKind kind) {
  refuse_links_to_build_dir(build_dir, project_root);
  std::error_code ec;
  auto status = fs::status(build_dir, ec);
  bool exists = status.type() != fs::file_type::not_found;
  OutputPolicy policy;
  policy.create_in_place = kind == BuildKind::Full;
  policy.expect_missing = !exists;
  if (exists) {
    if (status.type() != fs::file_type::directory) {
      throw error_msg(fmt::format("build output path {} exists and is not a directory", shown_path(build_dir)));
    }
    auto canonical_build = fs::canonical(build_dir, ec);
    if (ec) throw io_error(ec.value()).context(fmt::format("failed to resolve {}", shown_path(build_dir)));
    auto canonical_root = fs::canonical(project_root, ec);
    if (ec) throw io_error(ec.value()).context(fmt::format("failed to resolve {}", shown_path(project_root)));
    if (canonical_build == canonical_root) {
      throw error_msg(fmt::format(
          "refusing to build into the project directory {}: the build directory is emptied first, which would "
          "delete the project. Pass --out a separate directory.",
          shown_path(build_dir)));
    }
    if (path_is_within(canonical_root, canonical_build)) {
      throw error_msg(fmt::format(
          "refusing to build into {}: it contains the project at {}, and the build directory is emptied first. "
          "Pass --out a separate directory.",
          shown_path(build_dir), shown_path(project_root)));
    }
    auto entries = read_build_dir(build_dir);
    policy.expect_missing = entries.empty();
    if (!entries.empty()) {
      if (!written_by_vyr(build_dir)) {
        throw error_msg(fmt::format(
            "refusing to clean build directory {}: it is not empty and was not written by `vyr`. Point --out at "
            "an empty or previously built directory, or remove this one yourself.",
            shown_path(build_dir)));
      }
    }
    if (kind == BuildKind::Full) reset_tool_state(build_dir);
  }
  fs::create_directories(build_dir, ec);
  if (ec) throw io_error(ec.value()).context(fmt::format("failed to create build directory {}", shown_path(build_dir)));
  try {
    write_file_replacing(build_dir / kBuildStampName, kBuildStampText);
  } catch (Error& e) {
    throw std::move(e).context(fmt::format("failed to stamp build directory {}", shown_path(build_dir)));
  }
  if (!has_default_acl(build_dir)) policy.umask = process_umask();
  return policy;
}

OutputPolicy policy_for_directory(const OutputPolicy& policy, int dir_fd) {
  OutputPolicy own = policy;
  if (own.umask && (dir_fd < 0 || may_have_default_acl(::fgetxattr(dir_fd, kDefaultAclName, nullptr, 0)))) {
    own.umask.reset();
  }
  return own;
}

void make_destination_dirs(const fs::path& build_dir, const fs::path& relative, DirectoryCache* verified,
                           bool expect_missing) {
  const std::string& text = relative.native();
  const auto slash = text.rfind('/');
  if (slash == std::string::npos) return;
  // A directory already made ready needs no look-up (the common case in a large tree).
  if (verified && verified->count(text.substr(0, slash))) return;
  auto current = build_dir;
  fs::path walked;
  for (const auto& part : relative.parent_path()) {
    current /= part;
    walked /= part;
    if (verified && verified->count(walked.native())) continue;
    make_real_directory(current, expect_missing);
    if (verified) verified->insert(walked.native());
  }
}

fs::path prepare_destination(const fs::path& build_dir, const fs::path& relative, DirectoryCache* verified,
                             bool expect_missing) {
  make_destination_dirs(build_dir, relative, verified, expect_missing);
  return build_dir / relative;
}

SourceFile open_source_file(const std::string& path, FinalLink link) {
  return open_source_file_at(AT_FDCWD, path.c_str(), path, link);
}

namespace {

// Takes the size, time and mode of the open source; throws "failed to read {}".
void look_at_source(SourceFile& source, const std::string& path) {
  auto failed = [&](Error e) { return std::move(e).context(fmt::format("failed to read {}", shown_path(path))); };
  struct stat st {};
  if (::fstat(source.fd.get(), &st) != 0) throw failed(io_error(errno));
  if (!S_ISREG(st.st_mode)) throw failed(error_msg("not a regular file"));
  source.stamp = file_stamp(st);
  source.mode = static_cast<unsigned>(st.st_mode & 07777);
}

}  // namespace

SourceFile open_source_file_at(int dir_fd, const char* name, const std::string& path, FinalLink link) {
  // Non-blocking, so that a FIFO put in the file's place cannot hold the open.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (link == FinalLink::Followed ? 0 : O_NOFOLLOW);
  int fd = ::openat(dir_fd, name, flags);
  if (fd < 0) throw io_error(errno).context(fmt::format("failed to read {}", shown_path(path)));
  SourceFile source;
  source.fd.reset(fd);
  look_at_source(source, path);
  return source;
}

std::string read_source_file(const SourceFile& source, const std::string& path) {
  std::string bytes;
  if (int e = read_unchanged(source.fd.get(), source.stamp, bytes)) {
    if (e == kFileChanged) throw source_changed_error(path);
    throw io_error(e).context(fmt::format("failed to read {}", shown_path(path)));
  }
  return bytes;
}

void copy_unchanged(SourceFile& source, const std::string& path, const std::function<void()>& copy) {
  for (int attempt = 1;; ++attempt) {
    try {
      copy();
      return;
    } catch (const Error& e) {
      // Only this source is copied again: a file that `copy` reads besides it (a text module)
      // had its own attempts.
      auto* changed = e.find<SourceChanged>();
      if (!changed || changed->path() != path || attempt >= kCopyAttempts) throw;
    }
    // The file as it is now: the next attempt copies that state.
    look_at_source(source, path);
  }
}

std::string read_source_unchanged(SourceFile& source, const std::string& path) {
  std::string bytes;
  copy_unchanged(source, path, [&] { bytes = read_source_file(source, path); });
  return bytes;
}

bool place_file(const std::string& destination, std::optional<std::string_view> bytes, const SourceFile* source,
                const std::string& source_path, unsigned mode, const OutputPolicy& policy) {
  return place_file_at(AT_FDCWD, destination.c_str(), destination, bytes, source, source_path, mode, policy);
}

bool place_file_at(int dir_fd, const char* name, const std::string& destination,
                   std::optional<std::string_view> bytes, const SourceFile* source, const std::string& source_path,
                   unsigned mode, const OutputPolicy& policy) {
  auto failed_write = [&](Error e) {
    return std::move(e).context(fmt::format("failed to write {}", shown_path(destination)));
  };
  NewFileContent content{bytes, source, source_path, mode, policy};
  if (policy.create_in_place && policy.expect_missing) {
    try {
      if (create_in_place(dir_fd, name, content)) return true;
    } catch (Error& e) {
      if (is_source_changed(e)) throw;
      // A missing parent is made below.
      if (!is_missing_parent(e)) throw failed_write(std::move(e));
    }
  }

  // What is there now, without following a link: a FIFO or a device is replaced, never read.
  UniqueFd existing(::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  const bool missing = !existing && errno == ENOENT;
  struct stat st {};
  if (existing && ::fstat(existing.get(), &st) != 0) existing.reset();
  const std::uint64_t size = bytes ? bytes->size() : source->stamp.size;
  std::string source_bytes;
  if (existing && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == size) {
    // Equal sizes: the bytes decide. The source's are needed for the write too, should they differ.
    if (!bytes) {
      source_bytes = read_source_file(*source, source_path);
      content.bytes = source_bytes;
    }
    std::string current;
    if (read_whole(existing.get(), size, current) == 0 && current == *content.bytes) {
      if (static_cast<unsigned>(st.st_mode & 07777) != mode && ::fchmod(existing.get(), mode) != 0) {
        throw io_error(errno).context(fmt::format("failed to set permissions on {}", shown_path(destination)));
      }
      return false;
    }
  }
  const bool directory = existing && S_ISDIR(st.st_mode);
  existing.reset();
  if (directory) remove_tree_no_follow(destination);
  write_making_parents(destination, [&] {
    if ((missing || directory) && policy.create_in_place && create_in_place(AT_FDCWD, destination.c_str(), content)) {
      return;
    }
    replace_through_temporary(destination, content);
  });
  return true;
}

void create_dirs(const fs::path& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw io_error(ec.value()).context(fmt::format("failed to create {}", shown_path(dir)));
}

void replace_file(const fs::path& path, std::string_view bytes, std::optional<unsigned> mode) {
  write_making_parents(path, [&] {
    if (mode) {
      write_file_replacing_with_mode(path, bytes, *mode);
    } else {
      write_file_replacing(path, bytes);
    }
  });
}

bool write_if_changed(const fs::path& path, std::string_view bytes) {
  auto existing = inspect_existing_file(path, bytes);
  if (existing.kind == ExistingFile::Kind::SameContent) return false;
  if (existing.kind == ExistingFile::Kind::Directory) remove_tree_no_follow(path);
  replace_file(path, bytes);
  return true;
}

std::vector<fs::directory_entry> read_build_dir(const fs::path& dir) {
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) throw io_error(ec.value()).context(fmt::format("failed to read {}", shown_path(dir)));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    entries.push_back(*it);
  }
  if (ec) throw io_error(ec.value()).context(fmt::format("failed to read {}", shown_path(dir)));
  return entries;
}

std::string path_to_slash_string(const fs::path& relative) {
  std::string out;
  for (const auto& part : relative) {
    if (!out.empty()) out.push_back('/');
    out += utf8_lossy(part.string());
  }
  return out;
}

bool path_is_within(const fs::path& inner, const fs::path& outer) {
  auto a = outer.lexically_normal();
  auto b = inner.lexically_normal();
  if (!a.empty() && a.filename().empty()) a = a.parent_path();  // a trailing separator
  auto [rest, _] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  return rest == a.end();
}

}  // namespace vyr::compile
