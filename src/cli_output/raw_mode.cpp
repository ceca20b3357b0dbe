/*
 * Puts a terminal into raw input and keeps a copy of its old settings in one process-wide record,
 * so that the exit hook can still put them back if the process ends while a RawMode is alive. The
 * constructor registers that hook once, fills the record before switching the terminal, and marks
 * it inactive again if the switch fails. The destructor always writes back its own saved settings
 * and then marks the record inactive. The hook writes back only while the record is active.
 */
#include "cli_output/raw_mode.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "util/error.hpp"

namespace vyr::cli_output {

namespace {

// Holds a single session: each RawMode overwrites fd, cursor_fd and settings, so the hook restores
// only the latest terminal switched.
struct SavedTerminal {
  std::mutex mutex;
  bool active = false;
  int fd = -1;
  int cursor_fd = -1;
  termios settings{};
};

SavedTerminal& saved_terminal() {
  // Never destroyed, so the exit hook can still use it after static destructors ran.
  static SavedTerminal* saved = new SavedTerminal;
  return *saved;
}

void restore_at_exit() { restore_terminal_state(); }

}  // namespace

void restore_terminal_state() {
  SavedTerminal& saved = saved_terminal();
  std::lock_guard lock(saved.mutex);
  // Once the destructor or an earlier call has cleared active, a second call writes nothing.
  if (!saved.active) return;
  ::tcsetattr(saved.fd, TCSANOW, &saved.settings);
  if (saved.cursor_fd >= 0) {
    // sizeof counts the terminating NUL, hence the minus one in the write below.
    constexpr char kShowCursor[] = "\x1b[?25h";
    [[maybe_unused]] auto written = ::write(saved.cursor_fd, kShowCursor, sizeof kShowCursor - 1);
  }
  saved.active = false;
}

RawMode::RawMode(int fd, int cursor_fd) : m_fd(fd) {
  static std::once_flag hook;
  std::call_once(hook, [] { std::atexit(restore_at_exit); });
  if (::tcgetattr(fd, &m_saved) != 0) throw io_error(errno);
  termios raw = m_saved;
  raw.c_lflag &= ~(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~(ICRNL | INLCR | IXON);
  // VMIN 1 with VTIME 0 makes read return as soon as one byte is there and block until then.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  {
    // Recorded before tcsetattr, so an exit between the two steps still finds the settings to put
    // back.
    SavedTerminal& saved = saved_terminal();
    std::lock_guard lock(saved.mutex);
    saved.fd = fd;
    saved.cursor_fd = cursor_fd;
    saved.settings = m_saved;
    saved.active = true;
  }
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
    int e = errno;
    std::lock_guard lock(saved_terminal().mutex);
    saved_terminal().active = false;
    throw io_error(e);
  }
}

RawMode::~RawMode() {
  SavedTerminal& saved = saved_terminal();
  std::lock_guard lock(saved.mutex);
  ::tcsetattr(m_fd, TCSANOW, &m_saved);
  saved.active = false;
}

}  // namespace vyr::cli_output
