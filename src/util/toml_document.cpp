/*
 * Keeps TOML source text alongside its parsed toml++ tree and edits the text in place, so comments
 * and layout outside the changed bytes survive. Each mutating method takes byte spans from the
 * source positions of parsed nodes, builds Edit records, and hands them to apply. apply splices
 * the edits into a copy, reparses it, and restores the old text with an error if the result does
 * not parse. reparse also rebuilds the line starts, BOM length and newline style that offset needs
 * to turn line/column positions into byte offsets. Spans must be recomputed after every apply
 * because they come from the current tree.
 */
#include "util/toml_document.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "util/display_width.hpp"
#include "util/error.hpp"
#include "util/text.hpp"

namespace vyr {

namespace {

bool is_ws(char c) { return c == ' ' || c == '\t'; }

// These are the characters of a TOML bare key; toml_key quotes any key that contains anything
// else.
bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// A dotted key starting at `pos` (white space around dots allowed); the position after it.
std::optional<std::pair<TomlPath, std::size_t>> parse_key(std::string_view text, std::size_t pos) {
  // The returned position lies past the key and any blanks after it, so callers check the next
  // character directly (for example ']' in parse_header).
  TomlPath path;
  auto skip_ws = [&] {
    while (pos < text.size() && is_ws(text[pos])) ++pos;
  };
  for (;;) {
    skip_ws();
    if (pos >= text.size()) return std::nullopt;
    std::string segment;
    char c = text[pos];
    if (c == '"') {
      ++pos;
      for (;;) {
        // A basic-string key may not cross a line, and a backslash starts one of the escapes
        // listed below.
        if (pos >= text.size() || text[pos] == '\n') return std::nullopt;
        char d = text[pos++];
        if (d == '"') break;
        if (d != '\\') {
          segment += d;
          continue;
        }
        if (pos >= text.size()) return std::nullopt;
        char e = text[pos++];
        switch (e) {
          case 'b': segment += '\b'; break;
          case 't': segment += '\t'; break;
          case 'n': segment += '\n'; break;
          case 'f': segment += '\f'; break;
          case 'r': segment += '\r'; break;
          case 'e': segment += '\x1b'; break;
          case '"': segment += '"'; break;
          case '\\': segment += '\\'; break;
          case 'u':
          case 'U': {
            std::size_t digits = e == 'u' ? 4 : 8;
            if (pos + digits > text.size()) return std::nullopt;
            std::uint32_t cp = 0;
            for (std::size_t i = 0; i < digits; ++i) {
              int v = hex_digit_value(text[pos + i]);
              if (v < 0) return std::nullopt;
              cp = cp * 16 + static_cast<std::uint32_t>(v);
            }
            pos += digits;
            append_utf8(segment, static_cast<char32_t>(cp));
            break;
          }
          default: return std::nullopt;
        }
      }
    } else if (c == '\'') {
      // A literal-quoted key has no escapes: everything up to the next single quote is taken as it
      // stands.
      auto close = text.find('\'', pos + 1);
      if (close == std::string_view::npos) return std::nullopt;
      segment = std::string(text.substr(pos + 1, close - pos - 1));
      pos = close + 1;
    } else if (is_bare_key_char(c)) {
      while (pos < text.size() && is_bare_key_char(text[pos])) segment += text[pos++];
    } else {
      return std::nullopt;
    }
    path.push_back(std::move(segment));
    skip_ws();
    // A dot after optional blanks starts another segment, so "a . b" gives {"a", "b"}.
    if (pos < text.size() && text[pos] == '.') {
      ++pos;
      continue;
    }
    return std::make_pair(std::move(path), pos);
  }
}

// The key path of the table header ("[a.b]" or "[[a.b]]") whose first bracket is at `pos`.
std::optional<TomlPath> parse_header(std::string_view text, std::size_t pos) {
  // "[[" marks an array-of-tables header, and it then needs both closing brackets; for "[[a.b]]"
  // the key is read from pos + 2 and yields {"a", "b"}.
  bool array = pos + 1 < text.size() && text[pos + 1] == '[';
  auto key = parse_key(text, pos + (array ? 2 : 1));
  if (!key) return std::nullopt;
  std::size_t p = key->second;
  if (p >= text.size() || text[p] != ']') return std::nullopt;
  if (array && (p + 1 >= text.size() || text[p + 1] != ']')) return std::nullopt;
  return std::move(key->first);
}

bool is_array_of_tables(const toml::array& array) {
  // An empty array, or one holding any inline table or plain value, counts as a value array rather
  // than an array of tables.
  if (array.empty()) return false;
  return std::all_of(array.begin(), array.end(), [](const toml::node& n) {
    const auto* t = n.as_table();
    return t && !t->is_inline();
  });
}

// A plain value, a value array or an inline table: something written after "key =".
bool is_value_like(const toml::node& node) {
  // Inline tables are written after "key =" like values, while header or dotted tables are not.
  if (const auto* t = node.as_table()) return t->is_inline();
  if (const auto* a = node.as_array()) return !is_array_of_tables(*a);
  return true;
}

std::string join_keys(const TomlPath& path) {
  std::string out;
  for (const auto& k : path) {
    if (!out.empty()) out += '.';
    // Each segment is quoted only when needed, so {"a", "b c"} gives a."b c".
    out += toml_key(k);
  }
  return out;
}

}  // namespace

toml::table parse_toml(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    // Parse errors are rethrown as this program's error, with the line and column appended to the
    // description.
    const auto& where = e.source().begin;
    throw error_msg(fmt::format("{} (line {}, column {})", e.description(), where.line, where.column));
  }
}

