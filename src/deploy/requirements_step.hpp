// What deploy and prepare check once the project is compiled and before anything is uploaded:
// the connector and channel requirements, the workspace connections, the channels, and the
// variables the connectors and channels need.
#pragma once

#include <functional>
#include <string_view>

#include "compile/channel_manifests.hpp"
#include "compile/compile_types.hpp"
#include "compile/project_layout.hpp"
#include "deploy/required_env.hpp"
#include "deploy/trigger_channels.hpp"
#include "http_client_builder.hpp"
#include "util/environment.hpp"

namespace vyr::deploy {

struct CheckedRequirements {
  ResolvedChannels channels;
  compile::ChannelManifests channel_manifests;
};

// In order: the emit steps (resolve_requirements), the connection check against the
// workspace's Sealwick connections (creating what an MCP server's discovery can create),
// channel resolution (`wait` as resolve_trigger_channels takes it, `deployment_name` for the
// default app names), `channel_checks` when given (deploy's checks of the resolved channels),
// then the required variables of the connectors and of the channels. Throws the first Error.
CheckedRequirements check_requirements_and_channels(
    const EnvCheck& check, HttpClientFactory& http, const compile::ProjectLayout& layout,
    const compile::CompiledProject& compiled, const Environment& env, bool wait, std::string_view deployment_name,
    const std::function<void(const ResolvedChannels&)>& channel_checks = {});

}  // namespace vyr::deploy
