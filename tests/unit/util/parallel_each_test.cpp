#include "util/parallel_each.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace vyr {
namespace {

TEST(ParallelEach, RunsEveryIndexOnce) {
  for (std::size_t count : {0u, 1u, 15u, 1000u}) {
    std::vector<std::atomic<int>> runs(count);
    parallel_each(count, [&](std::size_t i) { runs[i].fetch_add(1); });
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << count << " " << i;
  }
}

// However the threads interleave, the failure is the one a loop in order would have met first,
// and every task below it has run.
TEST(ParallelEach, RethrowsTheLowestFailingIndex) {
  for (int round = 0; round < 20; ++round) {
    std::vector<std::atomic<int>> runs(1000);
    try {
      parallel_each(runs.size(), [&](std::size_t i) {
        runs[i].fetch_add(1);
        if (i == 700 || i == 301 || i == 300) throw std::runtime_error(std::to_string(i));
      });
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "300");
    }
    for (std::size_t i = 0; i <= 300; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
  }
}

// Where threads cannot be started (a tight process limit), the work is shared by the threads
// that could be, down to the calling thread alone, and every task still runs once; the same on a
// later call, and with kept threads or threads of each call.
TEST(WorkerPool, WorkIsDoneOnTheThreadsThatCouldStart) {
  for (auto keep : {KeepThreads::Yes, KeepThreads::No}) {
    for (int startable : {0, 1}) {
      std::atomic<int> started{0}, refused{0};
      WorkerPool pool(
          [&](std::function<void()> body) {
            if (started.load() >= startable) {
              refused.fetch_add(1);
              throw std::system_error(EAGAIN, std::generic_category());
            }
            started.fetch_add(1);
            return std::thread(std::move(body));
          },
          keep);
      pool.prepare(3);
      for (int call = 0; call < 2; ++call) {
        std::vector<std::atomic<int>> runs(1000);
        std::mutex mutex;
        std::set<std::thread::id> threads;
        pool.each(runs.size(), [&](std::size_t i) {
          runs[i].fetch_add(1);
          std::lock_guard lock(mutex);
          threads.insert(std::this_thread::get_id());
        }, 4);
        const auto label = ::testing::Message() << (keep == KeepThreads::Yes ? "kept" : "per call") << ", "
                                                << startable << " startable, call " << call;
        for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i].load(), 1) << label << " " << i;
        EXPECT_LE(threads.size(), static_cast<std::size_t>(startable) + 1) << label;
        if (startable == 0) {
          EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()}) << label;
        }
      }
      EXPECT_GT(refused.load(), 0);
    }
  }
}

// The threads a call may use under a descriptor limit: what the open descriptors leave, shared
// by the threads' own needs, and never less than the calling thread.
TEST(ParallelismWithin, FitsTheThreadsIntoTheDescriptorLimit) {
  struct Case {
    std::size_t per_thread, wanted;
    std::uint64_t limit;
    std::optional<std::size_t> open;
    std::size_t want;
  };
  const std::vector<Case> cases = {
      {4, 4, 1u << 20, 5, 4},     // ample room
      {4, 4, 1024, std::nullopt, 4},  // a limit this high needs no count
      {4, 4, 16, 5, 2},           // `ulimit -n 16`: room for two copying threads
      {1, 4, 16, 5, 4},           // ... and for four listing ones
      {4, 4, 12, 5, 1},           // room for one: the calling thread
      {4, 4, 8, 8, 1},            // none left: still the calling thread
      {4, 4, 8, 20, 1},           // more open than the limit (it was lowered since)
      {4, 4, 16, std::nullopt, 1},  // a low limit and no count: the calling thread
      {0, 3, 4, 4, 3},            // tasks that hold no descriptor
      {4, 0, 1u << 20, 5, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parallelism_within(c.per_thread, c.wanted, c.limit, c.open), c.want)
        << c.per_thread << " per thread, " << c.wanted << " wanted, limit " << c.limit << ", open "
        << c.open.value_or(0);
  }
}

}  // namespace
}  // namespace vyr
