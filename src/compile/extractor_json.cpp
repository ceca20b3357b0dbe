/*
 * Reads the JSON that extractor scripts print, and reads it strictly. parse_extractor_object
 * accepts only an object. The member readers turn a missing key or a wrong type into an Error that
 * names the key and the JSON type found, so a caller can wrap that one reason in its own context.
 */
#include "compile/extractor_json.hpp"

#include <fmt/format.h>

#include "util/error.hpp"

namespace vyr::compile {

Json parse_extractor_object(std::string_view answer) {
  Json value = parse_json(answer);
  if (!value.is_object()) throw error_msg(fmt::format("expected a JSON object, got {}", value.type_name()));
  return value;
}

const Json& required_member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) throw error_msg(fmt::format("missing field `{}`", key));
  return *it;
}

bool bool_member(const Json& object, std::string_view key) {
  const auto& value = required_member(object, key);
  if (!value.is_boolean()) throw error_msg(fmt::format("invalid type for `{}`: expected a boolean, got {}", key, value.type_name()));
  return value.get<bool>();
}

std::string string_member(const Json& object, std::string_view key) {
  const auto& value = required_member(object, key);
  if (!value.is_string()) throw error_msg(fmt::format("invalid type for `{}`: expected a string, got {}", key, value.type_name()));
  return value.get<std::string>();
}

// Absent and null both give nullopt, and only a present value of another type throws: {"auth": 3}
// fails, while {} and {"auth": null} do not.
std::optional<std::string> optional_string_member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw error_msg(fmt::format("invalid type for `{}`: expected a string or null, got {}", key, it->type_name()));
  return it->get<std::string>();
}

}  // namespace vyr::compile
