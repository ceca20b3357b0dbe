/*
 * Splits text into lines and word-wraps long lines so that the trailing space of every line but
 * the last is as even as possible. wrap_text cuts the text with split_text_lines and passes each
 * line that is at least width bytes long to fill_line. It keeps other lines as they are and joins
 * everything with "\n". fill_line turns a line into Word records through split_words, picks break
 * points by dynamic programming over those words, then rebuilds each output line from the words
 * and the gaps between them.
 */
#include "util/text_wrap.hpp"

#include <limits>

#include "util/display_width.hpp"

namespace vyr {

std::vector<std::string> split_text_lines(std::string_view text, EmptyText empty) {
  std::vector<std::string> lines;
  if (text.empty()) {
    if (empty == EmptyText::OneEmptyLine) lines.emplace_back();
    return lines;
  }
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    std::size_t end = nl;
    // Only a "\r" directly before the "\n" is trimmed; a "\r" anywhere else stays in the line, and
    // end > start keeps an empty line from underflowing.
    if (end > start && text[end - 1] == '\r') --end;
    lines.emplace_back(text.substr(start, end - start));
    // The loop stops once start reaches the end, so "a\n" gives {"a"} while "a\n\nb" gives {"a",
    // "", "b"}.
    start = nl + 1;
  }
  return lines;
}

namespace {

// gap_width is the byte count of the gap, so a tab in a gap counts as one column.
struct Word {
  std::string text;     // the word, with any indentation that led the line
  std::size_t width;    // display width of text
  std::string gap;      // whitespace that followed it
  std::size_t gap_width;
};

std::vector<Word> split_words(std::string_view line) {
  std::vector<Word> words;
  std::size_t pos = 0;
  std::string indent;
  while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) indent += line[pos++];
  while (pos < line.size()) {
    std::size_t end = pos;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') {
      // A command in backticks is one word, blanks and all, when its closing backtick follows.
      if (line[end] == '`') {
        std::size_t close = line.find('`', end + 1);
        // Without a closing backtick, the backtick is an ordinary character and the word ends at
        // the next blank.
        if (close != std::string_view::npos) {
          end = close + 1;
          continue;
        }
      }
      ++end;
    }
    std::size_t gap_end = end;
    while (gap_end < line.size() && (line[gap_end] == ' ' || line[gap_end] == '\t')) ++gap_end;
    std::string text = indent + std::string(line.substr(pos, end - pos));
    indent.clear();
    std::string gap(line.substr(end, gap_end - end));
    std::size_t gap_width = gap.size();
    words.push_back({std::move(text), 0, std::move(gap), gap_width});
    // The width is computed after the push because text has already been moved into the vector.
    words.back().width = display_width(words.back().text);
    pos = gap_end;
  }
  // A line made only of blanks becomes one word holding them, so fill_line returns those blanks
  // rather than an empty line.
  if (words.empty() && !indent.empty()) words.push_back({indent, display_width(indent), "", 0});
  return words;
}

}  // namespace

std::vector<std::string> fill_line(std::string_view line, std::size_t width) {
  auto words = split_words(line);
  if (words.empty()) return {std::string()};
  std::size_t n = words.size();
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  // cost[i]: least cost of laying out words i..n-1; next[i]: first word of the next line.
  std::vector<double> cost(n + 1, kInfinity);
  std::vector<std::size_t> next(n + 1, n);
  cost[n] = 0;
  // The loop walks from the last word backwards, so cost[j + 1] is already final when the line
  // i..j is tried.
  for (std::size_t i = n; i-- > 0;) {
    std::size_t line_width = 0;
    for (std::size_t j = i; j < n; ++j) {
      // A gap is counted only once a second word joins the line, and it is always the gap that
      // followed the previous word.
      if (j > i) line_width += words[j - 1].gap_width;
      line_width += words[j].width;
      // A line always holds at least one word, even when that word alone is too wide.
      if (line_width > width && j > i) break;
      double gap = line_width > width ? 0.0 : static_cast<double>(width - line_width);
      // The last line is free and every other line pays its slack squared; with width 10, a line
      // "aa bb" of width 5 costs 25.
      double penalty = j + 1 == n ? 0.0 : gap * gap;
      double total = penalty + cost[j + 1];
      // The strict < keeps the shortest candidate line when two layouts cost the same.
      if (total < cost[i]) {
        cost[i] = total;
        next[i] = j + 1;
      }
    }
  }
  std::vector<std::string> lines;
  // Following next[] from word 0 rebuilds the chosen lines; the gap after a line's last word is
  // dropped at the break.
  for (std::size_t i = 0; i < n; i = next[i]) {
    std::string text;
    for (std::size_t j = i; j < next[i]; ++j) {
      if (j > i) text += words[j - 1].gap;
      text += words[j].text;
    }
    lines.push_back(std::move(text));
  }
  return lines;
}

std::string wrap_text(std::string_view text, std::size_t width) {
  std::string out;
  bool first = true;
  for (const auto& line : split_text_lines(text, EmptyText::NoLines)) {
    std::vector<std::string> pieces;
    // The test compares bytes, not display columns, so a short line is copied unchanged and
    // fill_line sees only long ones.
    if (line.size() >= width) {
      pieces = fill_line(line, width);
    } else {
      pieces.push_back(line);
    }
    for (auto& piece : pieces) {
      // "\n" goes only between pieces, so a final newline of the input does not reappear.
      if (!first) out += '\n';
      out += piece;
      first = false;
    }
  }
  return out;
}

}  // namespace vyr
