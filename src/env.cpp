#include "env.hpp"

#include <fmt/format.h>

#include "util/dotenv_parser.hpp"
#include "util/error.hpp"
#include "util/file_io.hpp"
#include "util/text.hpp"

namespace vyr {

DotenvMap load_dotenv(const std::filesystem::path& path) {
  DotenvMap map;
  RegularFileRead read;
  try {
    read = read_regular_file(path, kMaxDotenvBytes);
  } catch (const Error&) {
    return map;  // missing or unreadable: no values from it
  }
  // A FIFO or device is never opened: reading one could block for ever.
  if (read.status == RegularFileRead::Status::NotRegular) return map;
  if (read.status == RegularFileRead::Status::TooLarge) {
    throw error_msg(fmt::format("{} is larger than 1 MiB", shown_path(path)));
  }
  for (auto& item : parse_dotenv(read.bytes)) {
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
