// Runs a program in a pseudo-terminal of a given size, as a user at a terminal would:
// type text, press keys, read the raw output or the screen it draws, and wait for it to
// end. Every wait has a time limit and returns false (or nothing) when it runs out.
//
//   PtySession s({.program = vyr_binary(), .args = {"init"}});
//   ASSERT_TRUE(s.wait_for_screen("Name your agent"));
//   s.type("my-agent");
//   s.press(PtyKey::Enter);
//   EXPECT_EQ(s.wait_exit(), 0);
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/build_paths.hpp"

#include "support/virtual_screen.hpp"

namespace vyr::test {

struct PtyCommand {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::filesystem::path cwd = std::filesystem::current_path();
  // Variables on top of the base (PATH, HOME, TERM=xterm-256color, LANG=C.UTF-8,
  // VYR_TELEMETRY_DISABLED=1); nullopt removes one.
  std::map<std::string, std::optional<std::string>> env;
  // Start from an empty environment instead of the base.
  bool bare_env = false;
  int rows = 24;
  int cols = 80;
};

enum class PtyKey { Enter, Escape, CtrlC, CtrlD, Up, Down, Left, Right, Backspace, Tab };

class PtySession {
 public:
  static constexpr std::chrono::milliseconds kDefaultWait{10000};

  // Starts the program with the pseudo-terminal as its standard streams and controlling
  // terminal. Throws std::runtime_error when it cannot be started.
  explicit PtySession(const PtyCommand& command);
  // Kills the program (SIGKILL) when it still runs.
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Sends text as typed.
  void type(std::string_view text);
  void press(PtyKey key, int times = 1);

  // Reads until the raw output (escape sequences included) holds needle.
  bool wait_for_output(std::string_view needle, std::chrono::milliseconds limit = kDefaultWait);
  // Reads until the screen text holds needle.
  bool wait_for_screen(std::string_view needle, std::chrono::milliseconds limit = kDefaultWait);
  // Everything read so far, escape sequences included.
  const std::string& output() const { return m_output; }
  // The screen as a user sees it now (see VirtualScreen::text).
  std::string screen() const { return m_screen.text(); }

  // Waits for the program to end and reads the rest of its output. Returns its exit
  // status (128 + the signal number when a signal ended it), or none on time-out.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = kDefaultWait);
  bool running();
  pid_t pid() const { return m_pid; }
  void send_signal(int signal_number);
  void resize(int rows, int cols);
  // The pseudo-terminal's current settings (as the program left them, once it ended).
  termios terminal_mode() const;

 private:
  // Reads what is there, waiting at most limit for the first bytes. False at end of output.
  bool pump(std::chrono::milliseconds limit);
  template <class Pred>
  bool wait_until(Pred done, std::chrono::milliseconds limit);

  int m_master = -1;
  pid_t m_pid = -1;
  std::optional<int> m_status;
  bool m_eof = false;
  std::string m_output;
  VirtualScreen m_screen;
};

}  // namespace vyr::test
