// Before anything is built, a run without a terminal is refused when the GitHub set-up after
// the deploy would have to ask something: where to create a new App, which installation an App
// brought in should use, or whether to move a webhook that points elsewhere.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "deploy/trigger_channels.hpp"
#include "quillmere/platform_client.hpp"

namespace vyr::deploy {

struct GitHubPrecheck {
  // Standard input and standard error are both terminals.
  bool interactive = false;
  // The deployment of the same name as it is now (none before a first deploy).
  std::optional<std::string> deployment_id;
  std::optional<std::string> runhall_url;
  // VYR_GITHUB_APP_OWNER and VYR_GITHUB_WEBHOOK_ELSEWHERE (`.env` rule).
  std::optional<std::string> app_owner_env;
  std::optional<std::string> webhook_elsewhere_env;
  // Reached only when the check needs Sealwick.
  std::function<quillmere::PlatformClient()> sealwick;
};

// Throws the error the set-up would end with: an invalid VYR_GITHUB_APP_OWNER (always), and
// without a terminal the missing owner, an App brought in but not installed, or a webhook kept
// elsewhere without consent; also "failed to check the GitHub App before deploying" over a
// failed look-up at Sealwick.
void check_github_channel_before_deploy(const ResolvedGitHubChannel& channel, const GitHubPrecheck& in);

}  // namespace vyr::deploy
