// Strict reading of the JSON records that the Python extractor scripts print.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace vyr::compile {

// Parses an answer that must be a JSON object. Throws Error with the reason (no context).
Json parse_extractor_object(std::string_view answer);

// The member, which must be present. Throws Error "missing field `{key}`".
const Json& required_member(const Json& object, std::string_view key);
// A required boolean member. Throws Error on absence or another type.
bool bool_member(const Json& object, std::string_view key);
// A required string member.
std::string string_member(const Json& object, std::string_view key);
// A member that may be absent or null, else a string.
std::optional<std::string> optional_string_member(const Json& object, std::string_view key);

}  // namespace vyr::compile
