// Edits of `.env` text that keep every other byte: comments, blank lines, `export`, quoting,
// duplicate assignments, values over several lines, a byte-order mark and the line ends.
//
// A DotenvDocument reads its text once; each edit then costs about the size of what it changes,
// and text() puts the result together once, so that any number of edits stays linear in the size
// of the text. The result is the text that applying the same edits one after another, each to a
// fresh read of the text before it, would give.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vyr {

class DotenvDocument {
 public:
  explicit DotenvDocument(std::string text = {});

  // The value parse_dotenv takes for `name` now (its last readable assignment wins), or none.
  std::optional<std::string_view> value(std::string_view name) const;

  // Makes `name` read as `value`: its last assignment (all its lines, for a value over several)
  // becomes "name=value", keeping the line end it had, or the line is appended with the line end
  // the text uses. The value is quoted where needed (dotenv_value_text). Nothing changes when the
  // name already reads as `value`; returns whether something did.
  bool set(std::string_view name, std::string_view value);

  // Drops every assignment of `name` (all the lines of a value over several) with its line end.
  // Returns false, changing nothing, when none assigns it.
  bool remove(std::string_view name);

  // Whether an edit changed the text.
  bool changed() const { return m_changed; }

  // The text with every edit in place. Once changed, a text that is not empty ends with a line
  // end. The line end of added lines is that of the first line of the text as it was read
  // (a line feed when it has none).
  std::string text() const;

 private:
  // An assignment of the text, or one an edit added (after all of the text).
  struct Line {
    std::string name;
    std::size_t begin = 0;
    std::size_t end = 0;
    std::optional<std::string> replacement;  // its new text, without the line end
    bool removed = false;
    bool added = false;
    // The reading of an assignment before it looked at it (DotenvSpan::read_to).
    bool read_by_another = false;
  };

  void read(std::string text);
  // Whether replacing `line` with `new_text` (none: dropping it) may change how another
  // assignment reads, so that the text must be read again to know what a fresh read would see.
  bool changes_other_readings(const Line& line, const std::string* new_text) const;

  std::string m_text;
  std::string m_line_end;
  std::vector<Line> m_lines;
  // The lines of each name that are still there, in order.
  std::unordered_map<std::string, std::vector<std::size_t>> m_lines_of;
  std::unordered_map<std::string, std::string> m_values;
  // Where a value in double or single quotes starts that never closes (DotenvSpan::open_quote).
  std::size_t m_open_double = std::string::npos;
  std::size_t m_open_single = std::string::npos;
  bool m_changed = false;
};

}  // namespace vyr
