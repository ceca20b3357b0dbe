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
  };

  Terminal(std::ostream& out, std::ostream& err, Flags flags) : m_out(&out), m_err(&err), m_flags(flags) {}

  // The process's own streams; colour only on a terminal and never with NO_COLOR set.
  static Terminal for_process(const Environment& env);

  std::ostream& out() const { return *m_out; }
  std::ostream& err() const { return *m_err; }
  const Flags& flags() const { return m_flags; }
  bool stdin_is_tty() const { return m_flags.stdin_tty; }
  bool stdout_is_tty() const { return m_flags.stdout_tty; }
  bool stderr_is_tty() const { return m_flags.stderr_tty; }
  bool stderr_colour() const { return m_flags.stderr_colour; }
  bool stdout_colour() const { return m_flags.stdout_colour; }
  // Prompts of init, hand-off and OAuth sessions: stdin and stderr both terminals.
  bool can_prompt_full() const { return m_flags.stdin_tty && m_flags.stderr_tty; }
  // Confirmations, sign-in and connection prompts: stdin a terminal.
  bool can_prompt_stdin() const { return m_flags.stdin_tty; }

 private:
  std::ostream* m_out;
  std::ostream* m_err;
  Flags m_flags;
};

// A terminal over string buffers for tests.
struct TestTerminal {
  std::ostringstream out;
  std::ostringstream err;
  Terminal terminal;
  explicit TestTerminal(Terminal::Flags flags = {}) : terminal(out, err, flags) {}
};

}  // namespace vyr
