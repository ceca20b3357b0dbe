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
    if (is_reserved_env_name(name)) continue;
    if (!value.is_string()) throw error_msg(fmt::format("env var {} must be a string", name));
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
  auto watch_names = [&](int depth, nlohmann::ordered_json::parse_event_t event, Json& parsed) {
    if (depth == 1 && event == nlohmann::ordered_json::parse_event_t::key && !repeated) {
      const auto& name = parsed.get_ref<const std::string&>();
      if (!names.insert(name).second) repeated = name;
    }
    return true;
  };
  Json parsed;
  try {
    parsed = Json::parse(read.bytes.begin(), read.bytes.end(), watch_names);
  } catch (const nlohmann::ordered_json::parse_error& e) {
    // The parser's own message quotes the text it stopped at, which may be a secret.
    throw error_msg(fmt::format("syntax error at byte {}", e.byte)).context(shown + " is not valid JSON");
  } catch (const nlohmann::ordered_json::exception&) {
    throw error_msg(shown + " is not valid JSON");
  }
  if (!parsed.is_object()) throw error_msg(shown + " must hold a JSON object of env var names to values");
  if (repeated) throw error_msg(fmt::format("{} names env var {} twice", shown, *repeated));
  return env_map_from_json(parsed);
}

}  // namespace vyr::deploy