std::string toml_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (u < 0x20 || u == 0x7f) {
          out += fmt::format("\\u{:04X}", u);
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string toml_key(std::string_view key) {
  // An empty key, or one with any non-bare character, is written as a quoted string.
  if (!key.empty() && std::all_of(key.begin(), key.end(), is_bare_key_char)) return std::string(key);
  return toml_string(key);
}

// The values are inserted verbatim, so each must already be TOML text.
std::string toml_inline_table(const std::vector<std::pair<std::string, std::string>>& entries) {
  if (entries.empty()) return "{}";
  std::string out = "{ ";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ", ";
    out += toml_key(entries[i].first) + " = " + entries[i].second;
  }
  return out + " }";
}

std::string toml_path_text(const TomlPath& path) { return join_keys(path); }

// The text is parsed right away, so an invalid text makes the constructor throw.
TomlDocument::TomlDocument(std::string text) : m_text(std::move(text)) { reparse(); }

void TomlDocument::reparse() {
  m_root = parse_toml(m_text);
  // m_line_starts holds 0 plus the byte after every "\n" in ascending order, which the upper_bound
  // in line_begin relies on.
  m_line_starts.assign(1, 0);
  for (std::size_t i = 0; i < m_text.size(); ++i) {
    if (m_text[i] == '\n') m_line_starts.push_back(i + 1);
  }
  // A UTF-8 byte-order mark is measured here so that offset can skip it on the first line.
  m_bom = m_text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  auto nl = m_text.find('\n');
  // The newline style is taken from the first line ending, and every inserted line uses it.
  m_newline = (nl != std::string::npos && nl > 0 && m_text[nl - 1] == '\r') ? "\r\n" : "\n";
}

void TomlDocument::apply(std::vector<Edit> edits, std::string_view what) {
  // Applying edits from the highest begin down leaves earlier offsets valid, so the edits must not
  // overlap. Two edits that share a begin are applied in the given order, so the later one ends up
  // in front of the earlier one.
  std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.begin > b.begin; });
  std::string text = m_text;
  for (const auto& e : edits) text.replace(e.begin, e.end - e.begin, e.replacement);
  std::string previous = std::move(m_text);
  m_text = std::move(text);
  try {
    reparse();
  } catch (const Error& e) {
    // The previous text is restored and reparsed so the tree matches the text again before the
    // error is thrown.
    m_text = std::move(previous);
    reparse();
    throw error_msg(fmt::format("cannot {}: the result would not be valid TOML ({})", what, e.chain_text()));
  }
}

