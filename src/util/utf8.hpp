// UTF-8 validation and lossy decoding.
#pragma once

#include <string>
#include <string_view>

#include "util/text.hpp"  // is_valid_utf8

namespace vyr {

// `text` with every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

}  // namespace vyr
