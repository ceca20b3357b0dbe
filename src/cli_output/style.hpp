// Colours, glyphs and the one write path of the terminal output.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "terminal.hpp"

namespace vyr::cli_output {

// A text style: optional foreground and background colours and attributes. paint() adds
// the escape codes only when colour is on.
struct Style {
  // SGR parameters, for example "32" (green) or "38;5;8" (palette colour 8); empty for none.
  std::string_view codes;

  std::string paint(std::string_view text, bool colour) const;
};

inline constexpr Style kPlain{""};
inline constexpr Style kGreen{"32"};
inline constexpr Style kWhite{"37"};
inline constexpr Style kCyan{"36"};
inline constexpr Style kRed{"31"};
inline constexpr Style kYellow{"33"};
inline constexpr Style kBlue{"34"};
// Colour 8 of the 256-colour palette: bars, frames and other quiet text.
inline constexpr Style kDarkGrey{"38;5;8"};
inline constexpr Style kDim{"2"};
inline constexpr Style kBold{"1"};
inline constexpr Style kStrike{"2;9"};
inline constexpr Style kInverse{"7"};
// White on colour 236 of the 256-colour palette: a submitted chat message.
inline constexpr Style kChatMessage{"37;48;5;236"};

// Erase from the cursor to the end of the line.
inline constexpr std::string_view kEraseLine = "\x1b[K";

// Every glyph the output draws, in Unicode or in its ASCII fallback.
struct Glyphs {
  std::string_view item;          // output item marker and submitted prompt
  std::string_view bar;
  std::string_view bar_start;
  std::string_view bar_end;
  std::string_view tee;           // left edge joining a box to the bar
  std::string_view horizontal;
  std::string_view corner_top;    // top right corner of a box
  std::string_view corner_bottom; // bottom right corner of a box
  std::string_view active;        // prompt waiting for an answer
  std::string_view cancelled;     // prompt left with Esc or Ctrl-C
  std::string_view invalid;       // prompt showing a validation error
  std::string_view radio_on;
  std::string_view radio_off;
  std::string_view mask;          // one typed character of a masked input
  std::string_view info;
  std::string_view warning;
  std::string_view error;
  std::string_view success;
  std::string_view step;
  std::string_view chat_prompt;
  std::string_view spinner_frames[4];

  static const Glyphs& unicode();
  static const Glyphs& ascii();
  static const Glyphs& for_terminal(bool unicode) { return unicode ? Glyphs::unicode() : Glyphs::ascii(); }
};

// What a renderer needs to know of standard error.
struct RenderTarget {
  bool colour = false;
  bool unicode = true;
  int columns = 80;

  static RenderTarget stderr_of(const Terminal& terminal) {
    return {terminal.stderr_colour(), terminal.unicode(), terminal.stderr_columns()};
  }
  const Glyphs& glyphs() const { return Glyphs::for_terminal(unicode); }
};

// The lock of standard error: held by every write of the terminal output, so that a
// spinner's redraw thread never interleaves with another line.
std::mutex& stderr_mutex();

// Writes text to standard error in one write and flushes it. Throws Error (an I/O error)
// when the stream fails; the stream is left usable for later writes.
void write_stderr(const Terminal& terminal, std::string_view text);

// The same for any stream.
void write_stream(std::ostream& stream, std::string_view text);

}  // namespace vyr::cli_output
