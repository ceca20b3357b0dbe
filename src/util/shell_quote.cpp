/*
 * Writes arguments as shell text: safe words stay bare, others go in single quotes, and for
 * display, text that escape_control_chars would change goes in ANSI-C quotes.
 */
#include "util/shell_quote.hpp"

#include <algorithm>
#include <optional>

#include "util/utf8.hpp"

namespace vyr {

namespace {

bool is_bare_safe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("@%+=:,./-_").find(c) != std::string_view::npos;
}

// The text in ANSI-C quotes when escape_control_chars would change it; none otherwise.
std::optional<std::string> ansi_c_quoted(std::string_view text) {
  if (escape_control_chars(text) == text) return std::nullopt;
  std::string body;
  body.reserve(text.size());
  for (char c : text) {
    // Quotes and backslashes are escaped before escape_control_chars runs, so the \xNN escapes it
    // writes keep their single backslash.
    if (c == '\\' || c == '\'') body += '\\';
    body += c;
  }
  return "$'" + escape_control_chars(body) + "'";
}

}  // namespace

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Close the quote, add an escaped quote, then reopen: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string shell_word(std::string_view text) {
  // The empty text falls through to shell_quote, which gives ''.
  if (!text.empty() && std::all_of(text.begin(), text.end(), is_bare_safe)) return std::string(text);
  return shell_quote(text);
}

std::string shell_command(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& word : words) {
    // Blanks go only between words, so there is no leading or trailing blank.
    if (!out.empty()) out += ' ';
    out += shell_word(word);
  }
  return out;
}

std::string shown_shell_word(std::string_view text) {
  if (auto quoted = ansi_c_quoted(text)) return *quoted;
  return shell_word(text);
}

std::string shown_shell_quote(std::string_view text) {
  if (auto quoted = ansi_c_quoted(text)) return *quoted;
  return shell_quote(text);
}

}  // namespace vyr
