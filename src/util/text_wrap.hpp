// Cutting text into lines and filling lines to a width by word wrapping.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vyr {

enum class EmptyText { OneEmptyLine, NoLines };

// Cuts text at every "\n"; a "\r" directly before a "\n" is dropped, and a final "\n"
// ends the last line without starting an empty one. An empty text gives one empty line
// or none, as asked.
std::vector<std::string> split_text_lines(std::string_view text, EmptyText empty = EmptyText::OneEmptyLine);

// Word-wraps one line to at most width display columns, choosing breaks by optimal fit
// (the least sum of squared trailing gaps over every line but the last). Spacing inside
// a line is kept. A word is never broken (it may be a link or a path that must stay whole):
// a word wider than width gets a line of its own, wider than width. A command in backticks
// counts as one word, so it is never split across lines either. Width 0 puts every word on a
// line of its own.
std::vector<std::string> fill_line(std::string_view line, std::size_t width);

// Wraps a text: each of its lines whose length in bytes is at least width is filled by
// fill_line, any other line is kept as it is; the results are joined with "\n".
// An empty text gives an empty text.
std::string wrap_text(std::string_view text, std::size_t width);

}  // namespace vyr
