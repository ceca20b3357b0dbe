// The platform facts of one run that the usage event reports, learned without asking.
#pragma once

#include <optional>
#include <string>

namespace vyr::telemetry {

struct TelemetryFacts {
  // The caller's platform identities.
  std::optional<std::string> user_id;
  std::optional<std::string> org_id;
  std::optional<std::string> workspace_id;
  // Origin (scheme, host, non-default port) of the platform API base the command used.
  std::optional<std::string> quillmere_host_url;
  // The deployment the command worked on.
  std::optional<std::string> deployment_id;
  std::optional<std::string> deployment_name;
  // The identity facts should be fetched (telemetry is on for the run).
  bool wanted = false;
};

}  // namespace vyr::telemetry
