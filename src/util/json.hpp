// JSON reading and writing with member order kept (nlohmann::ordered_json).
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vyr {

using Json = nlohmann::ordered_json;

// Parses `text`. Throws an Error whose message is the parser's own, with the line and
// column it stopped at (no context phrase: callers add "failed to parse {file}").
Json parse_json(std::string_view text);

// As parse_json, but an object that names one key twice throws "duplicate field `{key}`",
// for strict readers of answers where the two values could disagree.
Json parse_json_unique_keys(std::string_view text);

// Two-space indentation, members in insertion order, non-ASCII kept as is, one final line feed.
// Throws an Error when a string is not valid UTF-8.
std::string dump_json_pretty(const Json& value);

}  // namespace vyr
