#include "env.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "util/dotenv_parser.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"

namespace vyr {

namespace {

// The whole file, or none when it cannot be opened or read.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string content;
  char buf[8192];
  for (;;) {
    ssize_t got = ::read(fd.get(), buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    content.append(buf, static_cast<std::size_t>(got));
  }
  return content;
}

}  // namespace

DotenvMap load_dotenv(const std::filesystem::path& path) {
  DotenvMap map;
  auto content = read_file(path);
  if (!content) return map;
  for (auto& item : parse_dotenv(*content)) {
    if (auto* entry = std::get_if<DotenvEntry>(&item)) map.insert_or_assign(std::move(entry->key), std::move(entry->value));
  }
  return map;
}

std::optional<std::string> env_var_trimmed(const Environment& env, std::string_view name) {
  auto value = env.get(name);
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  auto trimmed = trim_ascii(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> lookup_env_value(std::string_view key, const DotenvMap& dotenv, const Environment& env) {
  if (auto it = dotenv.find(std::string(key)); it != dotenv.end()) {
    auto trimmed = trim_ascii(it->second);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return env_var_trimmed(env, key);
}

bool env_flag_on(const std::optional<std::string>& value) {
  if (!value) return false;
  std::string flag(trim_ascii(*value));
  for (auto& c : flag) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return !(flag.empty() || flag == "0" || flag == "false");
}

}  // namespace vyr
