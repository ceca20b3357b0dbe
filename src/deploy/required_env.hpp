// Whether the variables a project needs will reach its deployment: set among the deployment's
// own variables, in the project `.env`, or stored as a workspace secret. Used by the deploy
// preflight (model-provider key, ingress secret) and by the required-secret checks of the
// connectors and channels in deploy and prepare. The process environment is never consulted.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "compile/channel_manifests.hpp"
#include "compile/compile_types.hpp"
#include "compile/emit_requirements.hpp"
#include "deploy/deploy_secrets.hpp"
#include "env.hpp"
#include "quillmere/platform_client.hpp"
#include "quillmere/workspaces.hpp"
#include "terminal.hpp"

namespace vyr::deploy {

inline constexpr std::string_view kConnectorRequirementsReason =
    "This project declares connectors/ with requirements, which requires provider secrets from each connector's "
    "requirements";
inline constexpr std::string_view kChannelRequirementsReason =
    "This project declares channels/ with requirements, which requires provider secrets from each channel's "
    "requirements";

// What every check reads: where it draws, the project (for the `.env` path it names), the
// `.env` map, the deployment's variables, and the platform with the run's secret-name cache.
struct EnvCheck {
  const Terminal& terminal;
  std::filesystem::path project_dir;
  const DotenvMap& env_map;
  const std::vector<DeploySecret>& entries;
  const quillmere::PlatformClient& client;
  std::string host_url;
  quillmere::WorkspaceSecrets& secrets;
};

// True when an entry has exactly this name (whatever its value) or the map holds it non-empty.
bool env_configured_locally(std::string_view name, const DotenvMap& env_map, const std::vector<DeploySecret>& entries);

// Nothing shown when the variable is configured locally; else under the spinner "Checking that
// {name} is configured" the workspace secrets decide. Throws Error naming `reason`, the variable
// and the `.env` path: not configured anywhere, no workspace secrets on this host, or a
// workspace secret list that could not be read.
void ensure_env_configured(const EnvCheck& check, std::string_view name, std::string_view reason);

// Every string of every connector's requiredEnv, once each in byte order, through
// ensure_env_configured; the first error ends the check.
void check_connector_required_env(const EnvCheck& check, const compile::ConnectorManifests& manifests);

// The same for the channels, except that a Slack channel's SLACK_SIGNING_SECRET and
// SLACK_BOT_TOKEN only turn into the warning that Slack events stay disabled.
void check_channel_required_env(const EnvCheck& check, const compile::ChannelManifests& manifests);

// Runs the emit steps; with connectors or channels declared, under the spinner "Resolving
// connector and channel requirements". Throws the emit's Error.
compile::EmitRequirements resolve_requirements(const Terminal& terminal, const compile::ProjectLayout& layout,
                                               const compile::CompiledProject& compiled, const Environment& env);

}  // namespace vyr::deploy
