// TOML reading (toml++) and edits that keep the rest of the text byte for byte.
//
// A TomlDocument holds the original text and its parse. Every edit rewrites only the span
// of text it is about (a value, one entry's line, an array item, the end of a section) and
// parses the result again, so comments, key order, quoting, blank lines and line endings
// (LF or CRLF) stay exactly as the user wrote them everywhere else.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <toml++/toml.h>

namespace vyr {

// Parses `text`. Throws an Error whose message is the parser's description followed by
// "(line L, column C)" (no context phrase: callers add "failed to parse {file}").
toml::table parse_toml(std::string_view text);

// A path of table keys from the document root ({"tool", "uv", "sources"}).
using TomlPath = std::vector<std::string>;

enum class TomlArrayLayout {
  // One line per item when the array is empty or its text already spans several lines.
  Auto,
  OneLine,
  MultiLine,
};

struct TomlAppendOptions {
  TomlArrayLayout layout = TomlArrayLayout::Auto;
  // Indentation of items on their own lines; none: the last item's, else four spaces.
  std::optional<std::string> indent;
  // Whether the new last item is followed by a comma; none: as the array's last item was
  // (an empty array gets none).
  std::optional<bool> trailing_comma;
};

class TomlDocument {
 public:
  // Parses `text` (errors as parse_toml).
  explicit TomlDocument(std::string text);

  const std::string& text() const { return m_text; }
  const toml::table& root() const { return m_root; }
  // The node at `path` through tables (inline or not), or null.
  const toml::node* get(const TomlPath& path) const;

  // Every edit below throws an Error when the path does not lead where it must (a table, an
  // array, an existing item) or when the edit would not leave valid TOML; the document is
  // then unchanged. Value texts are inserted as written (see toml_string and friends).

  // Replaces the value at `path` (a plain value, an array or an inline table).
  void replace_value(const TomlPath& path, std::string_view value_text);
  // Makes sure a table exists at `path`: a missing one becomes a new "[a.b]" section at the
  // end of the document, or an empty inline table inside an inline parent.
  void ensure_table(const TomlPath& path);
  // Sets `key` in the table at `table_path` (created when missing): an existing value is
  // replaced in place; a new entry goes after the table's last entry.
  void set(const TomlPath& table_path, std::string_view key, std::string_view value_text);
  // Removes `key` from the table at `table_path` with its line (or its place in an inline
  // table, comma included); a sub-table written as a section loses its section. False when
  // the key or the table is absent.
  bool remove(const TomlPath& table_path, std::string_view key);

  // Array items (the array at `array_path` must be a value array, not an array of tables).
  void replace_array_item(const TomlPath& array_path, std::size_t index, std::string_view value_text);
  // Removes one item with its comma; an item alone on its line goes with its line (and a
  // comment on it).
  void remove_array_item(const TomlPath& array_path, std::size_t index);
  // Appends items after the last one. On several lines each new item gets a line of its own
  // right after the last item's line (its comment stays with it) and the closing bracket
  // ends up on a line of its own.
  void append_array_items(const TomlPath& array_path, const std::vector<std::string>& value_texts,
                          const TomlAppendOptions& options = {});

  // "\r\n" when the document's first line ends that way, else "\n".
  const std::string& newline() const { return m_newline; }

 private:
  struct Edit {
    std::size_t begin;
    std::size_t end;
    std::string replacement;
  };
  struct Span {
    std::size_t begin;
    std::size_t end;
  };
  struct Header {
    std::size_t line_begin;  // start of the header's line
    std::size_t begin;       // the first '['
    std::size_t line_end;    // after the line's newline
    TomlPath path;
  };
  enum class TableKind { Root, Header, Implicit, Dotted, Inline };

  void reparse();
  void apply(std::vector<Edit> edits, std::string_view what);
  std::size_t offset(const toml::source_position& pos) const;
  Span span_of(const toml::node& node) const;
  std::vector<Span> value_spans() const;
  std::vector<Header> headers() const;
  TableKind table_kind(const TomlPath& path, const toml::table& table) const;
  const toml::table& table_at(const TomlPath& path) const;
  const toml::array& array_at(const TomlPath& path) const;
  std::optional<std::size_t> innermost_inline(const TomlPath& path) const;
  std::pair<std::size_t, std::size_t> section_of(const TomlPath& table_path) const;
  std::size_t line_begin(std::size_t pos) const;
  std::size_t line_end(std::size_t pos) const;
  // The edit that adds a new "[path]" section (then `body`) at the end, after a blank line.
  Edit section_append(const TomlPath& path, std::string_view body) const;
  void insert_entry(const TomlPath& table_path, std::string_view key, std::string_view value_text);
  void removal_edits(const TomlPath& path, const toml::node& node, std::vector<Span>& out) const;

  std::string m_text;
  toml::table m_root;
  std::vector<std::size_t> m_line_starts;
  std::size_t m_bom = 0;
  std::string m_newline = "\n";
};

// A TOML basic string: double quotes, with quotes, backslashes and control characters escaped.
std::string toml_string(std::string_view text);
// A key as written: bare when it is only ASCII letters, digits, "_" and "-", else quoted.
std::string toml_key(std::string_view key);
// "{ a = 1, b = 2 }" from (key, value text) pairs; "{}" when empty.
std::string toml_inline_table(const std::vector<std::pair<std::string, std::string>>& entries);
// The dotted path as a table header would write it ("tool.uv.sources").
std::string toml_path_text(const TomlPath& path);

}  // namespace vyr
