/*
 * Checks that format_utc_seconds and format_epoch_millis turn signed Unix-epoch offsets into UTC
 * timestamps ending in Z, with milliseconds as three digits, across leap days, pre-1970 times and
 * years outside four digits.
 */
#include "util/utc_time.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vyr {
namespace {

TEST(UtcTime, WritesCalendarTimes) {
  EXPECT_EQ(format_utc_seconds(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(format_utc_seconds(951782400), "2000-02-29T00:00:00Z");
  EXPECT_EQ(format_utc_seconds(1767225600 + 7200 + 61), "2026-01-01T02:01:01Z");
  // 2100 is not a leap year, so its last February second probes the century rule.
  EXPECT_EQ(format_utc_seconds(4107542399), "2100-02-28T23:59:59Z");
  EXPECT_EQ(format_epoch_millis(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(format_epoch_millis(1767225600007), "2026-01-01T00:00:00.007Z");
  EXPECT_EQ(format_epoch_millis(1709251199999), "2024-02-29T23:59:59.999Z");
}

TEST(UtcTime, MillisecondsBeforeTheEpochAndFarAhead) {
  // Times before 1970 round toward the past.
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1700000000123, "2023-11-14T22:13:20.123Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {-1000, "1969-12-31T23:59:59.000Z"},
      {951782400000, "2000-02-29T00:00:00.000Z"},
      {-62135596800000, "0001-01-01T00:00:00.000Z"},
      {253402300800000, "10000-01-01T00:00:00.000Z"},
  };
  // Year 1 and year 10000 cover zero padding and a five-digit year.
  for (const auto& [millis, text] : cases) EXPECT_EQ(format_epoch_millis(millis), text) << millis;
}

}  // namespace
}  // namespace vyr
