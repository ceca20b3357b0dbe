#include "util/dotenv_parser.hpp"

#include <algorithm>
#include <optional>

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

bool is_escaped_in_double_quotes(char c) {
  return c == 'n' || c == 'r' || c == 't' || c == '"' || c == '\\' || c == '$';
}

// The offset of the quote that closes a value in `quote` whose text goes on from `from`: the
// first such quote, past the escapes of double quotes; npos when none does.
std::size_t closing_quote(std::string_view text, std::size_t from, char quote) {
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] == quote) return i;
    if (quote == '"' && text[i] == '\\' && i + 1 < text.size() && is_escaped_in_double_quotes(text[i + 1])) ++i;
  }
  return std::string_view::npos;
}

// What follows a quote that opens a value: the text up to the matching closing quote (double
// quotes understand the escapes above; a CR LF inside the value reads as a line feed) and the
// offset of that quote in `from`; none when it never closes.
struct QuotedValue {
  std::string value;
  std::size_t close = 0;
};

std::optional<QuotedValue> read_quoted(std::string_view from) {
  const char quote = from.front();
  QuotedValue out;
  out.close = closing_quote(from, 1, quote);
  if (out.close == std::string_view::npos) return std::nullopt;
  for (std::size_t i = 1; i < out.close; ++i) {
    char c = from[i];
    if (c == '\r' && from[i + 1] == '\n') continue;
    if (quote == '"' && c == '\\' && is_escaped_in_double_quotes(from[i + 1])) {
      char next = from[++i];
      out.value += next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next;
      continue;
    }
    out.value += c;
  }
  return out;
}

// The end of the line that holds `pos`: the offset of its line feed, or the end of the text.
std::size_t line_end(std::string_view text, std::size_t pos) {
  auto nl = text.find('\n', pos);
  return nl == std::string_view::npos ? text.size() : nl;
}

// The line from `begin` to `end` without a final carriage return.
std::string_view line_content(std::string_view text, std::size_t begin, std::size_t end) {
  auto line = text.substr(begin, end - begin);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Whether the line from `begin` to `end` is blank or a comment.
bool is_skipped_line(std::string_view text, std::size_t begin, std::size_t end) {
  auto content = skip_blanks(line_content(text, begin, end));
  return content.empty() || content.front() == '#';
}

// One read assignment and the bytes it took: from the start of its first line to the end of
// its last one (line feed excluded). `name` is the name it assigns when one could be read
// before the "=", also when its value could not. `open_quote` as in DotenvSpan.
struct Scanned {
  DotenvItem item;
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string name;
  char open_quote = 0;
};

// The assignment that starts at `begin`, a line that is neither blank nor a comment. A quoted
// value may go on over the following lines up to its closing quote; one that never closes, or
// whose closing quote on a later line is followed by more than a comment, is an error of its
// first line alone, so that it cannot swallow the assignments after it.
Scanned read_assignment(std::string_view text, std::size_t begin, std::size_t number) {
  const std::size_t first_end = line_end(text, begin);
  Scanned out;
  out.begin = begin;
  out.end = first_end;
  auto fail = [&](std::string message) {
    out.item = DotenvLineError{number, std::move(message)};
    return out;
  };
  const std::string_view line = line_content(text, begin, first_end);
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
  out.name = key;
  const std::string_view after_equals = rest.substr(1);
  const std::string_view raw = skip_blanks(after_equals);
  auto done = [&](std::string value) {
    out.item = DotenvEntry{key, std::move(value)};
    return out;
  };
  // A "#" after blanks starts a comment also with nothing before it: "NAME= # note" is empty.
  if (raw.empty() || (raw.front() == '#' && raw.size() < after_equals.size())) return done(std::string());

  if (raw.front() == '\'' || raw.front() == '"') {
    const std::string unclosed = raw.front() == '"' ? "unclosed double quote" : "unclosed single quote";
    const std::size_t value_start = static_cast<std::size_t>(raw.data() - text.data());
    auto quoted = read_quoted(text.substr(value_start));
    if (!quoted) {
      out.open_quote = raw.front();
      return fail(unclosed);
    }
    const std::size_t close = value_start + quoted->close;
    const std::size_t close_line_end = line_end(text, close);
    const bool same_line = close < first_end;
    if (!only_comment_left(line_content(text, close + 1, close_line_end))) {
      return fail(same_line ? "unexpected text after the closing quote" : unclosed);
    }
    if (!same_line && !is_valid_utf8(text.substr(begin, close_line_end - begin))) return fail(unclosed);
    out.end = close_line_end;
    return done(std::move(quoted->value));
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
  return done(std::string(value));
}

bool fits_single_quotes(std::string_view value) { return value.find_first_of("'\n\r") == std::string_view::npos; }

std::string in_double_quotes(std::string_view value) {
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

std::vector<Scanned> scan_dotenv(std::string_view text) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  std::size_t pos = text.substr(0, kBom.size()) == kBom ? kBom.size() : 0;
  std::vector<Scanned> items;
  std::size_t number = 1;
  while (pos < text.size()) {
    const std::size_t end = line_end(text, pos);
    if (is_skipped_line(text, pos, end)) {
      pos = end + 1;
      ++number;
      continue;
    }
    Scanned item = read_assignment(text, pos, number);
    number += static_cast<std::size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(pos),
                                                  text.begin() + static_cast<std::ptrdiff_t>(item.end), '\n')) +
              1;
    pos = item.end + 1;
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

std::vector<DotenvItem> parse_dotenv(std::string_view text) {
  std::vector<DotenvItem> items;
  for (auto& scanned : scan_dotenv(text)) items.push_back(std::move(scanned.item));
  return items;
}

DotenvSpan read_dotenv_assignment(std::string_view text) {
  const std::size_t first_end = line_end(text, 0);
  if (is_skipped_line(text, 0, first_end)) return {std::string(), first_end, std::nullopt, 0};
  Scanned scanned = read_assignment(text, 0, 1);
  std::optional<std::string> value;
  if (auto* entry = std::get_if<DotenvEntry>(&scanned.item)) value = std::move(entry->value);
  return {std::move(scanned.name), scanned.end, std::move(value), scanned.open_quote};
}

bool dotenv_line_closes_quote(std::string_view line, char quote) {
  return closing_quote(line, 0, quote) != std::string_view::npos;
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
  if (fits_single_quotes(value)) return "'" + std::string(value) + "'";
  return in_double_quotes(value);
}

std::vector<std::string> dotenv_value_texts(std::string_view value) {
  std::vector<std::string> out{dotenv_value_text(value)};
  for (std::string text : {fits_single_quotes(value) ? "'" + std::string(value) + "'" : std::string(),
                           in_double_quotes(value)}) {
    if (!text.empty() && std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
  }
  return out;
}

}  // namespace vyr
