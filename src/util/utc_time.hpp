// Times written in UTC, in the ISO 8601 forms the platform and the usage event use.
#pragma once

#include <cstdint>
#include <string>

namespace vyr {

// "YYYY-MM-DDTHH:MM:SSZ" for whole seconds since the Unix epoch (proleptic Gregorian calendar).
std::string format_utc_seconds(std::uint64_t seconds);

// "YYYY-MM-DDTHH:MM:SS.mmmZ" for milliseconds since the Unix epoch; times before it round toward
// the past (-1 is 1969-12-31T23:59:59.999Z).
std::string format_epoch_millis(std::int64_t millis);

}  // namespace vyr
