// Small text helpers shared by every subsystem.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyr {

// Whether bytes form well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The text without leading and trailing ASCII white space (space, tab, CR, LF, FF, VT).
std::string_view trim_ascii(std::string_view text);

// The value trimmed of ASCII white space, when there is one and something is left; else none.
std::optional<std::string> non_blank(const std::optional<std::string>& value);

// Whether the code point has the Unicode White_Space property (the ASCII blanks, U+0085,
// U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F and U+3000).
bool is_white_space(char32_t cp);

// The UTF-8 text without leading and trailing Unicode white space.
std::string_view trim_white_space(std::string_view text);

// The non-empty pieces of the UTF-8 text between runs of Unicode white space.
std::vector<std::string_view> split_white_space(std::string_view text);

// The text in double quotes, with double quotes, backslashes and control characters escaped
// by a backslash ("\n", "\t", "\r", "\0", else "\u{1b}"), for error messages that show a value.
std::string quoted(std::string_view text);

// ASCII letters lowered; every other byte kept.
std::string ascii_lower(std::string_view text);

// The parts in order with `separator` between each two; "" for none.
std::string join(const std::vector<std::string>& parts, std::string_view separator);

// The end of `text` as a bounded excerpt: its last `max_lines` lines (a final line feed ends the
// last line rather than starting another), cut further to the last `max_bytes` bytes, from the
// first line that starts within them or, when none does, from the first UTF-8 character that
// starts within them. All of `text` when it fits; a view into it.
std::string_view text_tail(std::string_view text, std::size_t max_lines, std::size_t max_bytes);

// What a failure message shows of another program's output: the text trimmed, then its last
// kExcerptLines lines within kExcerptBytes bytes (text_tail), under the line "(earlier output
// left out)" when that is not all of it or `cut_before` says the text itself is already a tail.
// "" for blank text. The bytes are kept as they are: the caller makes them safe to show.
inline constexpr std::size_t kExcerptLines = 40;
inline constexpr std::size_t kExcerptBytes = 8 * 1024;
std::string output_excerpt(std::string_view text, bool cut_before = false);

// `piece` written `count` times in a row.
std::string repeat_text(std::string_view piece, std::size_t count);

// The value of a hexadecimal digit (either case), or -1 for any other character.
int hex_digit_value(char c);

}  // namespace vyr
