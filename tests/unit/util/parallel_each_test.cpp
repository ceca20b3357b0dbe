#include "util/parallel_each.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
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

}  // namespace
}  // namespace vyr
