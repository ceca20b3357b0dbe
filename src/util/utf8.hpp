// UTF-8 validation and lossy decoding, and text made safe for a terminal.
#pragma once

#include <string>
#include <string_view>

#include "util/text.hpp"  // is_valid_utf8

namespace vyr {

// `text` with every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// Text from elsewhere (a server's message) made safe to show on a terminal: ill-formed UTF-8
// replaced by U+FFFD, and every control character (C0 but line feed and tab, DEL, C1, so
// escape sequences and carriage returns among them) removed.
std::string terminal_safe_text(std::string_view text);

}  // namespace vyr
