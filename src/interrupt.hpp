// Ctrl-C as a flag: once a command asks for it, SIGINT no longer ends vyr but sets a
// process-wide flag that loops and waits poll.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

namespace vyr {

class InterruptFlag {
 public:
  bool is_set() const { return m_set.load(std::memory_order_relaxed); }
  void set() {
    m_presses.fetch_add(1, std::memory_order_relaxed);
    m_set.store(true, std::memory_order_relaxed);
  }
  // How many times it was set: a wait that started at one count ends once it grows.
  unsigned presses() const { return m_presses.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> m_set{false};
  std::atomic<unsigned> m_presses{0};
  static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");
  static_assert(std::atomic<unsigned>::is_always_lock_free, "the flag is set from a signal handler");
};

// The process-wide flag. The first call installs the SIGINT handler that sets it; every later
// call returns the same flag, or throws the same Error "failed to install Ctrl-C handler: {}"
// when the installation failed (for example because another SIGINT handler is in place).
// The flag is never cleared.
InterruptFlag& ctrl_c_flag();

// The process-wide flag when an earlier ctrl_c_flag() installed its handler, else null (Ctrl-C
// then still ends vyr). Never installs the handler itself.
InterruptFlag* installed_ctrl_c_flag();

// The cancel predicate of a request that Ctrl-C cuts (http::Request::should_cancel and the
// platform request options): true once `flag` is set. The flag must outlive the predicate.
std::function<bool()> cancel_on(const InterruptFlag& flag);

// The cancel predicate of a step that Ctrl-C cuts once some earlier step made it a flag: true
// once the installed flag is set; always false while none is installed (Ctrl-C then ends vyr).
bool ctrl_c_seen();

// The cancel predicate of a wait that starts now and that any Ctrl-C ends while it lasts, once
// some step made Ctrl-C a flag (before the wait or during it): true once the process-wide flag
// was set again since this call. A Ctrl-C that came before does not end it, for a run may go on
// after one (a skipped step, a clean-up).
std::function<bool()> ctrl_c_from_now();

// Sleeps for `duration`, in slices of at most `slice`, returning as soon as the flag is seen
// set (at once, without sleeping, when it is already set).
void sleep_unless_interrupted(const InterruptFlag& flag, std::chrono::milliseconds duration,
                              std::chrono::milliseconds slice = std::chrono::milliseconds(50));

}  // namespace vyr
