/*
 * Drives a child program through a pseudo-terminal. The constructor forks the child with the slave
 * side as its terminal and keeps the master descriptor. type and press write to the master, and
 * pump reads from it into both the raw output string and the virtual screen. Every wait loops over
 * pump against a deadline, in slices of at most 50 ms, so a needle is seen soon after its bytes
 * arrive. running and wait_exit reap the child with waitpid and cache its status, which the
 * destructor checks before killing a child that still runs.
 */
#include "support/pty_driver.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "util/environment.hpp"

namespace vyr::test {

namespace {

// Bytes a terminal sends for each key: arrows are the ANSI cursor sequences ESC [ A to D, and
// Backspace is DEL. The empty string after the switch is reached only for a value outside the
// enum, and press then writes nothing.
std::string key_bytes(PtyKey key) {
  switch (key) {
    case PtyKey::Enter: return "\r";
    case PtyKey::Escape: return "\x1b";
    case PtyKey::CtrlC: return "\x03";
    case PtyKey::CtrlD: return "\x04";
    case PtyKey::Up: return "\x1b[A";
    case PtyKey::Down: return "\x1b[B";
    case PtyKey::Right: return "\x1b[C";
    case PtyKey::Left: return "\x1b[D";
    case PtyKey::Backspace: return "\x7f";
    case PtyKey::Tab: return "\t";
  }
  return {};
}

// Unless bare_env is set, the base takes PATH and HOME from this process, falling back when they
// are unset, and adds a fixed TERM, LANG and telemetry switch. Each entry of command.env is
// applied afterwards, so a test's value wins over the base.
Environment environment_of(const PtyCommand& command) {
  Environment env;
  if (!command.bare_env) {
    auto process = Environment::from_process();
    env = env.with("PATH", process.get("PATH").value_or("/usr/bin:/bin"))
              .with("HOME", process.get("HOME").value_or("/tmp"))
              .with("TERM", "xterm-256color")
              .with("LANG", "C.UTF-8")
              .with("VYR_TELEMETRY_DISABLED", "1");
  }
  for (const auto& [name, value] : command.env) env = env.with(name, value);
  return env;
}

// Follows the shell convention: the exit code, or 128 plus the signal number, e.g. 137 for SIGKILL
// (9). Any other state, such as a stopped child, gives -1.
int status_of(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

}  // namespace

PtySession::PtySession(const PtyCommand& command) : m_screen(command.rows, command.cols) {
  // Everything the child needs is prepared before fork: after it, only async-signal-safe calls.
  std::vector<std::string> argv_text = {command.program.string()};
  // execve runs argv[0] without a PATH search, so program must be a path to the file.
  argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  // argv points into the strings of argv_text, so argv_text must not change after this loop.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = environment_of(command).to_entries();
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string cwd = command.cwd.string();

  winsize size{};
  size.ws_row = static_cast<unsigned short>(command.rows);
  size.ws_col = static_cast<unsigned short>(command.cols);
  // forkpty makes the slave the child's controlling terminal and standard streams and gives the
  // parent the master. The window size is set before the child runs, so its first size query
  // already sees rows by cols.
  pid_t pid = ::forkpty(&m_master, nullptr, nullptr, &size);
  if (pid < 0) throw std::runtime_error(std::string("forkpty failed: ") + std::strerror(errno));
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    // The child inherits the parent's signal mask and handlers; resetting both gives it default
    // reactions, e.g. to a CtrlC typed into the terminal.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGTSTP}) signal(sig, SIG_DFL);
    // 126 when the directory cannot be entered and 127 when execve fails; wait_exit reports either
    // one as the exit status.
    if (::chdir(cwd.c_str()) != 0) _exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The master is then marked close-on-exec, so programs that this process starts later do not
  // inherit it.
  m_pid = pid;
  ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
}

PtySession::~PtySession() {
  // A child already reaped (m_status set) is left alone. One still running is killed and then
  // waited for, so it leaves no zombie.
  if (m_pid > 0 && !m_status) {
    ::kill(m_pid, SIGKILL);
    int st = 0;
    ::waitpid(m_pid, &st, 0);
  }
  if (m_master >= 0) ::close(m_master);
}

void PtySession::type(std::string_view text) {
  // write may take only part of the text when the terminal's input buffer is full, so the loop
  // sends the rest. EINTR retries; any other error throws.
  while (!text.empty()) {
    ssize_t n = ::write(m_master, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("writing to the terminal failed: ") + std::strerror(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void PtySession::press(PtyKey key, int times) {
  // Each press is its own write, e.g. press(PtyKey::Down, 3) writes ESC [ B three times.
  for (int i = 0; i < times; ++i) type(key_bytes(key));
}

bool PtySession::pump(std::chrono::milliseconds limit) {
  if (m_eof) return false;
  pollfd pfd{m_master, POLLIN, 0};
  int ready = ::poll(&pfd, 1, static_cast<int>(limit.count()));
  // A time-out (0) and a poll error (-1) both mean no bytes yet, and the result is true.
  if (ready <= 0) return true;
  char chunk[4096];
  ssize_t n = ::read(m_master, chunk, sizeof chunk);
  if (n <= 0) {
    // EIO once every slave side is closed: the program and its children are gone.
    if (n == 0 || errno != EINTR) m_eof = true;
    // EINTR leaves m_eof unset, so the result is true and the caller polls again.
    return !m_eof;
  }
  // Both the raw log and the screen model get the same bytes.
  m_output.append(chunk, static_cast<std::size_t>(n));
  m_screen.feed(std::string_view(chunk, static_cast<std::size_t>(n)));
  return true;
}

template <class Pred>
bool PtySession::wait_until(Pred done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (!pump(std::min(left, std::chrono::milliseconds(50))) && !done()) return false;
  }
  return true;
}

bool PtySession::wait_for_output(std::string_view needle, std::chrono::milliseconds limit) {
  // Searches the whole output on every check, so a needle split across two reads is still found.
  return wait_until([&] { return m_output.find(needle) != std::string::npos; }, limit);
}

bool PtySession::wait_for_screen(std::string_view needle, std::chrono::milliseconds limit) {
  return wait_until([&] { return m_screen.text().find(needle) != std::string::npos; }, limit);
}

bool PtySession::running() {
  // The status is cached once the child is reaped, since a second waitpid on the same pid would
  // fail. WNOHANG gives 0 while the child runs, and an error (-1) also counts as running.
  if (m_status) return false;
  int st = 0;
  if (::waitpid(m_pid, &st, WNOHANG) == m_pid) {
    m_status = status_of(st);
    return false;
  }
  return true;
}

std::optional<int> PtySession::wait_exit(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Reading while waiting keeps the child from blocking on a full terminal buffer, which would
  // keep it from ever ending.
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    if (!pump(std::chrono::milliseconds(20))) {
      // Output ended; the program is about to be reaped.
      ::usleep(1000);
    }
  }
  // Drain what the program wrote before it ended.
  while (pump(std::chrono::milliseconds(0)) && !m_eof) {
    // pump(0) reads one chunk, and this poll checks whether more bytes wait, so the drain stops
    // once the buffer is empty.
    pollfd pfd{m_master, POLLIN, 0};
    if (::poll(&pfd, 1, 0) <= 0) break;
  }
  return m_status;
}

// Signals the child's pid only, not its process group.
void PtySession::send_signal(int signal_number) { ::kill(m_pid, signal_number); }

void PtySession::resize(int rows, int cols) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(cols);
  ::ioctl(m_master, TIOCSWINSZ, &size);
  m_screen.resize(rows, cols);
}

termios PtySession::terminal_mode() const {
  termios mode{};
  // Reads the settings through the master, which stays open until destruction, so this also works
  // after the program has ended.
  if (::tcgetattr(m_master, &mode) != 0) {
    throw std::runtime_error(std::string("tcgetattr failed: ") + std::strerror(errno));
  }
  return mode;
}

}  // namespace vyr::test
