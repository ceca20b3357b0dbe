// Raw keyboard input for prompts, with the terminal's settings put back on every way out:
// scope exit (also by exception) and process exit (an atexit hook, which also covers the
// termination thread's exit after SIGTERM or SIGHUP).
#pragma once

#include <termios.h>

namespace vyr::cli_output {

// Switches the terminal on fd to raw input: no line editing, no echo, no signal keys (so
// Ctrl-C arrives as a key), CR not turned into LF. Output processing is left on.
class RawMode {
 public:
  // Throws Error (an I/O error) when fd is not a terminal or cannot be switched.
  // cursor_fd, when not -1, gets the show-cursor sequence if the process exits in raw mode.
  RawMode(int fd, int cursor_fd);
  ~RawMode();
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

 private:
  int m_fd;
  termios m_saved;
};

// Puts back the settings of a terminal still in raw mode and shows its cursor; does
// nothing otherwise. Safe from any thread; for code that ends the process without exit().
void restore_terminal_state();

}  // namespace vyr::cli_output
