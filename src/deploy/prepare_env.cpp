/*
 * Turns the build runner's secrets file into a DotenvMap. read_env_json reads the file under a
 * size cap and parses it without quoting input text. While parsing, it records the first repeated
 * top-level name. It then requires a JSON object, and env_map_from_json drops reserved names and
 * requires every other value to be a string.
 */
#include "deploy/prepare_env.hpp"

#include <set>
#include <string>

#include <fmt/format.h>

#include "deploy/reserved_env.hpp"
#include "util/error.hpp"
#include "util/file_io.hpp"

namespace vyr::deploy {

DotenvMap env_map_from_json(const Json& object) {
  DotenvMap map;
  for (const auto& [name, value] : object.items()) {
    // Reserved names are skipped before the type check, so they may hold any JSON value.
    if (is_reserved_env_name(name)) continue;
    if (!value.is_string()) throw error_msg(fmt::format("env var {} must be a string", shown_member_name(name)));
    map[name] = value.get<std::string>();
  }
  return map;
}

DotenvMap read_env_json(const std::filesystem::path& path, std::size_t max_bytes) {
  const std::string shown = shown_path(path);
  RegularFileRead read = with_context("failed to read " + shown, [&] { return read_regular_file(path, max_bytes); });
  if (read.status == RegularFileRead::Status::NotRegular) {
    throw error_msg("not a regular file").context("failed to read " + shown);
  }
  if (read.status == RegularFileRead::Status::TooLarge) {
    throw error_msg(fmt::format("larger than {} bytes", max_bytes)).context("failed to read " + shown);
  }

  // Two entries of one name would leave it to chance which value the deployment gets.
  std::set<std::string> names;
  std::optional<std::string> repeated;
  JsonReadOptions options;
  // The parser's own message quotes the text it stopped at, which may be a secret.
  options.quote_input = false;
  options.on_key = [&](std::size_t depth, const std::string& name) {
    // Depth 1 means top-level keys only, and only the first repeat is kept. For {"A":"1","A":"2"},
    // repeated becomes "A".
    if (depth == 1 && !repeated && !names.insert(name).second) repeated = name;
  };
  Json parsed = with_context(shown + " is not valid JSON", [&] { return parse_json(read.bytes, options); });
  if (!parsed.is_object()) throw error_msg(shown + " must hold a JSON object of env var names to values");
  // This check runs after the object check, so a file that is not an object reports that error
  // even if it repeats a name.
  if (repeated) throw error_msg(fmt::format("{} names env var {} twice", shown, shown_member_name(*repeated)));
  return env_map_from_json(parsed);
}

}  // namespace vyr::deploy
