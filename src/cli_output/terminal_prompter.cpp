#include "cli_output/terminal_prompter.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "cli_output/raw_mode.hpp"
#include "util/error.hpp"

namespace vyr::cli_output {

bool TerminalKeySource::read_more(int timeout_ms) {
  while (true) {
    pollfd pfd{m_fd, POLLIN, 0};
    int ready = ::poll(&pfd, 1, timeout_ms);
    if (ready < 0) {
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
    if (n == 0) throw io_error(IoKind::EndOfInput, "the terminal closed while waiting for an answer");
    m_buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

Key TerminalKeySource::next_key() {
  while (m_pending.empty()) {
    std::size_t consumed = 0;
    auto keys = decode_keys(m_buffer, consumed, InputEnd::MoreMayFollow);
    m_buffer.erase(0, consumed);
    if (keys.empty()) {
      if (m_buffer.empty()) {
        read_more(-1);
        continue;
      }
      // An escape or a character cut short: give the rest a moment to arrive.
      if (!read_more(static_cast<int>(m_escape_wait.count()))) {
        keys = decode_keys(m_buffer, consumed, InputEnd::Final);
        m_buffer.erase(0, consumed);
      }
    }
    m_pending.insert(m_pending.end(), keys.begin(), keys.end());
  }
  Key key = m_pending.front();
  m_pending.erase(m_pending.begin());
  return key;
}

void TerminalPrompter::run(PromptSession& session) {
  int fd = m_terminal.stdin_fd();
  if (fd < 0) throw io_error(IoKind::Other, "prompts need a terminal on standard input");
  RawMode raw(fd, m_terminal.stderr_fd());
  TerminalKeySource keys(fd);
  run_session(session, keys, m_terminal.err(), [this] { return RenderTarget::stderr_of(m_terminal); });
}

std::string TerminalPrompter::text(const TextPrompt& prompt) {
  TextSession session(prompt, false);
  run(session);
  return session.value();
}

std::string TerminalPrompter::password(const PasswordPrompt& prompt) {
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
