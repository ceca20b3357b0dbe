// The telemetry project key and service base built into the tool (build settings). A build
// without a key has telemetry off, unless VYR_POSTHOG_API_KEY gives one at run time.
#pragma once

#include <string>

namespace vyr::telemetry {

struct BuiltInSettings {
  std::string project_key;
  std::string host;
};

BuiltInSettings built_in_settings();

}  // namespace vyr::telemetry
