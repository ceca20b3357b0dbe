#include "util/parallel_each.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vyr {

namespace {

// Below this many tasks per thread a thread costs more to start than it saves.
constexpr std::size_t kMinTasksPerThread = 16;

}  // namespace

std::size_t default_parallelism() {
  const std::size_t cores = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(cores, 1, 4);
}

void parallel_each(std::size_t count, const std::function<void(std::size_t)>& task, std::size_t threads) {
  threads = std::clamp<std::size_t>(std::min(threads, count / kMinTasksPerThread), 1, std::max<std::size_t>(threads, 1));
  std::atomic<std::size_t> next{0};
  // The lowest index whose task failed, and its exception; count while none has.
  std::atomic<std::size_t> first_failed{count};
  std::exception_ptr failure;
  std::mutex failure_mutex;

  auto work = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      // Indices are taken in order: once one above a failure comes up, all below it have started.
      if (i >= count || i > first_failed.load()) return;
      try {
        task(i);
      } catch (...) {
        std::lock_guard lock(failure_mutex);
        if (i < first_failed.load()) {
          first_failed.store(i);
          failure = std::current_exception();
        }
      }
    }
  };

  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // the threads already running and this one share the work
    }
  }
  work();
  for (auto& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vyr
