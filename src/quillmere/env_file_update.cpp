#include "quillmere/env_file_update.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>

#include "compile/build_dir.hpp"
#include "util/directory_chain.hpp"
#include "util/error.hpp"
#include "util/file_io.hpp"
#include "util/text.hpp"

namespace fs = std::filesystem;

namespace vyr::quillmere {

namespace {

constexpr std::size_t kMaxEnvFileBytes = std::size_t{1} << 20;

constexpr const char* kLinkRefused =
    "it is a symbolic link that does not lead to a regular file inside the project, and vyr does not write "
    "through a link leading outside the project";

std::atomic<EnvFileHook> g_hook{nullptr};

void at_step(EnvFileStep step) {
  if (auto hook = g_hook.load(std::memory_order_relaxed)) hook(step);
}

std::string write_failure(const fs::path& path) { return "failed to write " + shown_path(path); }

// Where a write goes: the directory that holds the file, open, and the file's name there. No
// directory when the one that should hold the file is missing.
struct Location {
  UniqueFd dir;
  std::string name;
};

// Where the regular file lies that the link at `path` leads to, when it lies inside `holder`,
// the directory that holds the link (open as `holder_fd`). The link is followed by path once, to
// learn the file's place below `holder`; that place is then opened from `holder_fd` one directory
// at a time without following links, so what is opened is inside `holder` even when the tree
// changed in between. Throws kLinkRefused (LeftAsItIs) otherwise.
Location link_target_inside(const fs::path& path, const fs::path& holder, int holder_fd) {
  auto refused = [] { return io_error(IoKind::LeftAsItIs, kLinkRefused); };
  std::error_code ec;
  const fs::path target = fs::canonical(path, ec);
  if (ec) throw refused();
  const fs::path dir = fs::canonical(holder, ec);
  if (ec || !compile::path_is_within(target, dir)) throw refused();
  const fs::path relative = target.lexically_relative(dir);
  Location at;
  try {
    at.dir = open_directory_chain(holder_fd, holder, relative.parent_path());
  } catch (const Error&) {
    throw refused();
  }
  at.name = relative.filename();
  struct stat info{};
  if (::fstatat(at.dir.get(), at.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
    throw refused();
  }
  return at;
}

// Where a write to `path` goes. Throws for a file that must not be rewritten.
Location locate(const fs::path& path) {
  const fs::path parent = path.parent_path();
  const fs::path holder = parent.empty() ? fs::path(".") : parent;
  Location here;
  here.name = path.filename();
  here.dir.reset(::open(holder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!here.dir) {
    if (errno == ENOENT) return here;
    throw io_error(errno);
  }
  struct stat info{};
  if (::fstatat(here.dir.get(), here.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return here;
    throw io_error(errno);
  }
  if (S_ISLNK(info.st_mode)) return link_target_inside(path, holder, here.dir.get());
  if (!S_ISREG(info.st_mode)) throw error_msg("it is not a regular file");
  return here;
}

// The current text of the file at `at`; "" when it does not exist. Throws for a file that must
// not be rewritten.
std::string read_env_text(const Location& at) {
  if (!at.dir) return "";
  int fd = ::openat(at.dir.get(), at.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return "";
    throw io_error(errno);
  }
  UniqueFd guard(fd);
  struct stat info{};
  if (::fstat(fd, &info) != 0) throw io_error(errno);
  if (!S_ISREG(info.st_mode)) throw error_msg("it is not a regular file");
  std::string text = read_fd_prefix(fd, kMaxEnvFileBytes + 1);
  if (text.size() > kMaxEnvFileBytes) throw error_msg("it is larger than 1 MiB");
  return text;
}

}  // namespace

EnvFile::EnvFile(fs::path path, EnvFileRole role)
    : m_path(std::move(path)), m_role(role), m_document(with_context(write_failure(m_path), [&] {
        at_step(EnvFileStep::Opening);
        Location at = locate(m_path);
        at_step(EnvFileStep::Resolved);
        std::string text = read_env_text(at);
        m_dir = std::move(at.dir);
        m_name = std::move(at.name);
        return text;
      })) {}

void EnvFile::save() {
  if (m_document.changed()) save_instead(m_document);
}

void EnvFile::save_instead(const DotenvDocument& document) {
  at_step(EnvFileStep::Writing);
  with_context(write_failure(m_path), [&] {
    // The directory that should hold the file was missing when it was read.
    if (!m_dir) throw io_error(ENOENT);
    if (m_role == EnvFileRole::VyrsCopy) {
      replace_file_at(m_dir.get(), m_name, ".env", document.text(), 0600);
    } else {
      rewrite_file(m_dir.get(), m_name, ".env", document.text(), 0600);
    }
  });
}

void set_env_file_hook(EnvFileHook hook) { g_hook.store(hook); }

std::optional<std::string> refused_env_write(const fs::path& path, EnvFileRole role) {
  Location at;
  try {
    at = locate(path);
  } catch (const Error& e) {
    return left_as_it_is(e);
  }
  // vyr's own copy is made anew at every write, so it keeps nothing that could be lost.
  if (!at.dir || role == EnvFileRole::VyrsCopy) return std::nullopt;
  return rewrite_refusal(at.dir.get(), at.name);
}

void upsert_env_var(const fs::path& path, std::string_view name, std::string_view value, EnvFileRole role) {
  EnvFile file(path, role);
  file.set(name, value);
  file.save();
}

void mirror_gateway_key(EnvFile& file, std::string_view key) {
  auto current = file.value("QUILLMERE_GATEWAY_API_KEY");
  if (current && trim_ascii(*current).empty()) file.set("QUILLMERE_GATEWAY_API_KEY", key);
}

void mirror_gateway_key(const fs::path& path, std::string_view key, EnvFileRole role) {
  if (refused_env_write(path, role)) return;
  DotenvMap dotenv = load_dotenv(path);
  auto it = dotenv.find("QUILLMERE_GATEWAY_API_KEY");
  if (it == dotenv.end() || !trim_ascii(it->second).empty()) return;
  try {
    upsert_env_var(path, "QUILLMERE_GATEWAY_API_KEY", key, role);
  } catch (const Error& e) {
    if (!left_as_it_is(e)) throw;  // it changed since it was checked: left alone all the same
  }
}

void store_api_key(const fs::path& path, std::string_view key, EnvFileRole role) {
  EnvFile file(path, role);
  file.set("QUILLMERE_API_KEY", key);
  mirror_gateway_key(file, key);
  file.save();
}

bool env_map_has_value(const DotenvMap& dotenv, std::string_view name) {
  auto it = dotenv.find(std::string(name));
  return it != dotenv.end() && !trim_ascii(it->second).empty();
}

}  // namespace vyr::quillmere