std::size_t TomlDocument::offset(const toml::source_position& pos) const {
  // Lines and columns are 1-based and columns count characters, so each step skips one UTF-8
  // sequence whose length comes from its lead byte; column 3 of "é=1" is byte 3.
  std::size_t line = pos.line == 0 ? 0 : pos.line - 1;
  // A position past the last line maps to the end of the text.
  if (line >= m_line_starts.size()) return m_text.size();
  std::size_t p = m_line_starts[line] + (line == 0 ? m_bom : 0);
  for (std::size_t col = 1; col < pos.column && p < m_text.size(); ++col) {
    auto b = static_cast<unsigned char>(m_text[p]);
    p += b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : 4;
  }
  return std::min(p, m_text.size());
}

TomlDocument::Span TomlDocument::span_of(const toml::node& node) const {
  const auto& region = node.source();
  return {offset(region.begin), offset(region.end)};
}

std::vector<TomlDocument::Span> TomlDocument::value_spans() const {
  std::vector<Span> spans;
  // Recursion follows header tables, dotted tables and each element of an array of tables,
  // collecting the span of every value-like node. The result is sorted by begin.
  auto collect = [&](auto&& self, const toml::table& table) -> void {
    for (const auto& [key, node] : table) {
      if (is_value_like(node)) {
        spans.push_back(span_of(node));
      } else if (const auto* t = node.as_table()) {
        self(self, *t);
      } else {
        for (const auto& element : *node.as_array()) self(self, *element.as_table());
      }
    }
  };
  collect(collect, m_root);
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  return spans;
}

std::vector<TomlDocument::Header> TomlDocument::headers() const {
  const auto spans = value_spans();
  std::vector<Header> out;
  for (std::size_t start : m_line_starts) {
    // A line that starts strictly inside a value, such as a "[x]" line inside a multi-line string
    // or array, is not taken for a header.
    bool inside = std::any_of(spans.begin(), spans.end(),
                              [&](const Span& s) { return s.begin < start && start < s.end; });
    if (inside) continue;
    std::size_t p = start + (start == 0 ? m_bom : 0);
    while (p < m_text.size() && is_ws(m_text[p])) ++p;
    if (p >= m_text.size() || m_text[p] != '[') continue;
    auto path = parse_header(m_text, p);
    if (!path) continue;
    // Header holds the line start, the bracket position, the end of the line including its
    // newline, and the parsed path.
    out.push_back({start, p, line_end(p), std::move(*path)});
  }
  return out;
}

std::size_t TomlDocument::line_begin(std::size_t pos) const {
  // The first start greater than pos follows the line that holds pos; m_line_starts[0] is 0, so it
  // - 1 is always valid.
  auto it = std::upper_bound(m_line_starts.begin(), m_line_starts.end(), pos);
  return *(it - 1);
}

std::size_t TomlDocument::line_end(std::size_t pos) const {
  auto nl = m_text.find('\n', pos);
  return nl == std::string::npos ? m_text.size() : nl + 1;
}

const toml::node* TomlDocument::get(const TomlPath& path) const {
  // An empty path gives the root, and a path through an array or a plain value gives nullptr.
  const toml::node* node = &m_root;
  for (const auto& key : path) {
    const auto* table = node->as_table();
    if (!table) return nullptr;
    node = table->get(key);
    if (!node) return nullptr;
  }
  return node;
}

const toml::table& TomlDocument::table_at(const TomlPath& path) const {
  const toml::node* node = get(path);
  if (!node || !node->is_table()) {
    throw error_msg(fmt::format("[{}] is not a table", toml_path_text(path)));
  }
  return *node->as_table();
}

const toml::array& TomlDocument::array_at(const TomlPath& path) const {
  const toml::node* node = get(path);
  const auto* array = node ? node->as_array() : nullptr;
  // An array of tables is rejected here, because only value arrays can be edited item by item.
  if (!array || is_array_of_tables(*array)) {
    throw error_msg(fmt::format("{} is not an array", toml_path_text(path)));
  }
  return *array;
}

