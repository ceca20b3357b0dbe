/*
 * Makes SIGINT set a process-wide InterruptFlag instead of ending the process. ctrl_c_flag
 * installs the handler exactly once through call_once and caches any failure.
 * installed_ctrl_c_flag and ctrl_c_seen only read g_installed, so they never install it. The
 * cancel predicates and the sleep poll the flag or its press count.
 */
#include "interrupt.hpp"

#include <signal.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "util/error.hpp"

namespace vyr {

namespace {

InterruptFlag g_flag;
// Set only after sigaction succeeded, so a failed installation leaves installed_ctrl_c_flag
// returning null.
std::atomic<bool> g_installed{false};

void on_sigint(int) { g_flag.set(); }

// The reason the handler could not be installed, or none on success.
std::optional<std::string> install_handler() {
  struct sigaction current {};
  if (::sigaction(SIGINT, nullptr, &current) != 0) return os_error_text(errno);
  // With SA_SIGINFO the handler sits in sa_sigaction, else in sa_handler. Anything but the default
  // or ignore counts as another handler, which is left in place.
  const bool has_function = (current.sa_flags & SA_SIGINFO) ? current.sa_sigaction != nullptr
                                                             : (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
  if (has_function) return std::string("another SIGINT handler is already installed");
  struct sigaction action {};
  action.sa_handler = on_sigint;
  sigemptyset(&action.sa_mask);
  // SA_RESTART lets system calls cut by a Ctrl-C resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  if (::sigaction(SIGINT, &action, nullptr) != 0) return os_error_text(errno);
  g_installed = true;
  return std::nullopt;
}

}  // namespace

InterruptFlag& ctrl_c_flag() {
  static std::once_flag once;
  static std::optional<std::string> failure;
  std::call_once(once, [] { failure = install_handler(); });
  if (failure) throw error_msg(fmt::format("failed to install Ctrl-C handler: {}", *failure));
  return g_flag;
}

InterruptFlag* installed_ctrl_c_flag() { return g_installed ? &g_flag : nullptr; }

std::function<bool()> cancel_on(const InterruptFlag& flag) {
  return [&flag] { return flag.is_set(); };
}

std::function<bool()> ctrl_c_from_now() {
  // Counts are compared because the flag is never cleared: presses at 1 at this call and 2 later
  // means a new Ctrl-C.
  const unsigned at_start = g_flag.presses();
  return [at_start] { return g_flag.presses() != at_start; };
}

bool ctrl_c_seen() {
  const InterruptFlag* flag = installed_ctrl_c_flag();
  return flag != nullptr && flag->is_set();
}

void sleep_unless_interrupted(const InterruptFlag& flag, std::chrono::milliseconds duration,
                              std::chrono::milliseconds slice) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + duration;
  while (!flag.is_set()) {
    auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return;
    // A 120 ms duration with 50 ms slices sleeps 50, 50 and 20 ms, checking the flag between
    // slices.
    std::this_thread::sleep_for(std::min<Clock::duration>(left, slice));
  }
}

}  // namespace vyr
