// UTF-8 helpers: validation, lossy decoding, stepping through code points.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/text.hpp"  // is_valid_utf8

namespace vyr {

// `text` with every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// One decoded code point: `length` bytes at the position; `valid` is false for an
// ill-formed or truncated sequence (then `length` is 1 and `code_point` is U+FFFD).
struct Utf8Step {
  char32_t code_point = 0;
  std::size_t length = 1;
  bool valid = true;
};

// Decodes the code point that starts at `pos` (which must be < text.size()).
Utf8Step decode_utf8_at(std::string_view text, std::size_t pos);

// Appends the UTF-8 form of a code point; surrogates and values above U+10FFFF
// are appended as U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

}  // namespace vyr