TomlDocument::TableKind TomlDocument::table_kind(const TomlPath& path, const toml::table& table) const {
  if (path.empty()) return TableKind::Root;
  if (table.is_inline()) return TableKind::Inline;
  // A table that begins at a '[' is Header when that header names exactly this path, and Implicit
  // when the header names a different path. Any other non-inline, non-root table is Dotted.
  std::size_t b = offset(table.source().begin);
  if (b < m_text.size() && m_text[b] == '[') {
    auto header = parse_header(m_text, b);
    return header && *header == path ? TableKind::Header : TableKind::Implicit;
  }
  return TableKind::Dotted;
}

std::optional<std::size_t> TomlDocument::innermost_inline(const TomlPath& path) const {
  std::optional<std::size_t> found;
  TomlPath prefix;
  for (std::size_t i = 0; i < path.size(); ++i) {
    prefix.push_back(path[i]);
    const auto* node = get(prefix);
    const auto* table = node ? node->as_table() : nullptr;
    // The loop runs to the end, so the deepest inline prefix wins; for {a, b, c} with a.b inline
    // the result is 2.
    if (table && table->is_inline()) found = i + 1;  // length of the inline table's path
  }
  return found;
}

std::pair<std::size_t, std::size_t> TomlDocument::section_of(const TomlPath& table_path) const {
  const auto all = headers();
  // The root section runs from the start of the text to the first header line, or to the end when
  // there is none.
  if (table_path.empty()) return {0, all.empty() ? m_text.size() : all.front().line_begin};
  std::size_t b = offset(table_at(table_path).source().begin);
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].begin != b) continue;
    // A table's section runs from the end of its header line to the start of the next header line.
    // A table whose start matches no header falls through to the throw.
    return {all[i].line_end, i + 1 < all.size() ? all[i + 1].line_begin : m_text.size()};
  }
  throw error_msg(fmt::format("cannot find the section of [{}]", toml_path_text(table_path)));
}

TomlDocument::Edit TomlDocument::section_append(const TomlPath& path, std::string_view body) const {
  std::string add;
  if (!m_text.empty() && m_text.back() != '\n') add += m_newline;
  std::string_view text = m_text;
  // The text "a = 1" gets "\n" to end its line and "\n" for a blank line, so "[t]" starts after
  // one blank line; empty text gets no leading newline.
  bool blank_before = text.empty() || text.ends_with("\n\n") || text.ends_with("\n\r\n");
  if (!add.empty() || !blank_before) add += m_newline;
  add += "[" + toml_path_text(path) + "]" + m_newline + std::string(body);
  return {m_text.size(), m_text.size(), add};
}

void TomlDocument::insert_entry(const TomlPath& table_path, std::string_view key, std::string_view value_text) {
  const std::string what = fmt::format("add {} to [{}]", toml_key(key), toml_path_text(table_path));
  // Inside an inline table, the rest of the path and the key become one dotted key within its
  // braces: table {a, b} with a inline and key k gives "b.k = v" in a's braces.
  if (auto inline_len = innermost_inline(table_path)) {
    TomlPath inline_path(table_path.begin(), table_path.begin() + static_cast<std::ptrdiff_t>(*inline_len));
    TomlPath rest(table_path.begin() + static_cast<std::ptrdiff_t>(*inline_len), table_path.end());
    rest.emplace_back(key);
    const std::string entry = join_keys(rest) + " = " + std::string(value_text);
    Span s = span_of(table_at(inline_path));
    std::size_t close = s.end - 1;
    std::size_t last = close;
    while (last > s.begin + 1 && is_ws(m_text[last - 1])) --last;
    if (last == s.begin + 1) {
      apply({{s.begin + 1, close, " " + entry + " "}}, what);
    } else {
      apply({{last, last, ", " + entry}}, what);
    }
    return;
  }

  TomlPath owner = table_path;
  TomlPath prefix;
  TableKind kind = table_kind(owner, table_at(owner));
  // A dotted table has no section of its own, so the code climbs to its owner, collecting segments
  // in front of the key. Under [t] holding "x.y = 1", adding k to t.x writes "x.k = …" in [t].
  while (kind == TableKind::Dotted) {
    prefix.insert(prefix.begin(), owner.back());
    owner.pop_back();
    kind = table_kind(owner, table_at(owner));
  }
  prefix.emplace_back(key);
  const std::string entry = join_keys(prefix) + " = " + std::string(value_text);

  if (kind == TableKind::Implicit) {
    // An implicit table has no header yet, so a new one is appended at the end of the text with
    // the entry as its body.
    apply({section_append(owner, entry + m_newline)}, what);
    return;
  }

  auto [begin, end] = section_of(owner);
  std::optional<Span> last;
  // The value in the section that ends furthest is the insertion anchor: the entry goes on the
  // next line with that value's indentation. An empty section gets the entry right at its start.
  for (const auto& s : value_spans()) {
    if (s.begin < begin || s.begin >= end) continue;
    if (!last || s.end > last->end) last = s;
  }
  std::size_t at = begin;
  std::string indent;
  if (last) {
    at = line_end(last->end);
    std::size_t lb = line_begin(last->begin);
    std::size_t p = lb;
    while (p < m_text.size() && is_ws(m_text[p])) ++p;
    indent = m_text.substr(lb, p - lb);
  }
  std::string add;
  // A newline is added only when the entry lands at the end of a text that lacks a final newline.
  if (at == m_text.size() && !m_text.empty() && m_text.back() != '\n') add += m_newline;
  add += indent + entry + m_newline;
  apply({{at, at, add}}, what);
}

