/*
 * FakeClock keeps its own time, moved only by waits and advance(); ScaledClock derives both time
 * and waits from the real clocks through one factor.
 */
#include "support/fake_clock.hpp"

namespace vyr::test {

bool FakeClock::sleep(std::chrono::milliseconds duration, const InterruptFlag& interrupt) {
  m_sleeps.push_back(duration);
  if (on_sleep) on_sleep();
  // An interrupted wait is still recorded but leaves the time unchanged.
  if (interrupt.is_set()) return false;
  m_now += duration;
  return true;
}

ScaledClock::ScaledClock(double factor)
    : m_factor(factor), m_start(std::chrono::system_clock::now()), m_real_start(std::chrono::steady_clock::now()) {}

std::chrono::system_clock::time_point ScaledClock::now() {
  auto real = std::chrono::steady_clock::now() - m_real_start;
  // With factor 50, 2 s of real time moves now() on by 100 s.
  return m_start + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                       std::chrono::duration<double, std::nano>(real) * m_factor);
}

bool ScaledClock::sleep(std::chrono::milliseconds duration, const InterruptFlag& interrupt) {
  // With factor 50, a 1000 ms wait becomes 20 ms; the cast truncates, so a 10 ms wait becomes 0.
  auto scaled = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::duration<double, std::milli>(duration) / m_factor);
  sleep_unless_interrupted(interrupt, scaled, std::chrono::milliseconds(5));
  return !interrupt.is_set();
}

}  // namespace vyr::test
