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

// What the reader takes from the start of a line on, for editors that keep the reading of a
// text up to date line by line (DotenvDocument).
struct DotenvSpan {
  // The name it assigns, also when its value could not be read; empty for a blank line, a
  // comment or a line whose name could not be read.
  std::string name;
  // The end of its last line, the final line feed left out: a value over several lines takes
  // them all.
  std::size_t end = 0;
  // The value parse_dotenv reads; none when it could not be read.
  std::optional<std::string> value;
  // The quote of a value that does not close in the text read ('"' or '\''; 0 for none): a line
  // after that text that holds this quote (dotenv_line_closes_quote) closes it there.
  char open_quote = 0;
};

// What parse_dotenv reads at the start of `text`, taken as the start of a line (a byte-order mark
// already passed over) with nothing after `text`: a quoted value reads on over its lines only.
DotenvSpan read_dotenv_assignment(std::string_view text);

// Whether a value in `quote` that opened on an earlier line closes in `line` (a line without its
// line feed): the line holds that quote outside the escapes of double quotes.
bool dotenv_line_closes_quote(std::string_view line, char quote);

// The value as the right-hand side of an assignment, so that parse_dotenv reads it back
// unchanged: as it stands when that is safe, else in single quotes, else (a line break or a
// single quote in it) in double quotes with escapes.
std::string dotenv_value_text(std::string_view value);

// Every right-hand side that parse_dotenv reads back as the value, dotenv_value_text's first, then
// the other quotes: a line that must not close a quote left open above it picks among them.
std::vector<std::string> dotenv_value_texts(std::string_view value);

}  // namespace vyr
