// Small text helpers shared by every subsystem.
#pragma once

#include <string>
#include <string_view>

#include "util/utf8.hpp"  // is_valid_utf8

namespace vyr {

// `text` without leading and trailing white space (space, tab, CR, LF, VT, FF).
std::string_view trim(std::string_view text);

// ASCII letters lowered; every other byte kept.
std::string ascii_lower(std::string_view text);

// `text` in double quotes, with `"` and `\` escaped by a backslash and control characters
// written as \n, \r, \t, \0 or \u{hex}; other characters, non-ASCII included, kept.
std::string quoted_literal(std::string_view text);

// Same as trim.
std::string_view trim_ascii(std::string_view text);

// Same as quoted_literal, for error messages that show a value.
std::string quoted(std::string_view text);

}  // namespace vyr
