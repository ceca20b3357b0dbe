#include "util/dotenv_parser.hpp"

#include <fmt/format.h>

#include "util/text.hpp"

namespace vyr {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_dotenv_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '.'; }

std::string_view skip_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  return s;
}

// Whether what follows a closing quote is only blanks and perhaps a comment.
bool only_comment_left(std::string_view rest) {
  rest = skip_blanks(rest);
  return rest.empty() || rest.front() == '#';
}

// The value part of an assignment, or an error message.
std::variant<std::string, std::string> read_value(std::string_view raw) {
  using Result = std::variant<std::string, std::string>;
  if (raw.empty()) return Result(std::in_place_index<0>, std::string());
  if (raw.front() == '\'') {
    auto close = raw.find('\'', 1);
    if (close == std::string_view::npos) return Result(std::in_place_index<1>, "unclosed single quote");
    if (!only_comment_left(raw.substr(close + 1))) {
      return Result(std::in_place_index<1>, "unexpected text after the closing quote");
    }
    return Result(std::in_place_index<0>, std::string(raw.substr(1, close - 1)));
  }
  if (raw.front() == '"') {
    std::string value;
    for (std::size_t i = 1; i < raw.size(); ++i) {
      char c = raw[i];
      if (c == '"') {
        if (!only_comment_left(raw.substr(i + 1))) {
          return Result(std::in_place_index<1>, "unexpected text after the closing quote");
        }
        return Result(std::in_place_index<0>, std::move(value));
      }
      if (c == '\\' && i + 1 < raw.size()) {
        char next = raw[i + 1];
        switch (next) {
          case 'n': value += '\n'; ++i; continue;
          case 'r': value += '\r'; ++i; continue;
          case 't': value += '\t'; ++i; continue;
          case '"':
          case '\\':
          case '$': value += next; ++i; continue;
          default: break;
        }
      }
      value += c;
    }
    return Result(std::in_place_index<1>, "unclosed double quote");
  }
  // Unquoted: a comment starts at "#" after a blank.
  std::size_t end = raw.size();
  for (std::size_t i = 1; i < raw.size(); ++i) {
    if (raw[i] == '#' && is_blank(raw[i - 1])) {
      end = i;
      break;
    }
  }
  auto value = raw.substr(0, end);
  while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);
  return Result(std::in_place_index<0>, std::string(value));
}

// One non-blank, non-comment line.
DotenvItem read_assignment(std::string_view line, std::size_t number) {
  auto fail = [number](std::string message) { return DotenvItem(DotenvLineError{number, std::move(message)}); };
  if (!is_valid_utf8(line)) return fail("not valid UTF-8");
  auto rest = skip_blanks(line);
  constexpr std::string_view kExport = "export";
  if (rest.substr(0, kExport.size()) == kExport && rest.size() > kExport.size() && is_blank(rest[kExport.size()])) {
    rest = skip_blanks(rest.substr(kExport.size()));
  }
  std::size_t name_len = 0;
  if (rest.empty() || !is_name_start(rest.front())) return fail("expected a variable name");
  while (name_len < rest.size() && is_dotenv_name_char(rest[name_len])) ++name_len;
  std::string key(rest.substr(0, name_len));
  rest = skip_blanks(rest.substr(name_len));
  if (rest.empty() || rest.front() != '=') return fail(fmt::format("expected \"=\" after {}", key));
  auto value = read_value(skip_blanks(rest.substr(1)));
  if (value.index() == 1) return fail(std::get<1>(std::move(value)));
  return DotenvEntry{std::move(key), std::get<0>(std::move(value))};
}

}  // namespace

std::vector<DotenvItem> parse_dotenv(std::string_view text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  std::vector<DotenvItem> items;
  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    auto nl = text.find('\n');
    auto line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto content = skip_blanks(line);
    if (content.empty() || content.front() == '#') continue;
    items.push_back(read_assignment(line, number));
  }
  return items;
}

std::string dotenv_value_text(std::string_view value) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  bool plain = value.empty() || (!blank(value.front()) && !blank(value.back()));
  for (char c : value) {
    if (c == '#' || c == '"' || c == '\'' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      plain = false;
    }
  }
  if (plain) return std::string(value);
  bool single_ok = value.find_first_of("'\n\r") == std::string_view::npos;
  if (single_ok) return "'" + std::string(value) + "'";
  std::string out = "\"";
  for (char c : value) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '$': out += "\\$"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

}  // namespace vyr
