// Terminal column widths of UTF-8 text: escape sequences take no room, East Asian
// wide and fullwidth characters and emoji take two columns, combining marks none.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vyr {

// Columns that one code point occupies: 0, 1 or 2.
int code_point_width(char32_t cp);

// Columns that text occupies on a terminal. ANSI escape sequences (CSI, OSC and
// two-byte escapes) and control characters count as 0; an invalid UTF-8 byte counts as 1.
std::size_t display_width(std::string_view text);

// Decodes one UTF-8 code point at text[pos]; returns its length in bytes (1 for an
// invalid byte, which is returned as U+FFFD in cp).
std::size_t decode_utf8(std::string_view text, std::size_t pos, char32_t& cp);

// Length in bytes of the escape sequence starting at text[pos] (which must be ESC).
std::size_t escape_sequence_length(std::string_view text, std::size_t pos);

// Appends the UTF-8 encoding of cp.
void append_utf8(std::string& out, char32_t cp);

}  // namespace vyr
