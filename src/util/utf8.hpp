// UTF-8 validation, lossy decoding and escaping for the terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/text.hpp"  // is_valid_utf8

namespace vyr {

// Length of the well-formed UTF-8 sequence starting at text[i] (i < size), or 0 when it is
// ill-formed (overlong forms, surrogates and values past U+10FFFF included).
std::size_t utf8_sequence_length(std::string_view text, std::size_t i);

// `text` with every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// Number of characters (code points) of UTF-8 text; each ill-formed byte counts as one.
std::size_t utf8_char_count(std::string_view text);

// The text followed by spaces up to `width` characters, as a left-aligned table cell (a longer
// text is kept whole).
std::string pad_to_chars(std::string_view text, std::size_t width);

// The first `count` characters of UTF-8 text (all of it when it is shorter).
std::string_view utf8_prefix(std::string_view text, std::size_t count);

// Whether line feeds and tabs pass through escape_control_chars unchanged.
enum class LineBreaks { Escape, Keep };

// `text` made safe to show on a terminal: every control character (C0, DEL and the C1 range
// U+0080-U+009F) and every byte that is not part of well-formed UTF-8 is written as \xNN (each
// byte, lower-case hex), so that a file name or a source snippet cannot move the cursor, set the
// window title or hide text. With LineBreaks::Keep, "\n" and "\t" stay as they are.
std::string escape_control_chars(std::string_view text, LineBreaks line_breaks = LineBreaks::Escape);

// `text` with every control character (as escape_control_chars sees them) left out and every
// ill-formed sequence replaced by U+FFFD: for text another program sent, shown as it is meant
// to read. With LineBreaks::Keep, "\n" and "\t" stay.
std::string strip_control_chars(std::string_view text, LineBreaks line_breaks = LineBreaks::Escape);

}  // namespace vyr
