/*
 * Runs the binary with --version and expects exit 0, an empty stderr and one line giving a
 * three-part version, a seven-digit hex hash and a date.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/run_vyr.hpp"

namespace vyr::test {
namespace {

TEST(Smoke, BinaryRuns) {
  auto r = run_vyr({"--version"});
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(r.out,
              testing::MatchesRegex(R"(vyr [0-9]+\.[0-9]+\.[0-9]+ \([0-9a-f]{7} [0-9]{4}-[0-9]{2}-[0-9]{2}\))" "\n"));
}

}  // namespace
}  // namespace vyr::test