void TomlDocument::replace_value(const TomlPath& path, std::string_view value_text) {
  const toml::node* node = get(path);
  if (!node || !is_value_like(*node)) {
    throw error_msg(fmt::format("{} is not a value that can be replaced", toml_path_text(path)));
  }
  Span s = span_of(*node);
  apply({{s.begin, s.end, std::string(value_text)}}, fmt::format("replace {}", toml_path_text(path)));
}

// An existing prefix must be a table, and a missing child of an inline table is added as "{}".
// Each insert_entry reparses, so the next get sees the new table. Any other missing prefix ends
// the walk with one header naming the full path.
void TomlDocument::ensure_table(const TomlPath& path) {
  TomlPath prefix;
  for (std::size_t i = 0; i < path.size(); ++i) {
    TomlPath parent = prefix;
    prefix.push_back(path[i]);
    if (const auto* node = get(prefix)) {
      if (!node->is_table()) throw error_msg(fmt::format("[{}] is not a table", toml_path_text(prefix)));
      continue;
    }
    if (innermost_inline(parent)) {
      insert_entry(parent, path[i], "{}");
      continue;
    }
    apply({section_append(path, "")}, fmt::format("add [{}]", toml_path_text(path)));
    return;
  }
}

void TomlDocument::set(const TomlPath& table_path, std::string_view key, std::string_view value_text) {
  ensure_table(table_path);
  // An existing value is replaced in place. An existing table or array of tables is removed first,
  // and the new entry is then inserted.
  if (const auto* existing = table_at(table_path).get(key)) {
    if (is_value_like(*existing)) {
      Span s = span_of(*existing);
      TomlPath path = table_path;
      path.emplace_back(key);
      apply({{s.begin, s.end, std::string(value_text)}}, fmt::format("replace {}", toml_path_text(path)));
      return;
    }
    remove(table_path, key);
  }
  insert_entry(table_path, key, value_text);
}

