/*
 * Turns seconds or milliseconds since the Unix epoch into ISO 8601 UTC text. Both formatters first
 * split their input into whole units and a non-negative remainder, rounding toward the past, then
 * share civil_from_seconds for the date and the time of day.
 */
#include "util/utc_time.hpp"

#include <algorithm>
#include <cstdio>

namespace vyr {

namespace {

struct CivilTime {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
};

// Seconds since 1970-01-01 (earlier times negative) to the date and time of day, through
// Howard Hinnant's civil_from_days.
CivilTime civil_from_seconds(std::int64_t seconds) {
  // C++ division truncates toward zero, so a negative remainder moves one day back: -1 gives days
  // 0 and rest -1, which becomes rest 86399 and days -1, that is 1969-12-31 23:59:59.
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const unsigned in_day = static_cast<unsigned>(rest);
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  // The year counted here starts in March, so January and February belong to the next calendar
  // year.
  const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day, in_day / 3600, in_day / 60 % 60, in_day % 60};
}

}  // namespace

std::string format_utc_seconds(std::uint64_t seconds) {
  // Inputs above INT64_MAX are clamped so that the signed cast stays non-negative.
  CivilTime t = civil_from_seconds(static_cast<std::int64_t>(std::min<std::uint64_t>(seconds, INT64_MAX)));
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02uZ", static_cast<long long>(t.year), t.month, t.day,
                t.hour, t.minute, t.second);
  return text;
}

std::string format_epoch_millis(std::int64_t millis) {
  std::int64_t seconds = millis / 1000;
  // Same floor as in civil_from_seconds: -1500 gives seconds -1 and rest -500, then rest 500 and
  // seconds -2, printed as 23:59:58.500.
  std::int64_t rest = millis % 1000;
  if (rest < 0) {
    rest += 1000;
    --seconds;
  }
  CivilTime t = civil_from_seconds(seconds);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02u.%03uZ", static_cast<long long>(t.year), t.month,
                t.day, t.hour, t.minute, t.second, static_cast<unsigned>(rest));
  return text;
}

}  // namespace vyr
