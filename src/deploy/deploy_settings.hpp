// Settings that deploy and delete read the same way: the workspace and the name (and agent
// target) of the deployment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "args/value_enums.hpp"
#include "deploy/deployment_step.hpp"
#include "env.hpp"

namespace vyr::deploy {

// `--workspace-id` trimmed when it is not blank; else QUILLMERE_WORKSPACE_ID (the .env rule);
// else none. Throws "{legacy} is no longer supported; set QUILLMERE_WORKSPACE_ID or pass
// --workspace-id instead" when only a legacy name is set.
std::optional<std::string> resolve_workspace_id(const std::optional<std::string>& given, const DotenvMap& dotenv,
                                                const Environment& env);

// The deployment's name for `base` (the agent's name or --name) and, with an environment, the
// agent target. Throws the plain Error of an agent id that no environment accepts.
DeploymentTarget deployment_target(std::string_view base, const std::optional<args::AgentEnvironment>& environment);

}  // namespace vyr::deploy