// Spans are only collected here and may overlap; remove merges them before applying.
void TomlDocument::removal_edits(const TomlPath& path, const toml::node& node, std::vector<Span>& out) const {
  const TomlPath parent_path(path.begin(), path.end() - 1);
  const toml::table& parent = table_at(parent_path);
  if (is_value_like(node)) {
    Span v = span_of(node);
    if (parent.is_inline()) {
      // The key's own position is needed because the value span does not include the key.
      const toml::key* key = nullptr;
      for (const auto& [k, n] : parent) {
        if (k.str() == path.back()) key = &k;
      }
      if (!key) throw error_msg(fmt::format("cannot find the key of {}", toml_path_text(path)));
      std::size_t kb = offset(key->source().begin);
      std::size_t after = v.end;
      while (after < m_text.size() && is_ws(m_text[after])) ++after;
      // A following comma is removed with the entry. Otherwise the preceding comma goes, so
      // removing b from "{ a = 1, b = 2 }" deletes ", b = 2". A lone entry empties the braces.
      if (after < m_text.size() && m_text[after] == ',') {
        ++after;
        while (after < m_text.size() && is_ws(m_text[after])) ++after;
        out.push_back({kb, after});
        return;
      }
      std::size_t before = kb;
      while (before > 0 && is_ws(m_text[before - 1])) --before;
      if (before > 0 && m_text[before - 1] == ',') {
        out.push_back({before - 1, v.end});
      } else {
        Span braces = span_of(parent);
        out.push_back({braces.begin + 1, braces.end - 1});
      }
      return;
    }
    if (innermost_inline(parent_path)) {
      throw error_msg(fmt::format("cannot remove {}: it is written as a dotted key inside an inline table",
                                  toml_path_text(path)));
    }
    // Outside inline tables, every line from the one where the value starts to the one where it
    // ends is removed.
    out.push_back({line_begin(v.begin), line_end(v.end)});
    return;
  }

  // A table written as a section (or made of sections and dotted keys): every section that
  // belongs to it goes, then every entry under it.
  auto remove_section_at = [&](std::size_t header_begin) {
    // Removal runs from the matching header's line start to the next header's line start. No span
    // is added when no header starts at header_begin.
    const auto all = headers();
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].begin != header_begin) continue;
      std::size_t end = m_text.size();
      if (i + 1 < all.size()) {
        end = all[i + 1].line_begin;
        // Comment lines right above the next header describe that header: keep them.
        while (end > all[i].line_end) {
          std::size_t lb = line_begin(end - 1);
          std::size_t p = lb;
          while (p < end && is_ws(m_text[p])) ++p;
          if (p >= end || m_text[p] != '#') break;
          end = lb;
        }
      }
      out.push_back({all[i].line_begin, end});
    }
  };
  auto remove_table = [&](auto&& self, const TomlPath& table_path, const toml::table& table) -> void {
    std::size_t b = offset(table.source().begin);
    // Only a table that starts at a '[' owns a section; dotted and implicit tables lose their
    // entries through the loop below.
    if (b < m_text.size() && m_text[b] == '[') remove_section_at(b);
    for (const auto& [k, child] : table) {
      TomlPath child_path = table_path;
      child_path.emplace_back(k.str());
      // Each element section of a nested array of tables is removed. The removal stops with an
      // error when an element holds a table or another array of tables.
      if (const auto* a = child.as_array(); a && is_array_of_tables(*a)) {
        for (const auto& element : *a) {
          std::size_t eb = offset(element.source().begin);
          remove_section_at(eb);
          for (const auto& [ek, enode] : *element.as_table()) {
            if (!is_value_like(enode)) {
              throw error_msg(fmt::format("cannot remove {}: it holds nested tables of an array of tables",
                                          toml_path_text(path)));
            }
          }
        }
      } else if (is_value_like(child)) {
        removal_edits(child_path, child, out);
      } else {
        self(self, child_path, *child.as_table());
      }
    }
  };
  // The only array reaching this point is an array of tables, because value arrays were handled
  // above.
  if (const auto* a = node.as_array()) {
    for (const auto& element : *a) remove_section_at(offset(element.source().begin));
    return;
  }
  remove_table(remove_table, path, *node.as_table());
}

bool TomlDocument::remove(const TomlPath& table_path, std::string_view key) {
  const toml::node* table = get(table_path);
  if (!table || !table->is_table()) return false;
  const toml::node* node = table->as_table()->get(key);
  if (!node) return false;
  TomlPath path = table_path;
  path.emplace_back(key);
  std::vector<Span> spans;
  removal_edits(path, *node, spans);
  // Sorting and then merging overlapping or touching spans into single deletions keeps the edits
  // disjoint, as apply requires.
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::vector<Edit> edits;
  for (const auto& s : spans) {
    if (!edits.empty() && s.begin <= edits.back().end) {
      edits.back().end = std::max(edits.back().end, s.end);
    } else {
      edits.push_back({s.begin, s.end, ""});
    }
  }
  apply(std::move(edits), fmt::format("remove {}", toml_path_text(path)));
  return true;
}

