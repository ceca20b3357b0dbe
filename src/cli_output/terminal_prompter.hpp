// Prompts on the process's terminal: keys from standard input in raw mode, frames on
// standard error.
#pragma once

#include <chrono>

#include "cli_output/prompt_session.hpp"
#include "cli_output/prompter.hpp"
#include "terminal.hpp"

namespace vyr::cli_output {

// Reads keys from a terminal file descriptor. A lone ESC is told from the start of an
// escape sequence by waiting escape_wait for the rest.
class TerminalKeySource : public KeySource {
 public:
  explicit TerminalKeySource(int fd, std::chrono::milliseconds escape_wait = std::chrono::milliseconds(40))
      : m_fd(fd), m_escape_wait(escape_wait) {}
  // Throws Error: an I/O error when reading fails, or when the input ends.
  Key next_key() override;

 private:
  // Reads what is there; waits at most timeout (forever when negative). False on time-out.
  bool read_more(int timeout_ms);

  int m_fd;
  std::chrono::milliseconds m_escape_wait;
  std::string m_buffer;
  std::vector<Key> m_pending;
};

// Asks on the terminal's standard input (switched to raw mode for the question) and draws
// on its standard error. Standard input must be a terminal: otherwise every prompt throws
// an I/O error (callers check Terminal::can_prompt_full() or can_prompt_stdin() first),
// except a text prompt that accepts the end of input, which then reads its answers line by
// line from standard input and draws only each answer's final frame.
class TerminalPrompter : public Prompter {
 public:
  // `max_line` bounds an answer read from a non-terminal; `poll_slice` is how often such a
  // read looks at the Ctrl-C flag while it waits.
  explicit TerminalPrompter(const Terminal& terminal, std::size_t max_line = std::size_t{1} << 20,
                            std::chrono::milliseconds poll_slice = std::chrono::milliseconds(50))
      : m_terminal(terminal), m_max_line(max_line), m_poll_slice(poll_slice) {}
  std::string text(const TextPrompt& prompt) override;
  std::string password(const PasswordPrompt& prompt) override;
  std::size_t select(const SelectPrompt& prompt) override;
  bool confirm(const ConfirmPrompt& prompt) override;

 private:
  void run(PromptSession& session);
  std::string text_from_lines(const TextPrompt& prompt);
  // The next line of standard input without its line end. Throws the EndOfInput error at its
  // end, interrupted_error() once Ctrl-C has set the flag, and an I/O error for a read that
  // fails or a line longer than m_max_line.
  std::string next_input_line();

  Terminal m_terminal;
  std::size_t m_max_line;
  std::chrono::milliseconds m_poll_slice;
  // Input read past the last line handed out, and whether standard input has ended.
  std::string m_input;
  bool m_input_closed = false;
};

}  // namespace vyr::cli_output
