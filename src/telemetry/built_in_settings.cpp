// The telemetry settings fixed when the tool is built (CMake cache settings of the same names);
// kept apart so that changing them rebuilds this file alone.
#include "telemetry/built_in_settings.hpp"

#if !defined(VYR_TELEMETRY_PROJECT_KEY) || !defined(VYR_TELEMETRY_HOST)
#error "VYR_TELEMETRY_PROJECT_KEY and VYR_TELEMETRY_HOST must be defined by the build"
#endif

namespace vyr::telemetry {

BuiltInSettings built_in_settings() { return {VYR_TELEMETRY_PROJECT_KEY, VYR_TELEMETRY_HOST}; }

}  // namespace vyr::telemetry
