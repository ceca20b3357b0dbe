// Small UTF-8 helpers: validation, lenient decoding and code-point counting.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vyr {

// One decoded code point: `length` bytes at the position; `valid` is false for a
// malformed or truncated sequence (then `length` is 1 and `code_point` is U+FFFD).
struct Utf8Step {
  char32_t code_point = 0;
  std::size_t length = 1;
  bool valid = true;
};

// Decodes the code point that starts at `pos` (which must be < text.size()).
// Overlong forms, surrogates and values above U+10FFFF are malformed.
Utf8Step decode_utf8_at(std::string_view text, std::size_t pos);

// Appends the UTF-8 form of a code point; surrogates and values above U+10FFFF
// are appended as U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

bool is_valid_utf8(std::string_view text);

// The text with every malformed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view text);

// The number of code points in text[0, byte_offset), malformed bytes counting one each.
std::size_t count_code_points(std::string_view text, std::size_t byte_offset);

}  // namespace vyr
