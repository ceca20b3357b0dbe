#include "util/utc_time.hpp"

#include <gtest/gtest.h>

namespace vyr {
namespace {

TEST(UtcTime, WritesCalendarTimes) {
  EXPECT_EQ(format_utc_seconds(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(format_utc_seconds(951782400), "2000-02-29T00:00:00Z");
  EXPECT_EQ(format_utc_seconds(1767225600 + 7200 + 61), "2026-01-01T02:01:01Z");
  EXPECT_EQ(format_utc_seconds(4107542399), "2100-02-28T23:59:59Z");
  EXPECT_EQ(format_epoch_millis(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(format_epoch_millis(1767225600007), "2026-01-01T00:00:00.007Z");
  EXPECT_EQ(format_epoch_millis(1709251199999), "2024-02-29T23:59:59.999Z");
}

}  // namespace
}  // namespace vyr
