/*
 * Reads .env files into maps and looks values up across a .env map and the process environment.
 * read_dotenv_text supplies the bytes, dotenv_map keeps the parsed entries and load_dotenv chains
 * the two. lookup_env_value prefers a non-blank .env value over the environment's.
 */
#include "env.hpp"

#include <fmt/format.h>

#include "util/dotenv_parser.hpp"
#include "util/error.hpp"
#include "util/file_io.hpp"
#include "util/text.hpp"

namespace vyr {

std::string read_dotenv_text(const std::filesystem::path& path) {
  RegularFileRead read;
  try {
    read = read_regular_file(path, kMaxDotenvBytes);
  } catch (const Error&) {
    return {};  // missing or unreadable: no values from it
  }
  // A FIFO or device is never opened: reading one could block for ever.
  if (read.status == RegularFileRead::Status::NotRegular) return {};
  if (read.status == RegularFileRead::Status::TooLarge) {
    throw error_msg(fmt::format("{} is larger than 1 MiB", shown_path(path)));
  }
  return std::move(read.bytes);
}

DotenvMap dotenv_map(std::string_view text) {
  DotenvMap map;
  for (auto& item : parse_dotenv(text)) {
    // Parsed items that are not entries are dropped; insert_or_assign makes the last assignment of
    // a key win.
    if (auto* entry = std::get_if<DotenvEntry>(&item)) map.insert_or_assign(std::move(entry->key), std::move(entry->value));
  }
  return map;
}

DotenvMap load_dotenv(const std::filesystem::path& path) { return dotenv_map(read_dotenv_text(path)); }

std::optional<std::string> env_var_trimmed(const Environment& env, std::string_view name) {
  auto value = env.get(name);
  // A value that is not valid UTF-8 counts as unset, not as an error.
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  auto trimmed = trim_ascii(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> lookup_env_value(std::string_view key, const DotenvMap& dotenv, const Environment& env) {
  if (auto it = dotenv.find(std::string(key)); it != dotenv.end()) {
    auto trimmed = trim_ascii(it->second);
    // A blank .env value does not hide the environment: `KEY=` in .env with KEY=x in the shell
    // gives "x".
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return env_var_trimmed(env, key);
}

bool env_flag_on(const std::optional<std::string>& value) {
  if (!value) return false;
  std::string flag(trim_ascii(*value));
  for (auto& c : flag) {
    // Lower-cases ASCII only: " FALSE " is off, while "no" and "off" are on.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return !(flag.empty() || flag == "0" || flag == "false");
}

}  // namespace vyr
