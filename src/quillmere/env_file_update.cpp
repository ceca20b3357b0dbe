#include "quillmere/env_file_update.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "compile/build_dir.hpp"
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

std::string write_failure(const fs::path& path) { return "failed to write " + shown_path(path); }

// The regular file that the link at `path` leads to, when it lies inside the directory that
// holds the link; none otherwise.
std::optional<fs::path> link_target_inside(const fs::path& path) {
  std::error_code ec;
  fs::path target = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  const fs::path parent = path.parent_path();
  fs::path dir = fs::canonical(parent.empty() ? fs::path(".") : parent, ec);
  if (ec || !compile::path_is_within(target, dir) || !is_regular_file_no_follow(target)) return std::nullopt;
  return target;
}

// The current text of the file that a write to `path` goes to (set into `target`); "" when it
// does not exist. Throws for a file that must not be rewritten.
std::string read_env_text(const fs::path& path, fs::path& target) {
  target = path;
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return "";
    throw io_error(errno);
  }
  if (S_ISLNK(info.st_mode)) {
    auto inside = link_target_inside(path);
    if (!inside) throw error_msg(kLinkRefused);
    target = std::move(*inside);
  } else if (!S_ISREG(info.st_mode)) {
    throw error_msg("it is not a regular file");
  }
  std::string text = read_file_prefix(target, kMaxEnvFileBytes + 1);
  if (text.size() > kMaxEnvFileBytes) throw error_msg("it is larger than 1 MiB");
  return text;
}

}  // namespace

EnvFile::EnvFile(fs::path path)
    : m_path(std::move(path)),
      m_document(with_context(write_failure(m_path), [&] { return read_env_text(m_path, m_target); })) {}

void EnvFile::save() {
  if (!m_document.changed()) return;
  with_context(write_failure(m_path), [&] { rewrite_file(m_target, m_document.text(), 0600); });
}

void upsert_env_var(const fs::path& path, std::string_view name, std::string_view value) {
  EnvFile file(path);
  file.set(name, value);
  file.save();
}

void mirror_gateway_key(EnvFile& file, std::string_view key) {
  auto current = file.value("QUILLMERE_GATEWAY_API_KEY");
  if (current && trim_ascii(*current).empty()) file.set("QUILLMERE_GATEWAY_API_KEY", key);
}

void mirror_gateway_key(const fs::path& path, std::string_view key) {
  DotenvMap dotenv = load_dotenv(path);
  auto it = dotenv.find("QUILLMERE_GATEWAY_API_KEY");
  if (it != dotenv.end() && trim_ascii(it->second).empty()) upsert_env_var(path, "QUILLMERE_GATEWAY_API_KEY", key);
}

void store_api_key(const fs::path& path, std::string_view key) {
  EnvFile file(path);
  file.set("QUILLMERE_API_KEY", key);
  mirror_gateway_key(file, key);
  file.save();
}

bool env_map_has_value(const DotenvMap& dotenv, std::string_view name) {
  auto it = dotenv.find(std::string(name));
  return it != dotenv.end() && !trim_ascii(it->second).empty();
}

}  // namespace vyr::quillmere