namespace {

// comma is the position of the separator after the element, if it has one.
struct ArrayItem {
  std::size_t begin;
  std::size_t end;
  std::optional<std::size_t> comma;
};

}  // namespace

// Items of an array with the comma that follows each (comments skipped).
static std::vector<ArrayItem> array_items(const std::string& text, std::size_t close,
                                          const std::vector<std::pair<std::size_t, std::size_t>>& spans) {
  std::vector<ArrayItem> items;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    ArrayItem item{spans[i].first, spans[i].second, std::nullopt};
    // The comma is searched for between the end of this item and the start of the next (or the
    // closing bracket), and '#' comments are skipped so that a comma inside one is ignored.
    std::size_t limit = i + 1 < spans.size() ? spans[i + 1].first : close;
    for (std::size_t p = item.end; p < limit; ++p) {
      if (text[p] == '#') {
        while (p < limit && text[p] != '\n') ++p;
      } else if (text[p] == ',') {
        item.comma = p;
        break;
      }
    }
    items.push_back(item);
  }
  return items;
}

void TomlDocument::replace_array_item(const TomlPath& array_path, std::size_t index, std::string_view value_text) {
  const toml::array& array = array_at(array_path);
  if (index >= array.size()) {
    throw error_msg(fmt::format("{} has no item {}", toml_path_text(array_path), index));
  }
  Span s = span_of(*array.get(index));
  apply({{s.begin, s.end, std::string(value_text)}}, fmt::format("replace an item of {}", toml_path_text(array_path)));
}

void TomlDocument::remove_array_item(const TomlPath& array_path, std::size_t index) {
  const toml::array& array = array_at(array_path);
  if (index >= array.size()) {
    throw error_msg(fmt::format("{} has no item {}", toml_path_text(array_path), index));
  }
  Span whole = span_of(array);
  std::size_t close = whole.end - 1;
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (const auto& element : array) {
    Span s = span_of(element);
    spans.emplace_back(s.begin, s.end);
  }
  auto items = array_items(m_text, close, spans);
  const ArrayItem& item = items[index];
  const std::size_t limit = index + 1 < items.size() ? items[index + 1].begin : close;

  std::vector<Edit> edits;
  auto drop_previous_comma = [&] {
    // When the removed item had no comma after it, the previous item's comma would be left
    // trailing, so it is deleted too.
    if (!item.comma && index > 0 && items[index - 1].comma) {
      edits.push_back({*items[index - 1].comma, *items[index - 1].comma + 1, ""});
    }
  };

  std::size_t lb = line_begin(item.begin);
  // The item starts its own line when only blanks lie before it and that line begins after the
  // array's opening bracket.
  bool starts_line = lb > whole.begin &&
                     std::all_of(m_text.begin() + static_cast<std::ptrdiff_t>(lb),
                                 m_text.begin() + static_cast<std::ptrdiff_t>(item.begin), is_ws);
  // It ends its line when only blanks, an optional comment and a "\n" or "\r\n" follow the item or
  // its comma.
  std::size_t p = item.comma ? *item.comma + 1 : item.end;
  while (p < limit && is_ws(m_text[p])) ++p;
  if (p < limit && m_text[p] == '#') {
    while (p < limit && m_text[p] != '\n') ++p;
  }
  if (p < limit && m_text[p] == '\r' && p + 1 < limit && m_text[p + 1] == '\n') ++p;
  bool ends_line = p < limit && m_text[p] == '\n';

  if (starts_line && ends_line) {
    // The whole line goes, comment and newline included: in "[\n  1,\n  2,\n]", index 0 deletes "
    // 1,\n".
    edits.push_back({lb, p + 1, ""});
    drop_previous_comma();
  } else if (item.comma) {
    std::size_t e = *item.comma + 1;
    while (e < limit && is_ws(m_text[e])) ++e;
    // "[1, 2]" at index 0 deletes "1, " and leaves "[2]".
    edits.push_back({item.begin, e, ""});
  } else {
    std::size_t b = item.begin;
    while (b > whole.begin + 1 && is_ws(m_text[b - 1])) --b;
    edits.push_back({b, item.end, ""});
    drop_previous_comma();
  }
  apply(std::move(edits), fmt::format("remove an item of {}", toml_path_text(array_path)));
}

