/*
 * Pulls the name and the bracketed extras out of a Python requirement by scanning characters, and
 * gives both the same normalization so they compare regardless of case, "_" or ".".
 */
#include "compile/requirements.hpp"

#include "util/text.hpp"

namespace vyr::compile {

namespace {

bool is_requirement_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view skip_space(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  return text;
}

std::size_t name_length(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && is_requirement_name_char(text[n])) ++n;
  return n;
}

}  // namespace

std::string normalize_requirement_text(std::string_view text) {
  std::string out = ascii_lower(text);
  for (char& c : out) {
    if (c == '_' || c == '.') c = '-';
  }
  return out;
}

std::string requirement_name(std::string_view requirement) {
  // Leading white space is skipped, then the name run ends at the first other character, e.g. "
  // Util.Lib>=2" gives "util-lib".
  std::string_view rest = skip_space(requirement);
  return normalize_requirement_text(rest.substr(0, name_length(rest)));
}

// Example: "Util_Lib [cli, Extra.X] >= 1" is trimmed, the name and the space are skipped, "[" is
// found, and the result is "cli" and "extra-x"; "a[]" yields one empty item because the loop
// pushes before it checks for a comma.
std::vector<std::string> requirement_extras(std::string_view requirement) {
  std::string_view rest = trim_ascii(requirement);
  rest.remove_prefix(name_length(rest));
  rest = skip_space(rest);
  if (rest.empty() || rest.front() != '[') return {};
  auto close = rest.find(']');
  if (close == std::string_view::npos) return {};
  std::string_view inside = rest.substr(1, close - 1);
  std::vector<std::string> extras;
  for (;;) {
    auto comma = inside.find(',');
    extras.push_back(normalize_requirement_text(trim_ascii(inside.substr(0, comma))));
    if (comma == std::string_view::npos) break;
    inside.remove_prefix(comma + 1);
  }
  return extras;
}

}  // namespace vyr::compile
