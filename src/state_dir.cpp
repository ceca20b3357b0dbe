#include "state_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "util/error.hpp"
#include "util/file_io.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"
#include "util/uuid.hpp"

namespace vyr {

namespace {

// The value when set, valid UTF-8 and non-blank; untrimmed.
std::optional<std::string> usable_var(const Environment& env, std::string_view name) {
  auto value = env.get(name);
  if (!value || !is_valid_utf8(*value) || trim_ascii(*value).empty()) return std::nullopt;
  return value;
}

// Far more than an identity with blank lines around it; a larger file holds none.
constexpr std::size_t kMaxInstallIdBytes = 4096;

// A new file holding text, of mode 0600 whatever the file-creation mask; fails when anything,
// a symbolic link included, is already at the path.
void write_new_private_file(const std::filesystem::path& path, std::string_view text) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) throw io_error(errno);
  if (::fchmod(fd.get(), 0600) != 0) throw io_error(errno);
  if (int e = write_all(fd.get(), text)) throw io_error(e);
  if (::close(fd.release()) != 0) throw io_error(errno);
}

void rename_over(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    int saved = errno;
    ::unlink(from.c_str());
    throw io_error(saved);
  }
}

}  // namespace

std::optional<std::filesystem::path> state_dir(const Environment& env) {
  if (auto dir = usable_var(env, "VYR_STATE_DIR")) return std::filesystem::path(*dir);
  if (auto xdg = usable_var(env, "XDG_STATE_HOME")) return std::filesystem::path(*xdg) / "vyr";
  if (auto home = usable_var(env, "HOME")) return std::filesystem::path(*home) / ".local/state/vyr";
  return std::nullopt;
}

void create_private_dir(const std::filesystem::path& given) {
  // "state/" names the directory "state".
  const std::filesystem::path dir = given.has_filename() || !given.has_parent_path() ? given : given.parent_path();
  std::error_code ec;
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  if (ec) throw io_error(ec.value());
  if (::mkdir(dir.c_str(), 0700) != 0) {
    const int saved = errno;
    struct stat st {};
    // A directory that was there already is the user's (or the system's, as /tmp is): its mode
    // stays as it is.
    if (saved == EEXIST && ::stat(dir.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return;
      throw io_error(ENOTDIR);
    }
    throw io_error(saved);
  }
  // mkdir's mode passed through the file-creation mask; the directory vyr made is set exactly,
  // through a descriptor, so that nothing put in its place in between is changed.
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) throw io_error(errno);
  if (::fchmod(fd.get(), 0700) != 0) throw io_error(errno);
}

void make_file_private(const std::filesystem::path& file) {
  // Through a descriptor of the file itself: a symbolic link is refused, not followed.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) throw io_error(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw io_error(errno);
  if (!S_ISREG(st.st_mode)) throw io_error(EINVAL);
  if (::fchmod(fd.get(), 0600) != 0) throw io_error(errno);
}

std::optional<std::string> read_install_id(const std::filesystem::path& file) {
  RegularFileRead read;
  try {
    read = read_regular_file(file, kMaxInstallIdBytes);
  } catch (const Error& e) {
    if (auto* io = e.find<IoError>(); io && io->errno_value() == ENOENT) return std::nullopt;
    throw;
  }
  // A FIFO or a device is never read (it could block or never end).
  if (read.status == RegularFileRead::Status::NotRegular) throw io_error(EINVAL);
  if (read.status == RegularFileRead::Status::TooLarge) return std::nullopt;
  const std::string& content = read.bytes;
  if (!is_valid_utf8(content)) return std::nullopt;
  auto uuid = Uuid::parse(trim_ascii(content));
  if (!uuid) return std::nullopt;
  return uuid->to_string();
}

std::string ensure_install_id(const std::filesystem::path& dir) {
  const auto id_file = dir / "install-id";
  if (auto existing = read_install_id(id_file)) return *existing;
  create_private_dir(dir);

  const std::string fresh = Uuid::random_v4().to_string();
  const auto temp = dir / ("tmp-" + fresh);
  try {
    write_new_private_file(temp, fresh + "\n");
  } catch (...) {
    ::unlink(temp.c_str());
    throw;
  }

  // The hard link publishes the complete file atomically and fails when another process
  // got there first, in which case its identity is the one to keep.
  if (::link(temp.c_str(), id_file.c_str()) == 0) {
    ::unlink(temp.c_str());
    return fresh;
  }
  if (errno == EEXIST) {
    std::optional<std::string> winner;
    try {
      winner = read_install_id(id_file);
    } catch (...) {
      ::unlink(temp.c_str());
      throw;
    }
    if (winner) {
      ::unlink(temp.c_str());
      return *winner;
    }
    // The file exists but holds no identity: replace it.
  }
  rename_over(temp, id_file);
  return fresh;
}

}  // namespace vyr
