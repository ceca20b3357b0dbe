// Clocks for tests: one that never waits, and one that waits a little for every second.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "clock.hpp"

namespace vyr::test {

// Time stands still until a wait or advance() moves it; waits return at once.
class FakeClock : public Clock {
 public:
  // 2026-01-01T00:00:00Z unless told otherwise.
  explicit FakeClock(std::chrono::system_clock::time_point start = std::chrono::system_clock::time_point(
                         std::chrono::seconds(1767225600)))
      : m_now(start) {}

  std::chrono::system_clock::time_point now() override { return m_now; }
  // Records the wait and moves the time on by it, unless the flag is set (then nothing moves).
  // on_sleep, when set, runs first (it may set the flag, like a Ctrl-C during the wait).
  bool sleep(std::chrono::milliseconds duration, const InterruptFlag& interrupt) override;

  void advance(std::chrono::milliseconds duration) { m_now += duration; }
  // Every wait asked for, in order.
  const std::vector<std::chrono::milliseconds>& sleeps() const { return m_sleeps; }

  std::function<void()> on_sleep;

 private:
  std::chrono::system_clock::time_point m_now;
  std::vector<std::chrono::milliseconds> m_sleeps;
};

// Real time run `factor` times faster: a wait of one second takes 1/factor of a second, and
// now() moves on accordingly from the system time at construction. For programs under test
// that must really wait (to be interrupted, say) but never for real seconds. A factor below 1
// stretches the waits instead, so that a fault that waits one out shows as many seconds.
class ScaledClock : public Clock {
 public:
  explicit ScaledClock(double factor);
  std::chrono::system_clock::time_point now() override;
  bool sleep(std::chrono::milliseconds duration, const InterruptFlag& interrupt) override;

 private:
  double m_factor;
  std::chrono::system_clock::time_point m_start;
  std::chrono::steady_clock::time_point m_real_start;
};

}  // namespace vyr::test
