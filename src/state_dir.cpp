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

// A new file holding text, created with mode 0600; fails when the file already exists.
void write_new_private_file(const std::filesystem::path& path, std::string_view text) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) throw io_error(errno);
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

void create_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw io_error(ec.value());
  if (::chmod(dir.c_str(), 0700) != 0) throw io_error(errno);
}

void make_file_private(const std::filesystem::path& file) {
  if (::chmod(file.c_str(), 0600) != 0) throw io_error(errno);
}

std::optional<std::string> read_install_id(const std::filesystem::path& file) {
  std::string content;
  try {
    content = read_file(file);
  } catch (const Error& e) {
    if (auto* io = e.find<IoError>(); io && io->errno_value() == ENOENT) return std::nullopt;
    throw;
  }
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
    make_file_private(temp);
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
