// A small terminal emulator: applies what a program writes (text, line ends, cursor
// movement, erasing) to a grid of cells, so tests can read the screen a user would see.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vyr::test {

class VirtualScreen {
 public:
  VirtualScreen(int rows, int cols);

  // Applies output bytes; a sequence cut at the end of one call is completed by the next.
  void feed(std::string_view bytes);
  // The visible rows joined with "\n", each without trailing spaces, without empty rows
  // at the bottom.
  std::string text() const;
  // One row without trailing spaces.
  std::string row(int index) const;
  int cursor_row() const { return m_row; }
  int cursor_col() const { return m_col; }
  void resize(int rows, int cols);

 private:
  void put(std::string cell, int width);
  void line_feed();
  void csi(std::string_view params, char final_byte);
  void erase(int row, int from_col, int to_col);

  int m_rows;
  int m_cols;
  // Each cell holds one character's UTF-8 text; "" is the right half of a wide character.
  std::vector<std::vector<std::string>> m_cells;
  int m_row = 0;
  int m_col = 0;
  bool m_pending_wrap = false;
  int m_saved_row = 0;
  int m_saved_col = 0;
  std::string m_partial;
};

}  // namespace vyr::test
