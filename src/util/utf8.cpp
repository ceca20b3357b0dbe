/*
 * Validates UTF-8 one sequence at a time. utf8_sequence_length is the single decoder; every other
 * function steps through the text by its result and treats 0 as one bad byte, so lossy decoding,
 * counting, prefixes and control-character escaping all agree on where characters begin.
 */
#include "util/utf8.hpp"

#include <algorithm>

namespace vyr {

std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return 1;
  std::size_t n;
  // These bounds apply to the second byte only: E0 and F0 raise the lower bound to refuse overlong
  // forms, ED lowers the upper bound to refuse surrogates (ED A0 80 fails), and F4 lowers it to
  // stop past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // Continuation bytes 80-BF, C0, C1 and F5-FF never start a well-formed sequence.
    return 0;
  }
  // A sequence cut off by the end of the text is ill-formed as a whole.
  if (i + n > text.size()) return 0;
  if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return n;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto n = utf8_sequence_length(text, i);
    if (n == 0) {
      // Only one byte is replaced per step, so a cut-off E2 82 at the end becomes two U+FFFD.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::size_t utf8_char_count(std::string_view text) {
  std::size_t count = 0;
  // Stepping at least one byte keeps the loop finite on ill-formed bytes.
  for (std::size_t i = 0; i < text.size(); ++count) i += std::max<std::size_t>(utf8_sequence_length(text, i), 1);
  return count;
}

std::string_view utf8_prefix(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t taken = 0; i < text.size() && taken < count; ++taken) {
    // A well-formed sequence is never split.
    i += std::max<std::size_t>(utf8_sequence_length(text, i), 1);
  }
  return text.substr(0, i);
}

namespace {

// Calls keep(sequence) for each well-formed sequence that is no control character and
// other(bytes, ill_formed) for the rest, in text order.
template <class Keep, class Other>
void walk_control_chars(std::string_view text, LineBreaks line_breaks, Keep keep, Other other) {
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    auto n = utf8_sequence_length(text, i);
    // Only single-byte line feeds and tabs are exempt, and only with LineBreaks::Keep.
    bool line_break = line_breaks == LineBreaks::Keep && (c == '\n' || c == '\t');
    // U+0080-U+009F are C2 80 - C2 9F in UTF-8.
    bool control = n == 1 ? (c < 0x20 || c == 0x7F) && !line_break
                          : n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    // An ill-formed lead byte is passed on alone; the bytes after it are examined on their own.
    std::size_t len = n == 0 ? 1 : n;
    if (n == 0 || control) {
      other(text.substr(i, len), n == 0);
    } else {
      keep(text.substr(i, len));
    }
    i += len;
  }
}

}  // namespace

std::string escape_control_chars(std::string_view text, LineBreaks line_breaks) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  walk_control_chars(
      text, line_breaks, [&](std::string_view kept) { out.append(kept); },
      [&](std::string_view bytes, bool) {
        for (unsigned char byte : bytes) {
          out += "\\x";
          // Each byte is written as two lower-case hex digits, so ESC becomes \x1b.
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
        }
      });
  return out;
}

std::string strip_control_chars(std::string_view text, LineBreaks line_breaks) {
  std::string out;
  out.reserve(text.size());
  walk_control_chars(
      text, line_breaks, [&](std::string_view kept) { out.append(kept); },
      [&](std::string_view, bool ill_formed) {
        // Control characters vanish entirely, while each ill-formed byte leaves one U+FFFD.
        if (ill_formed) out += "\uFFFD";
      });
  return out;
}

std::string pad_to_chars(std::string_view text, std::size_t width) {
  std::size_t count = utf8_char_count(text);
  return std::string(text) + std::string(width > count ? width - count : 0, ' ');
}

}  // namespace vyr
