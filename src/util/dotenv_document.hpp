// Edits of `.env` text that keep every other byte: comments, blank lines, `export`, quoting,
// duplicate assignments, values over several lines, a byte-order mark and the line ends.
//
// A DotenvDocument reads its text once; each edit then costs about the size of what it changes,
// and text() puts the result together once, so that any number of edits stays linear in the size
// of the text. The result is the text that applying the same edits one after another, each to a
// fresh read of the text before it, would give.
//
// How a line reads depends on the lines after it only through a quoted value that does not close
// on its own line: the value reads on up to the next line that closes its quote. So an edit reads
// again its own line, the at most two lines whose quotes look past it (one of each quote), and
// further on only as long as the reading differs from the one before the edit. Which line closes
// a quote next, and whether lines are valid UTF-8, is kept in ordered indices, so that a line whose
// quote looks far ahead is read again without reading the lines in between.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vyr {

class DotenvDocument {
 public:
  explicit DotenvDocument(std::string text = {});
  // Lines are views into the document's own texts: a copy or a move would leave them behind.
  DotenvDocument(const DotenvDocument&) = delete;
  DotenvDocument& operator=(const DotenvDocument&) = delete;

  // A comment line that closes a quote of either kind left open above it, with more than a
  // comment after the quote: the quote's line stays the error it was and reads no further.
  static constexpr std::string_view kQuoteStop = "# \"' closes the quote left open above";

  // The value parse_dotenv takes for `name` now (its last readable assignment wins), or none.
  std::optional<std::string_view> value(std::string_view name) const;

  // Every name that reads a value now, with that value.
  std::map<std::string, std::string> values() const;

  // Makes `name` (a name the reader takes) read as `value` (valid UTF-8), every other name reading
  // as before: its last assignment (all its lines, for a value over several) becomes
  // "name=value", keeping the line end it had, or the line is appended with the line end the text
  // uses. The value is quoted where needed (dotenv_value_text), in another way where that would
  // close a quote left open above the line (dotenv_value_texts), and where every way would, the
  // line gets kQuoteStop before it. Nothing changes when the name already reads as `value`;
  // returns whether something did.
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

  // How many bytes the readings of lines have taken so far, the first reading included: the work
  // the edits cost, which stays within a small multiple of the text and the edits.
  std::size_t bytes_read() const { return m_bytes_read; }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // What stands at a line in the reading of the text as it is now.
  enum class Role {
    Unread,  // an edit put the line there; it is read next
    Start,   // the reader stands there: an assignment, a blank line, a comment or a bad line
    Inside,  // a later line of a value over several lines
  };

  // The reading at a line that the reader stands at: the name it assigns (empty when none), its
  // value when readable, its last line, and the last line its reading looked at (kNone: every
  // line after it) for a quote that did not close where it should, with that quote.
  struct Reading {
    std::string name;
    std::optional<std::string> value;
    std::size_t last = 0;
    std::size_t looks_to = 0;
    char quote = 0;
  };

  // A line of the text (without its line feed), one an edit put in place of an assignment, or one
  // added after them. Lines keep their place: an edit replaces or drops them, and adds lines only
  // at the end. A Start holds its reading.
  struct Line : Reading {
    std::string_view content;
    // The kQuoteStop line that set put before the line, with its carriage return when the line
    // ends with CR LF; empty for none. It closes both quotes as the line would not.
    std::string_view stop;
    bool terminated = true;  // a line feed follows it
    bool added = false;
    bool dropped = false;
    // Whether the line closes a value in double quotes ([0]) or single quotes ([1]) that opened
    // on an earlier line as it should, with only a comment after the quote.
    bool closes_well[2] = {false, false};
    std::size_t next = kNone;  // the next and previous lines not dropped
    std::size_t prev = kNone;
    Role role = Role::Unread;
  };

  // The Start lines that assign a name, and those of them that read a value.
  struct Assignments {
    std::set<std::size_t> all;
    std::set<std::size_t> readable;
  };

  void read(std::string text);
  std::size_t add_line(std::string_view content);
  std::string_view keep(std::string content);
  void set_content(std::size_t at, std::string_view content);
  void drop(std::size_t at);
  // Takes the reading of a Start line out of the indices.
  void forget(std::size_t at);
  Reading read_at(std::size_t at);
  // The lines before `at` that open a quote which reads on to `at`, at most one of each quote.
  std::vector<std::size_t> quotes_open_at(std::size_t at) const;
  // Whether the quote opened at `opener` (a Start whose quote did not close as it should) now
  // closes as it should on a later line, and so takes the lines up to there.
  bool quote_closes_well(std::size_t opener) const;
  // Makes `at` a Start with `reading`, the lines up to its last one Inside.
  void place(std::size_t at, Reading reading);
  // Reads from `at` on until a line that was a Start before the edit at `edited` comes after it;
  // returns that line (kNone: the end of the text).
  std::size_t read_on(std::size_t at, std::size_t edited);
  // Brings the reading up to date after the lines at `edited` were replaced or dropped.
  void settle(std::vector<std::size_t> edited);
  // A byte-order mark that an edit brings to the start of the text is one: the reader passes
  // over it. Returns whether the first line started with one.
  bool take_leading_mark();
  // A text that an edit leaves with nothing but its byte-order mark gets a line end after it:
  // an empty line, which the text keeps. Returns whether it added that line.
  bool mark_empty_text();
  // The first edit gives the last line of the text its line end, which does not change how it
  // reads.
  void end_last_line();

  std::string m_text;
  bool m_bom = false;
  std::string m_line_end;
  std::vector<Line> m_lines;
  std::size_t m_first = kNone;
  std::size_t m_last = kNone;
  // Texts that edits put in place; a deque keeps them where they are.
  std::deque<std::string> m_kept;
  // The lines that close a value in double quotes ([0]) or single quotes ([1]), that are not
  // valid UTF-8, and the Start lines whose reading looked past their last line, by quote.
  std::set<std::size_t> m_closing[2];
  std::set<std::size_t> m_invalid;
  std::set<std::size_t> m_looking[2];
  std::unordered_map<std::string, Assignments> m_names;
  bool m_changed = false;
  std::size_t m_bytes_read = 0;
};

}  // namespace vyr
