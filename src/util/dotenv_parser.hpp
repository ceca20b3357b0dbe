// Reader of `.env` text: one result per assignment, in file order. It never touches
// the process environment.
//
// Syntax, line by line:
//   - blank lines and lines whose first non-blank character is "#" are skipped;
//   - an assignment is an optional "export" and blanks, a name ([A-Za-z_][A-Za-z0-9_.]*),
//     optional blanks, "=", optional blanks and a value;
//   - a value in single quotes is taken literally; a value in double quotes understands the
//     escapes \n \r \t \" \\ \$ (any other backslash is kept as it stands); after the closing
//     quote only blanks or a "#" comment may follow;
//   - a quoted value may go on over several lines, up to its closing quote, with its line breaks
//     in the value; a quote that never closes, or whose closing quote on a later line is
//     followed by more than a comment, makes its first line an error and nothing more;
//   - an unquoted value ends at a "#" that follows a blank, also when nothing stands before it
//     ("NAME= # note" is empty, "NAME=#x" is "#x"), and loses its trailing blanks; an empty
//     value ("NAME=") is the empty text;
//   - a line that is not valid UTF-8, has no "=", an invalid name or an unclosed quote is
//     an error for that assignment alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vyr {

struct DotenvEntry {
  std::string key;
  std::string value;
  bool operator==(const DotenvEntry&) const = default;
};

// An assignment that could not be read.
struct DotenvLineError {
  std::size_t line = 0;  // 1-based
  std::string message;
  bool operator==(const DotenvLineError&) const = default;
};

using DotenvItem = std::variant<DotenvEntry, DotenvLineError>;

// Every assignment of text in file order (a leading UTF-8 byte-order mark is ignored).
std::vector<DotenvItem> parse_dotenv(std::string_view text);

// Where an assignment stands in the text, for editors that replace or drop it whole: from the
// start of its first line to the end of its last one, the final line feed left out (a value
// over several lines takes them all).
struct DotenvSpan {
  std::string name;
  std::size_t begin = 0;
  std::size_t end = 0;
  // The value parse_dotenv reads; none when it could not be read.
  std::optional<std::string> value;
  // How far the reading looked: `end`, or, for a first line that could not be read because of
  // how its quote closed on a later line, the end of that line. Replacing or dropping an
  // assignment that starts between `begin` and `read_to` may change how this one reads.
  std::size_t read_to = 0;
  // The quote of a value that never closes ('"' or '\''; 0 for none): a line after it that comes
  // to hold this quote may close it, and so change how it and what follows it read.
  char open_quote = 0;
};

// The span of every assignment whose name could be read, in file order, also of one whose
// value could not (it then spans its first line).
std::vector<DotenvSpan> dotenv_assignment_spans(std::string_view text);

// The value as the right-hand side of an assignment, so that parse_dotenv reads it back
// unchanged: as it stands when that is safe, else in single quotes, else (a line break or a
// single quote in it) in double quotes with escapes.
std::string dotenv_value_text(std::string_view value);

}  // namespace vyr
