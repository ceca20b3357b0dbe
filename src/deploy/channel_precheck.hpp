// What the channel pre-checks of `vyr deploy` know before anything is built: the deployment an
// earlier deploy made, if any. The GitHub and Linear checks each live in a file of their own.
#pragma once

#include <optional>
#include <string>

#include "deploy/deployment_step.hpp"
#include "quillmere/platform_client.hpp"

namespace vyr::deploy {

struct PrecheckDeployment {
  std::string id;
  // Its Runhall URL, when the deployment object names one.
  std::optional<std::string> runhall_url;
};

// The deployment of `target` as it stands before this run, none when there is none yet (or it
// has no id). Throws the look-up's errors.
std::optional<PrecheckDeployment> find_precheck_deployment(const quillmere::PlatformClient& client,
                                                           const DeploymentTarget& target);

}  // namespace vyr::deploy
