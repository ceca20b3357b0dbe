// TOML reading (toml++) and edits that keep the rest of the text byte for byte.
#pragma once

#include <string_view>

#include <toml++/toml.h>

namespace vyr {

// Parses `text`. Throws an Error whose message is the parser's description followed by
// "(line L, column C)" (no context phrase: callers add "failed to parse {file}").
toml::table parse_toml(std::string_view text);

}  // namespace vyr
