/*
 * Turns clock readings into bounded request timeouts and unsigned Unix seconds. Only
 * timeout_before reads the injected clock, once per call.
 */
#include "clock.hpp"

#include <algorithm>

namespace vyr {

std::chrono::milliseconds timeout_before(Clock& clock, std::chrono::system_clock::time_point deadline,
                                         std::chrono::milliseconds timeout) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.now());
  // The upper bound is raised to 1 ms so clamp never gets a low bound above the high one. Example:
  // a deadline already passed gives 1 ms.
  return std::clamp(left, std::chrono::milliseconds(1), std::max(timeout, std::chrono::milliseconds(1)));
}

std::uint64_t unix_seconds(std::chrono::system_clock::time_point time) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace vyr
