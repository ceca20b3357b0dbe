// UTF-8 validation and lossy decoding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/text.hpp"  // is_valid_utf8

namespace vyr {

// `text` with every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// Number of characters (code points) of UTF-8 text; each ill-formed byte counts as one.
std::size_t utf8_char_count(std::string_view text);

// The first `count` characters of UTF-8 text (all of it when it is shorter).
std::string_view utf8_prefix(std::string_view text, std::size_t count);

}  // namespace vyr
