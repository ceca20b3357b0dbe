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

}  // namespace

void upsert_env_var(const std::filesystem::path& path, std::string_view name, std::string_view value) {
  with_context("failed to write " + path.string(), [&] {
    std::string text = read_env_text(path);
    if (assigned_value(text, name) == value) return;

    // Quoted where needed, so "#", quotes and line breaks survive the next read.
    const std::string assignment = std::string(name) + "=" + dotenv_value_text(value);
    // The last assignment of the name, all its lines, its final line break left out.
    std::optional<DotenvSpan> found;
    for (auto& span : dotenv_assignment_spans(text)) {
      if (span.name == name) found = std::move(span);
    }
    if (found) {
      std::size_t end = found->end > found->begin && text[found->end - 1] == '\r' ? found->end - 1 : found->end;
      text.replace(found->begin, end - found->begin, assignment);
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
