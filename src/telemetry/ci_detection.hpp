// Whether a run happens in continuous integration, from the environment alone.
#pragma once

#include "util/environment.hpp"

namespace vyr::telemetry {

// A known CI system: CI is "true", "1" or "woodpecker"; or one of the CI systems' own variables
// is set (to any value, the empty one included); or NODE is "//heroku/node/bin/node".
bool ci_system_detected(const Environment& env);

// ci_system_detected, or CI or TF_BUILD switched on (env_flag_on).
bool running_in_ci(const Environment& env);

}  // namespace vyr::telemetry
