/*
 * Runs prompts on the terminal. run requires a descriptor for standard input, switches it to raw
 * mode for one session, and feeds the session keys from a TerminalKeySource while frames go to
 * standard error. TerminalKeySource reads bytes with poll and read into a buffer and decodes them
 * into keys, waiting briefly when the buffer ends in an incomplete sequence. A text prompt that
 * accepts the end of input on a non-terminal skips raw mode: it takes whole lines from
 * next_input_line, replays their characters through a TextSession and draws only the accepted
 * answer.
 */
#include "cli_output/terminal_prompter.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "cli_output/log_lines.hpp"
#include "cli_output/raw_mode.hpp"
#include "interrupt.hpp"
#include "util/error.hpp"

namespace vyr::cli_output {

bool TerminalKeySource::read_more(int timeout_ms) {
  while (true) {
    pollfd pfd{m_fd, POLLIN, 0};
    int ready = ::poll(&pfd, 1, timeout_ms);
    if (ready < 0) {
      // A signal during the wait restarts the poll with the full timeout.
      if (errno == EINTR) continue;
      throw io_error(errno);
    }
    if (ready == 0) return false;
    char chunk[256];
    ssize_t n = ::read(m_fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw io_error(errno);
    }
    // A read of zero bytes means no more input will come from the terminal.
    if (n == 0) throw io_error(IoKind::EndOfInput, "the terminal closed while waiting for an answer");
    m_buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

Key TerminalKeySource::next_key() {
  while (m_pending.empty()) {
    std::size_t consumed = 0;
    // Decoded with more input expected, so a trailing escape or a partial character stays in the
    // buffer instead of becoming keys.
    auto keys = decode_keys(m_buffer, consumed, InputEnd::MoreMayFollow);
    m_buffer.erase(0, consumed);
    if (keys.empty()) {
      if (m_buffer.empty()) {
        read_more(-1);
        continue;
      }
      // An escape or a character cut short: give the rest a moment to arrive.
      if (!read_more(static_cast<int>(m_escape_wait.count()))) {
        // Nothing more arrived within escape_wait, so the leftover bytes are decoded as final
        // input.
        keys = decode_keys(m_buffer, consumed, InputEnd::Final);
        m_buffer.erase(0, consumed);
      }
    }
    m_pending.insert(m_pending.end(), keys.begin(), keys.end());
  }
  // Keys are handed out in the order they were decoded.
  Key key = m_pending.front();
  m_pending.erase(m_pending.begin());
  return key;
}

void TerminalPrompter::run(PromptSession& session) {
  int fd = m_terminal.stdin_fd();
  if (fd < 0) throw io_error(IoKind::Other, "prompts need a terminal on standard input");
  // Destroyed when run returns, also by exception, which restores the terminal; the stderr
  // descriptor lets the exit hook show the cursor again if the process ends mid-prompt.
  RawMode raw(fd, m_terminal.stderr_fd());
  TerminalKeySource keys(fd);
  run_session(session, keys, m_terminal.err(), [this] { return RenderTarget::stderr_of(m_terminal); });
}

std::string TerminalPrompter::next_input_line() {
  const int fd = m_terminal.stdin_fd();
  for (;;) {
    // A line is handed out only if it fits m_max_line: with a maximum of 4, "abcd\n" passes, while
    // "abcdef\n" is held back and the size check below throws.
    if (auto nl = m_input.find('\n'); nl != std::string::npos && nl <= m_max_line) {
      std::string line = m_input.substr(0, nl);
      m_input.erase(0, nl + 1);
      // Drops the carriage return of a CRLF line end.
      if (line.ends_with('\r')) line.pop_back();
      return line;
    }
    if (m_input.size() > m_max_line) {
      throw io_error(IoKind::Other, fmt::format("a line of standard input is longer than {} bytes", m_max_line));
    }
    if (m_input_closed) {
      if (m_input.empty()) throw io_error(IoKind::EndOfInput, "the input ended");
      // A last line with no newline is still returned, once the input has ended.
      return std::exchange(m_input, std::string());
    }
    // Ctrl-C reaches vyr as a signal here, not as a key: the flag is looked at between waits.
    if (const InterruptFlag* flag = installed_ctrl_c_flag(); flag && flag->is_set()) throw interrupted_error();
    pollfd pfd{fd, POLLIN, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(m_poll_slice.count()));
    if (ready < 0 && errno != EINTR) throw io_error(errno);
    // A time-out or an interrupted poll loops back to look at the Ctrl-C flag again.
    if (ready <= 0) continue;
    char chunk[4096];
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw io_error(errno);
    }
    if (n == 0) {
      m_input_closed = true;
    } else {
      m_input.append(chunk, static_cast<std::size_t>(n));
    }
  }
}

std::string TerminalPrompter::text_from_lines(const TextPrompt& prompt) {
  auto theme = current_prompt_theme();
  for (;;) {
    const std::string line = next_input_line();
    // A fresh session for each line, so a refused answer leaves no text behind for the next line.
    TextSession session(prompt, false);
    std::size_t consumed = 0;
    // Only the characters: a line read from a pipe is an answer, not keys that edit or leave.
    for (const Key& key : decode_keys(line, consumed, InputEnd::Final)) {
      if (key.type == Key::Type::Char) session.handle(key);
    }
    // Enter submits as a keypress would, so the required check, the validator and the default all
    // apply.
    session.handle(Key::of(Key::Type::Enter));
    if (session.state() != PromptState::Submitted) {
      // Refused: the reason, and on to the next line, as the prompt would stay open.
      log_warning(m_terminal, session.error());
      continue;
    }
    RenderTarget target = RenderTarget::stderr_of(m_terminal);
    FrameWriter(m_terminal.err()).draw(session.frame(*theme, target), target.columns);
    return session.value();
  }
}

std::string TerminalPrompter::text(const TextPrompt& prompt) {
  // Without a descriptor for standard input this path is skipped, and run throws its own error.
  if (prompt.accepts_end_of_input && !m_terminal.stdin_is_tty() && m_terminal.stdin_fd() >= 0) {
    return text_from_lines(prompt);
  }
  TextSession session(prompt, false);
  run(session);
  return session.value();
}

std::string TerminalPrompter::password(const PasswordPrompt& prompt) {
  // A password reuses the text session with only the message and validator kept: no placeholder,
  // no default and not required.
  TextSession session(TextPrompt{prompt.message, {}, false, prompt.validate}, true);
  run(session);
  return session.value();
}

std::size_t TerminalPrompter::select(const SelectPrompt& prompt) {
  SelectSession session(prompt);
  run(session);
  return session.selected();
}

bool TerminalPrompter::confirm(const ConfirmPrompt& prompt) {
  ConfirmSession session(prompt);
  run(session);
  return session.value();
}

}  // namespace vyr::cli_output
