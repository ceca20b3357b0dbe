// UTF-8 validation and lossy decoding.
#pragma once

#include <string>
#include <string_view>

namespace vyr {

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` with every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

}  // namespace vyr
