// The terminal a command talks to: its two output streams, a TTY flag per stream,
// whether colour is on and whether prompts may run. Tests build one over string buffers.
#pragma once

#include <ostream>
#include <sstream>
#include <string_view>

#include "util/environment.hpp"

namespace vyr {

class Terminal {
 public:
  struct Flags {
    bool stdin_tty = false;
    bool stdout_tty = false;
    bool stderr_tty = false;
    // Colour on stderr (where framed output goes) and on stdout.
    bool stderr_colour = false;
    bool stdout_colour = false;
    // Whether standard error can show Unicode glyphs; the ASCII fallbacks are used otherwise.
    bool unicode = true;
    // Width of standard error in columns when it is not a live terminal (tests).
    int stderr_columns = 80;
  };

  Terminal(std::ostream& out, std::ostream& err, Flags flags) : m_out(&out), m_err(&err), m_flags(flags) {}

  // The process's own streams; colour only on a terminal and never with NO_COLOR set to a
  // non-empty value.
  // Unicode unless standard error is a terminal whose locale (LC_ALL, LC_CTYPE, LANG)
  // is not UTF-8 or whose TERM is "linux" or "dumb".
  static Terminal for_process(const Environment& env);

  std::ostream& out() const { return *m_out; }
  std::ostream& err() const { return *m_err; }
  const Flags& flags() const { return m_flags; }
  bool stdin_is_tty() const { return m_flags.stdin_tty; }
  bool stdout_is_tty() const { return m_flags.stdout_tty; }
  bool stderr_is_tty() const { return m_flags.stderr_tty; }
  bool stderr_colour() const { return m_flags.stderr_colour; }
  bool stdout_colour() const { return m_flags.stdout_colour; }
  bool unicode() const { return m_flags.unicode; }
  // Width of standard error in columns: read from the terminal each time (TIOCGWINSZ);
  // 80 when it is not a terminal or its size cannot be read.
  int stderr_columns() const;
  // File descriptors behind the streams; -1 for terminals over buffers.
  int stdin_fd() const { return m_stdin_fd; }
  int stderr_fd() const { return m_stderr_fd; }
  // Prompts of init, hand-off and OAuth sessions: stdin and stderr both terminals.
  bool can_prompt_full() const { return m_flags.stdin_tty && m_flags.stderr_tty; }
  // Confirmations, sign-in and connection prompts: stdin a terminal.
  bool can_prompt_stdin() const { return m_flags.stdin_tty; }

 private:
  std::ostream* m_out;
  std::ostream* m_err;
  Flags m_flags;
  int m_stdin_fd = -1;
  int m_stderr_fd = -1;
};

// Whether the locale variables ask for UTF-8: the first of LC_ALL, LC_CTYPE and LANG that
// is set and non-empty names a UTF-8 code set, and TERM is not "linux" or "dumb".
bool locale_supports_unicode(const Environment& env);

// A terminal over string buffers for tests.
struct TestTerminal {
  std::ostringstream out;
  std::ostringstream err;
  Terminal terminal;
  explicit TestTerminal(Terminal::Flags flags = {}) : terminal(out, err, flags) {}
};

}  // namespace vyr
