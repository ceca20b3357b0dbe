// JSON reading and writing with member order kept (nlohmann::ordered_json).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vyr {

using Json = nlohmann::ordered_json;

// The deepest nesting of arrays and objects a read accepts; far above any real document, and
// low enough that code walking a value recursively stays well inside a thread's stack.
inline constexpr std::size_t kMaxJsonNesting = 512;

struct JsonReadOptions {
  // An object that names one key twice throws "duplicate field `{key}`", for strict readers
  // of answers where the two values could disagree. Otherwise the last value wins.
  bool unique_keys = false;
  // Off for text that may hold secrets: a syntax error then says only the byte it stopped at,
  // without the parser's quote of the text there.
  bool quote_input = true;
  // Called with each member name as it is read and the depth of its object (1 for the outermost).
  std::function<void(std::size_t depth, const std::string& key)> on_key;
};

// Parses `text`. Every JSON vyr reads comes through here. Throws an Error whose message is the
// parser's own, with the line and column it stopped at, or "arrays and objects nested more than
// 512 levels deep" (no context phrase: callers add "failed to parse {file}"). A value nested too
// deep is refused while it is read, never built.
Json parse_json(std::string_view text, const JsonReadOptions& options = {});

// parse_json with unique_keys.
Json parse_json_unique_keys(std::string_view text);

// A member name read from outside input as a message shows it: as shown_server_text, with line
// feeds and tabs escaped too, so that a name can neither drive the terminal nor pass for a line
// of the message.
std::string shown_member_name(std::string_view name);

// Two-space indentation, members in insertion order, non-ASCII kept as is, one final line feed.
// Throws an Error when a string is not valid UTF-8.
std::string dump_json_pretty(const Json& value);

}  // namespace vyr
