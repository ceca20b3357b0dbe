/*
 * Runs the post-compile checks in a fixed order, and any thrown Error stops the later steps. The
 * emitted requirements feed the connection check, channel resolution and both required-variable
 * checks. The result keeps the resolved channels plus the channel manifests moved out of the emit
 * result.
 */
#include "deploy/requirements_step.hpp"

#include <string>
#include <vector>

#include "connection/mcp_connection.hpp"
#include "deploy/connection_check.hpp"
#include "quillmere/sealwick.hpp"

namespace vyr::deploy {

namespace {

// The workspace's connections through Sealwick, for the connection check.
WorkspaceConnections sealwick_workspace_connections(const quillmere::PlatformClient& client, HttpClientFactory& http) {
  // Both callbacks capture `client` and `http` by reference, so the returned value must not
  // outlive them. The first lists the workspace's connection slugs, and the second creates one MCP
  // connection per entry.
  return {[&client] {
            std::vector<std::string> slugs;
            for (auto& connection : quillmere::list_connections_with_providers(client)) {
              slugs.push_back(std::move(connection.slug));
            }
            return slugs;
          },
          [&client, &http](const compile::McpConnectionEntry& entry) {
            connection::create_mcp_connection(client, http, entry.slug, entry.url);
          }};
}

}  // namespace

CheckedRequirements check_requirements_and_channels(
    const EnvCheck& check, HttpClientFactory& http, const compile::ProjectLayout& layout,
    const compile::CompiledProject& compiled, const Environment& env, bool wait, std::string_view deployment_name,
    const std::function<void(const ResolvedChannels&)>& channel_checks) {
  auto emitted = resolve_requirements(check.terminal, layout, compiled, env);
  verify_connections(check.terminal, check.client.workspace_id, emitted.connector_manifests, emitted.mcp_connections,
                     sealwick_workspace_connections(check.client, http));
  CheckedRequirements checked;
  checked.channels = resolve_trigger_channels(emitted.channel_manifests, wait, layout.root, compiled.files,
                                              layout.language, deployment_name);
  // An empty std::function is skipped.
  if (channel_checks) channel_checks(checked.channels);
  check_connector_required_env(check, emitted.connector_manifests);
  check_channel_required_env(check, emitted.channel_manifests);
  // The manifests are moved only after check_channel_required_env has read them.
  checked.channel_manifests = std::move(emitted.channel_manifests);
  return checked;
}

}  // namespace vyr::deploy
