/*
 * Interprets terminal output into a grid of rows×cols cells. feed splits bytes into escape
 * sequences, control characters and UTF-8 characters. It passes CSI sequences to csi and printable
 * characters to put, which wraps lines and scrolls through line_feed. A sequence cut off at the
 * end of the input is kept in m_partial and completed by the next feed. row and text read the grid
 * back as strings.
 */
#include "support/virtual_screen.hpp"

#include <algorithm>

#include "util/display_width.hpp"

namespace vyr::test {

VirtualScreen::VirtualScreen(int rows, int cols)
    : m_rows(rows), m_cols(cols), m_cells(rows, std::vector<std::string>(cols, " ")) {}

// Keeps existing cells, pads new ones with spaces or cuts the grid to size, then clamps the cursor
// inside.
void VirtualScreen::resize(int rows, int cols) {
  m_cells.resize(rows, std::vector<std::string>(cols, " "));
  for (auto& r : m_cells) r.resize(cols, " ");
  m_rows = rows;
  m_cols = cols;
  m_row = std::min(m_row, rows - 1);
  m_col = std::min(m_col, cols - 1);
}

// At the bottom row the grid scrolls: the top row is dropped, a blank row is added, and the cursor
// stays where it is.
void VirtualScreen::line_feed() {
  if (m_row + 1 < m_rows) {
    ++m_row;
    return;
  }
  m_cells.erase(m_cells.begin());
  m_cells.emplace_back(m_cols, " ");
}

// Wrapping is deferred. Example with 10 columns: a width-1 character at column 9 moves the column
// to 10, which is clamped back to 9 with the wrap pending, and the next character starts the next
// line. A wide character at column 9 (9+2>10) wraps before it is drawn.
void VirtualScreen::put(std::string cell, int width) {
  if (width <= 0) return;
  if (m_pending_wrap || m_col + width > m_cols) {
    m_col = 0;
    line_feed();
    m_pending_wrap = false;
  }
  m_cells[m_row][m_col] = std::move(cell);
  // The right half of a wide character is "", so row() joins the pair without adding a space.
  if (width == 2) m_cells[m_row][m_col + 1] = "";
  m_col += width;
  if (m_col >= m_cols) {
    m_col = m_cols - 1;
    m_pending_wrap = true;
  }
}

// The range is clipped to the row, and erased cells become spaces.
void VirtualScreen::erase(int row, int from_col, int to_col) {
  for (int c = std::max(from_col, 0); c < std::min(to_col, m_cols); ++c) m_cells[row][c] = " ";
}

void VirtualScreen::csi(std::string_view params, char final_byte) {
  std::vector<int> numbers;
  bool private_mode = !params.empty() && (params[0] == '?' || params[0] == '>');
  if (private_mode) params.remove_prefix(1);
  int value = -1;
  for (char ch : params) {
    if (ch >= '0' && ch <= '9') {
      // -1 marks an empty parameter: "12;;5" parses as [12, -1, 5].
      value = (value < 0 ? 0 : value * 10) + (ch - '0');
    } else if (ch == ';') {
      numbers.push_back(value);
      value = -1;
    }
  }
  numbers.push_back(value);
  // Missing, empty and zero parameters all take the fallback, so ESC[0A moves up one row, like
  // ESC[A.
  auto arg = [&](std::size_t i, int fallback) { return i < numbers.size() && numbers[i] > 0 ? numbers[i] : fallback; };
  // Private sequences such as ?25l are parsed but change nothing.
  if (private_mode) return;
  m_pending_wrap = false;
  switch (final_byte) {
    case 'A': m_row = std::max(0, m_row - arg(0, 1)); break;
    case 'B': m_row = std::min(m_rows - 1, m_row + arg(0, 1)); break;
    case 'C': m_col = std::min(m_cols - 1, m_col + arg(0, 1)); break;
    case 'D': m_col = std::max(0, m_col - arg(0, 1)); break;
    // G and H count from 1: ESC[5;3H puts the cursor at row 4, column 2 (zero-based).
    case 'G': m_col = std::clamp(arg(0, 1) - 1, 0, m_cols - 1); break;
    case 'H':
    case 'f':
      m_row = std::clamp(arg(0, 1) - 1, 0, m_rows - 1);
      m_col = std::clamp(arg(1, 1) - 1, 0, m_cols - 1);
      break;
    case 'J': {
      // Mode 0 erases from the cursor to the end, mode 1 from the start through the cursor, and
      // any other mode erases the whole screen.
      int mode = numbers.empty() || numbers[0] < 0 ? 0 : numbers[0];
      if (mode == 0) {
        erase(m_row, m_col, m_cols);
        for (int r = m_row + 1; r < m_rows; ++r) erase(r, 0, m_cols);
      } else if (mode == 1) {
        for (int r = 0; r < m_row; ++r) erase(r, 0, m_cols);
        erase(m_row, 0, m_col + 1);
      } else {
        for (int r = 0; r < m_rows; ++r) erase(r, 0, m_cols);
      }
      break;
    }
    case 'K': {
      int mode = numbers.empty() || numbers[0] < 0 ? 0 : numbers[0];
      if (mode == 0) erase(m_row, m_col, m_cols);
      if (mode == 1) erase(m_row, 0, m_col + 1);
      if (mode == 2) erase(m_row, 0, m_cols);
      break;
    }
    default: break;  // styles and modes do not change the text
  }
}

void VirtualScreen::feed(std::string_view input) {
  std::string bytes = m_partial + std::string(input);
  m_partial.clear();
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    auto b = static_cast<unsigned char>(bytes[pos]);
    if (b == 0x1b) {
      // A lone ESC at the end of the input waits in m_partial for the next feed.
      if (pos + 1 >= bytes.size()) break;
      char kind = bytes[pos + 1];
      if (kind == '[') {
        std::size_t i = pos + 2;
        while (i < bytes.size() && !(bytes[i] >= 0x40 && bytes[i] <= 0x7E)) ++i;
        if (i >= bytes.size()) break;
        csi(std::string_view(bytes).substr(pos + 2, i - pos - 2), bytes[i]);
        pos = i + 1;
        continue;
      }
      if (kind == ']') {
        std::size_t end = bytes.find('\a', pos);
        std::size_t st = bytes.find("\x1b\\", pos + 2);
        if (end == std::string::npos && st == std::string::npos) break;
        // An OSC sequence ends at BEL or at ESC \, whichever comes first. Its contents are
        // dropped.
        pos = std::min(end == std::string::npos ? st + 2 : end + 1, st == std::string::npos ? end + 1 : st + 2);
        continue;
      }
      // ESC 7 and ESC 8 save and restore the cursor; any other two-byte escape is skipped.
      if (kind == '7') {
        m_saved_row = m_row;
        m_saved_col = m_col;
      } else if (kind == '8') {
        m_row = m_saved_row;
        m_col = m_saved_col;
      }
      pos += 2;
      continue;
    }
    if (b == '\r') {
      m_col = 0;
      m_pending_wrap = false;
      ++pos;
      continue;
    }
    if (b == '\n') {
      line_feed();
      m_pending_wrap = false;
      ++pos;
      continue;
    }
    if (b == '\b') {
      m_col = std::max(0, m_col - 1);
      m_pending_wrap = false;
      ++pos;
      continue;
    }
    if (b == '\t') {
      // A tab moves to the next multiple of 8, clamped to the last column.
      m_col = std::min(m_cols - 1, (m_col / 8 + 1) * 8);
      ++pos;
      continue;
    }
    if (b < 0x20 || b == 0x7f) {
      ++pos;
      continue;
    }
    // The length comes from the UTF-8 lead byte; a byte that cannot lead a character is taken as
    // one byte.
    std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
    // A character cut off at the end is kept for the next feed.
    if (pos + len > bytes.size()) break;
    std::string cell = bytes.substr(pos, len);
    put(cell, static_cast<int>(display_width(cell)));
    pos += len;
  }
  m_partial = bytes.substr(pos);
}

std::string VirtualScreen::row(int index) const {
  std::string line;
  for (const auto& cell : m_cells[index]) line += cell;
  // For a row of only spaces, find_last_not_of returns npos, npos+1 wraps to 0, and the whole line
  // is erased.
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

std::string VirtualScreen::text() const {
  std::vector<std::string> rows;
  for (int r = 0; r < m_rows; ++r) rows.push_back(row(r));
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  std::string out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i) out += "\n";
    out += rows[i];
  }
  return out;
}

}  // namespace vyr::test
