// Polling for a condition that another process or thread brings about.
#pragma once

#include <chrono>
#include <thread>

namespace vyr::test {

// Whether cond() became true within `limit`, checking every 5 ms.
template <class F>
bool eventually(F cond, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace vyr::test
