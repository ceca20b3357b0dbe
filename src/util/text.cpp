/*
 * Text helpers: UTF-8 checking, ASCII and Unicode trimming and splitting, quoting for messages,
 * joining, and cutting long program output down to a bounded tail.
 */
#include "util/text.hpp"

#include <fmt/format.h>

#include "util/display_width.hpp"
#include "util/utf8.hpp"

namespace vyr {

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    // ASCII bytes are passed one at a time; a byte of 0x80 or above goes to utf8_sequence_length,
    // whose 0 marks an invalid sequence.
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    auto n = utf8_sequence_length(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string_view trim_ascii(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n\f\v";
  auto first = text.find_first_not_of(kBlank);
  // Empty or all-blank text gives an empty view.
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(kBlank);
  return text.substr(first, last - first + 1);
}

std::optional<std::string> non_blank(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string_view trimmed = trim_ascii(*value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    std::size_t len = decode_utf8(text, i, cp);
    if (is_white_space(cp)) {
      // White space only closes the current piece, so consecutive blanks yield no empty pieces.
      if (start != std::string_view::npos) pieces.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += len;
  }
  if (start != std::string_view::npos) pieces.push_back(text.substr(start));
  return pieces;
}

std::string_view trim_white_space(std::string_view text) {
  // `end` stays just past the last non-white character seen, so trailing white space is left out.
  std::size_t first = std::string_view::npos, end = 0;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    std::size_t len = decode_utf8(text, i, cp);
    if (!is_white_space(cp)) {
      if (first == std::string_view::npos) first = i;
      end = i + len;
    }
    i += len;
  }
  return first == std::string_view::npos ? std::string_view() : text.substr(first, end - first);
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

std::string_view text_tail(std::string_view text, std::size_t max_lines, std::size_t max_bytes) {
  std::size_t start = 0;
  if (max_lines == 0) {
    start = text.size();
  } else {
    // The search starts before a final line feed, so with max_lines 2, "a\nb\nc\n" finds the line
    // feed at 3, then the one at 1, and starts at 2, giving "b\nc\n".
    std::size_t before = text.ends_with('\n') ? text.size() - 1 : text.size();
    for (std::size_t lines = 0; before > 0;) {
      auto newline = text.rfind('\n', before - 1);
      // With fewer lines than asked for, start stays 0 and the whole text is kept.
      if (newline == std::string_view::npos) break;
      if (++lines == max_lines) {
        start = newline + 1;
        break;
      }
      before = newline;
    }
  }
  if (text.size() - start > max_bytes) {
    const std::size_t cut = text.size() - max_bytes;
    // A line starts at `cut` when the byte before it is a line feed.
    auto newline = text.find('\n', cut - 1);
    // A line feed that is the last byte starts no line, so the plain byte cut is used instead.
    if (newline != std::string_view::npos && newline + 1 < text.size()) {
      start = newline + 1;
    } else {
      start = cut;
      // Skips at most three continuation bytes, so the tail starts on the first character that
      // begins within the last max_bytes bytes.
      while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && start < cut + 3) {
        ++start;
      }
    }
  }
  return text.substr(start);
}

std::string output_excerpt(std::string_view text, bool cut_before) {
  text = trim_ascii(text);
  if (text.empty()) return {};
  const std::string_view tail = text_tail(text, kExcerptLines, kExcerptBytes);
  std::string out;
  // The marker is added when the tail is shorter than the trimmed text or the caller says the text
  // is already cut.
  if (cut_before || tail.size() < text.size()) out = "(earlier output left out)\n";
  out += tail;
  return out;
}

std::string repeat_text(std::string_view piece, std::size_t count) {
  std::string out;
  out.reserve(piece.size() * count);
  for (std::size_t i = 0; i < count; ++i) out += piece;
  return out;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace vyr
