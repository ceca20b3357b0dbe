// Text that a server sent, made safe to show on a terminal or in an error message.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vyr {

// Whether the text holds a control character: U+0000 to U+001F or U+007F to U+009F.
bool has_control_char(std::string_view text);

// A server's text, kept only when it is safe to show: every occurrence of a non-empty
// `secret` becomes "[REDACTED]", the result is trimmed, and it is dropped when empty, longer
// than `max_chars` characters or holding a control character. Invalid UTF-8 is shown with
// U+FFFD in place of each bad byte.
std::optional<std::string> sanitize_server_message(const std::optional<std::string>& text, std::string_view secret,
                                                   std::size_t max_chars = 512);

}  // namespace vyr
