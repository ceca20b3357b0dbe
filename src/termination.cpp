#include "termination.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>

#include "cli_output/raw_mode.hpp"
#include "interrupt.hpp"
#include "util/error.hpp"
#include "util/pending_files.hpp"

namespace vyr {

namespace {

std::atomic<bool> g_terminating{false};
// The termination signals are blocked (in the main thread, and so in every thread it starts).
std::atomic<bool> g_blocked{false};
// The thread that serves them has been started (or its start was tried).
std::atomic<bool> g_started{false};

// The signals another process (or the terminal) sends to end a run. Timer and resource-limit
// signals are left alone: a library may use them for its own ends.
sigset_t termination_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2}) sigaddset(&set, signal);
  return set;
}

[[noreturn]] void end_process(int signal, GroupStopTimings timings) {
  g_terminating.store(true);
  kill_registered_groups(child_registry(), timings);
  // A prompt may have the terminal in raw mode; _exit skips the exit hook that would put it back.
  cli_output::restore_terminal_state();
  // A file being written in place of another must not stay beside it; the registry stays locked
  // from here on, so that no new one appears before the end.
  remove_pending_files_for_exit();
  // Keep what the command already wrote, unless the main thread is in the middle of a write
  // (waiting for its lock could hang the exit).
  if (::ftrylockfile(stdout) == 0) {
    std::fflush(stdout);
    ::funlockfile(stdout);
  }
  if (signal != SIGTERM && signal != SIGHUP) {
    // End by the signal itself, so a shell sees what ended vyr (and SIGQUIT may dump core).
    // Twice: the main thread may install its Ctrl-C handler between our reset and the raise
    // (it installs it once), and the raise would then only set the Ctrl-C flag.
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
  }
  ::_exit(128 + signal);
}

[[noreturn]] void termination_thread(sigset_t signals, GroupStopTimings timings) {
  for (;;) {
    int signal = 0;
    if (::sigwait(&signals, &signal) != 0) continue;
    // A command that watches Ctrl-C decides itself what SIGINT means.
    if (signal == SIGINT) {
      if (InterruptFlag* flag = installed_ctrl_c_flag()) {
        flag->set();
        continue;
      }
    }
    end_process(signal, timings);
  }
}

}  // namespace

bool block_termination_signals(std::ostream& err) {
  const sigset_t signals = termination_signals();
  if (int rc = ::pthread_sigmask(SIG_BLOCK, &signals, nullptr); rc != 0) {
    auto error = Error(std::make_shared<IoError>(io_kind_from_errno(rc), os_error_text(rc), rc))
                     .context("failed to install the termination handler");
    err << "warning: " << error.chain_text() << "\n";
    return false;
  }
  g_blocked.store(true);
  return true;
}

void start_termination_thread(std::ostream& err, GroupStopTimings timings) {
  if (!g_blocked.load() || g_started.exchange(true)) return;
  const sigset_t signals = termination_signals();
  try {
    std::thread thread(termination_thread, signals, timings);
    ::pthread_setname_np(thread.native_handle(), "termination");
    thread.detach();
  } catch (const std::system_error& e) {
    // Without the thread nobody would take the signals: give them back their default action.
    g_blocked.store(false);
    ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
    err << "warning: " << error_msg(e.what()).context("failed to start the termination handler").chain_text() << "\n";
  }
}

void install_termination_handler(std::ostream& err, GroupStopTimings timings) {
  if (block_termination_signals(err)) start_termination_thread(err, timings);
}

void end_if_termination_pending() {
  if (!g_blocked.load() || g_started.load()) return;
  const sigset_t signals = termination_signals();
  siginfo_t info{};
  const timespec now{0, 0};
  int signal = ::sigtimedwait(&signals, &info, &now);
  if (signal > 0) end_process(signal, GroupStopTimings{});
}

bool terminating() { return g_terminating.load(); }

void wait_while_terminating(std::chrono::milliseconds probe_interval) {
  while (terminating()) std::this_thread::sleep_for(probe_interval);
}

}  // namespace vyr