void TomlDocument::append_array_items(const TomlPath& array_path, const std::vector<std::string>& value_texts,
                                      const TomlAppendOptions& options) {
  if (value_texts.empty()) return;
  const toml::array& array = array_at(array_path);
  Span whole = span_of(array);
  const std::size_t close = whole.end - 1;
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (const auto& element : array) {
    Span s = span_of(element);
    spans.emplace_back(s.begin, s.end);
  }
  auto items = array_items(m_text, close, spans);
  const std::string_view array_text(m_text.data() + whole.begin, whole.end - whole.begin);

  // In Auto layout, an empty array or one that already spans lines becomes multi-line.
  bool multi = options.layout == TomlArrayLayout::MultiLine ||
               (options.layout == TomlArrayLayout::Auto &&
                (items.empty() || array_text.find('\n') != std::string_view::npos));
  // Unless the options say otherwise, the trailing comma copies the last item's, and an empty
  // array gets none.
  bool trailing = options.trailing_comma.value_or(!items.empty() && items.back().comma.has_value());

  auto indent_at = [&](std::size_t pos) {
    std::size_t lb = line_begin(pos);
    std::size_t p = lb;
    while (p < m_text.size() && is_ws(m_text[p])) ++p;
    // The flag tells whether pos is the first non-blank character of a line that starts after the
    // opening bracket.
    return std::pair{m_text.substr(lb, p - lb), p == pos && lb > whole.begin};
  };
  // The indentation of the line where the array opens is placed before ']' when that bracket is
  // rewritten.
  const std::string closing_indent = indent_at(whole.begin).first;

  std::vector<Edit> edits;
  const std::string what = fmt::format("append to {}", toml_path_text(array_path));
  if (!multi) {
    std::string joined;
    for (std::size_t i = 0; i < value_texts.size(); ++i) joined += (i ? ", " : "") + value_texts[i];
    if (items.empty()) {
      // An empty single-line array has its inside replaced by the joined values.
      edits.push_back({whole.begin + 1, close, joined + (trailing ? "," : "")});
    } else if (items.back().comma) {
      std::size_t at = *items.back().comma + 1;
      edits.push_back({at, at, " " + joined + (trailing ? "," : "")});
    } else {
      edits.push_back({items.back().end, items.back().end, ", " + joined + (trailing ? "," : "")});
    }
    apply(std::move(edits), what);
    return;
  }

  std::string indent = "    ";
  if (options.indent) {
    indent = *options.indent;
  } else if (!items.empty()) {
    auto [ws, own_line] = indent_at(items.back().begin);
    if (own_line) indent = ws;
  }
  std::string lines;
  for (std::size_t i = 0; i < value_texts.size(); ++i) {
    bool comma = i + 1 < value_texts.size() || trailing;
    lines += indent + value_texts[i] + (comma ? "," : "") + m_newline;
  }

  std::size_t after = whole.begin + 1;
  std::string comma;  // the one the last item needs before anything follows it
  if (!items.empty()) {
    const ArrayItem& last = items.back();
    if (last.comma) {
      after = *last.comma + 1;
    } else {
      comma = ",";
      after = last.end;
    }
  }
  auto nl = m_text.find('\n', after);
  // When a newline follows the anchor before ']', the comma goes right after the last item and the
  // new lines are inserted at the next line start, so a comment after that item stays put.
  if (nl != std::string::npos && nl < close) {
    if (!comma.empty()) edits.push_back({after, after, comma});
    edits.push_back({nl + 1, nl + 1, lines});
  } else {
    // Otherwise everything up to ']' is rewritten, so "[]" becomes "[\n    a\n]".
    edits.push_back({after, close, comma + m_newline + lines + closing_indent});
  }
  apply(std::move(edits), what);
}

}  // namespace vyr
