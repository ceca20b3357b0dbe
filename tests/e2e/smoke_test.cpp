#include <gtest/gtest.h>

#include "support/run_vyr.hpp"

namespace vyr::test {
namespace {

TEST(Smoke, BinaryRuns) {
  auto r = run_vyr({"--version"});
  EXPECT_FALSE(r.timed_out);
  EXPECT_GE(r.status, 0);
}

}  // namespace
}  // namespace vyr::test
