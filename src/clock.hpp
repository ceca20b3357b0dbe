// Time as commands see it: the wall clock and waits that Ctrl-C can end. Commands take it
// from the command context, so tests can run waits of minutes without waiting.
#pragma once

#include <chrono>
#include <cstdint>

#include "interrupt.hpp"

namespace vyr {

class Clock {
 public:
  virtual ~Clock() = default;
  // The wall-clock time.
  virtual std::chrono::system_clock::time_point now() = 0;
  // Waits for `duration`, returning early as soon as `interrupt` is set (checked at least every
  // 50 ms). Returns false when the wait was cut short that way.
  virtual bool sleep(std::chrono::milliseconds duration, const InterruptFlag& interrupt) = 0;
};

class SystemClock : public Clock {
 public:
  std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
  bool sleep(std::chrono::milliseconds duration, const InterruptFlag& interrupt) override {
    sleep_unless_interrupted(interrupt, duration);
    return !interrupt.is_set();
  }
};

// `timeout` cut to the time left until `deadline` by `clock` (at least 1 ms), so that a request
// started now ends by the deadline.
std::chrono::milliseconds timeout_before(Clock& clock, std::chrono::system_clock::time_point deadline,
                                         std::chrono::milliseconds timeout);

// Whole seconds since the Unix epoch; 0 for a time before it.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point time);

}  // namespace vyr
