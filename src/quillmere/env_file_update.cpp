#include "quillmere/env_file_update.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "util/dotenv_parser.hpp"
#include "util/error.hpp"
#include "util/file_io.hpp"
#include "util/text.hpp"

namespace vyr::quillmere {

namespace {

constexpr std::size_t kMaxEnvFileBytes = std::size_t{1} << 20;

// The current text of the file; "" when it does not exist. Throws Error for a file that must not
// be rewritten.
std::string read_env_text(const std::filesystem::path& path) {
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return "";
    throw io_error(errno);
  }
  if (S_ISLNK(info.st_mode)) throw error_msg("it is a symbolic link");
  if (!S_ISREG(info.st_mode)) throw error_msg("it is not a regular file");
  std::string text = read_file_prefix(path, kMaxEnvFileBytes + 1);
  if (text.size() > kMaxEnvFileBytes) throw error_msg("it is larger than 1 MiB");
  return text;
}

// The value the reader takes for `name` (the last assignment wins), or none.
std::optional<std::string> assigned_value(std::string_view text, std::string_view name) {
  std::optional<std::string> value;
  for (auto& item : parse_dotenv(text)) {
    if (auto* entry = std::get_if<DotenvEntry>(&item); entry && entry->key == name) value = entry->value;
  }
  return value;
}

// Whether the line (without its line break) assigns `name`.
bool line_assigns(std::string_view line, std::string_view name) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  if (line.starts_with("export ")) line.remove_prefix(7);
  auto eq = line.find('=');
  return eq != std::string_view::npos && trim_ascii(line.substr(0, eq)) == name;
}

}  // namespace

void upsert_env_var(const std::filesystem::path& path, std::string_view name, std::string_view value) {
  with_context("failed to write " + path.string(), [&] {
    std::string text = read_env_text(path);
    if (assigned_value(text, name) == value) return;

    // Quoted where needed, so "#", quotes and line breaks survive the next read.
    const std::string assignment = std::string(name) + "=" + dotenv_value_text(value);
    // The span of the last line that assigns the name, its line break left out.
    std::optional<std::pair<std::size_t, std::size_t>> found;
    for (std::size_t start = 0; start < text.size();) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::size_t content_end = end > start && text[end - 1] == '\r' ? end - 1 : end;
      if (line_assigns(std::string_view(text).substr(start, content_end - start), name)) {
        found = {start, content_end};
      }
      start = end + 1;
    }
    if (found) {
      text.replace(found->first, found->second - found->first, assignment);
    } else {
      if (!text.empty() && !text.ends_with('\n')) text += '\n';
      text += assignment;
    }
    if (!text.ends_with('\n')) text += '\n';
    write_file_replacing(path, text, 0600);
  });
}

void mirror_gateway_key(const std::filesystem::path& path, std::string_view key) {
  DotenvMap dotenv = load_dotenv(path);
  auto it = dotenv.find("QUILLMERE_GATEWAY_API_KEY");
  if (it != dotenv.end() && trim_ascii(it->second).empty()) upsert_env_var(path, "QUILLMERE_GATEWAY_API_KEY", key);
}

bool env_map_has_value(const DotenvMap& dotenv, std::string_view name) {
  auto it = dotenv.find(std::string(name));
  return it != dotenv.end() && !trim_ascii(it->second).empty();
}

}  // namespace vyr::quillmere
