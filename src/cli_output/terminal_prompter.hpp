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
// an I/O error. Callers check Terminal::can_prompt_full() or can_prompt_stdin() first.
class TerminalPrompter : public Prompter {
 public:
  explicit TerminalPrompter(const Terminal& terminal) : m_terminal(terminal) {}
  std::string text(const TextPrompt& prompt) override;
  std::string password(const PasswordPrompt& prompt) override;
  std::size_t select(const SelectPrompt& prompt) override;
  bool confirm(const ConfirmPrompt& prompt) override;

 private:
  void run(PromptSession& session);

  Terminal m_terminal;
};

}  // namespace vyr::cli_output
