// How vyr was installed, and the runtime version it reports and pins.
#pragma once

#include <string>

#include "util/environment.hpp"

namespace vyr {

// VYR_RUNTIME_VERSION when set and not blank (returned as it stands, untrimmed), else "0.0.1".
std::string runtime_version(const Environment& env);

}  // namespace vyr
