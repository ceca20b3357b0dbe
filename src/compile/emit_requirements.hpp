// The emit steps: after a compile, what the project's connectors, MCP servers and channels
// require is learned by importing them. Each emit writes a small generated script into the
// build directory, runs it in the emit environment (emit_environment.hpp) and reads back the
// JSON file it wrote. `vyr build` never runs them; dev, connections create, deploy and prepare
// do, after their compile. Every emit blocks while its children run and runs the project's code.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "compile/channel_manifests.hpp"
#include "compile/compile_types.hpp"
#include "compile/emit_environment.hpp"
#include "util/environment.hpp"

namespace vyr::compile {

inline constexpr std::string_view kConnectorManifestsFile = "connector-manifests.json";
inline constexpr std::string_view kMcpConnectionsFile = "mcp-connections.json";

// Connector name → what the runtime says the connector requires. The members `agentConnections`
// and `userConnections` (arrays of connection names) are read here; the rest is the runtime's.
using ConnectorManifests = JsonObjectMap;

// The connections that channels bring themselves, which no connector has to declare.
struct ChannelTokenConnection {
  std::string_view name;
  std::string_view token;  // what the token is
  std::string_view lets;   // what it lets the agent do
};
inline constexpr std::array<ChannelTokenConnection, 2> kChannelTokenConnections = {{
    {"vyr/github-token", "the GitHub App's installation token", "act on GitHub as the App"},
    {"vyr/linear-token", "the Linear app's token", "act in Linear as the app"},
}};

// One MCP server that a connector reaches through a named workspace connection.
struct McpConnectionEntry {
  std::string connector_name;  // empty when the connector has none
  std::string server_name;
  std::string url;
  std::string slug;
  std::string owner_policy;  // "agent" or "user", as the runtime writes it

  bool operator==(const McpConnectionEntry&) const = default;
};

// What deploy and prepare resolve before anything is uploaded.
struct EmitRequirements {
  std::vector<McpConnectionEntry> mcp_connections;
  ConnectorManifests connector_manifests;
  ChannelManifests channel_manifests;  // empty without channel modules
};

// Writes and runs the connector requirements script for the compiled project's connector
// modules (`mcp_modules`) and returns connector-manifests.json. Without connector modules the
// stale file is removed and nothing runs. Throws "duplicate connector name '{}' from
// connectors/", an emit environment failure, or "failed to emit connector requirements via …"
// with the script's standard error.
ConnectorManifests emit_connector_requirements(const ProjectLayout& layout, const CompiledProject& compiled,
                                               const Environment& env);

// The same for mcp-connections.json: every MCP server of a connector of kind "mcp_servers" with
// its connection. Throws like emit_connector_requirements ("failed to emit MCP connection
// entries via …") or read_mcp_connections.
std::vector<McpConnectionEntry> emit_mcp_connections(const ProjectLayout& layout, const CompiledProject& compiled,
                                                     const Environment& env);

// The connector emit, the MCP emit, then the channel script for the compiled project's channel
// modules (channel-manifests.json), the first error ending the step. Without channel modules the
// stale channel file is removed and the channel map is empty. Throws "duplicate channel name
// '{}' from channels/", "failed to emit channel requirements via …" and the errors above.
EmitRequirements emit_channel_requirements(const ProjectLayout& layout, const CompiledProject& compiled,
                                           const Environment& env);

// connector-manifests.json of a build directory as the connector emit left it (empty when
// missing). Throws "failed to read {}", "failed to parse {}" or "… must be a JSON object".
ConnectorManifests read_connector_manifests(const std::filesystem::path& build_dir);

// mcp-connections.json of a build directory: an array of objects with the five text fields
// (other members ignored); empty when missing. Throws "failed to read {}" or "failed to parse
// {}" over the decoding error (a missing, repeated or non-text field, a non-array).
std::vector<McpConnectionEntry> read_mcp_connections(const std::filesystem::path& build_dir);

// The connection names the connectors declare for the agent (without the channel token
// connections) or for users: sorted by bytes, each once; non-text items are passed over.
std::vector<std::string> agent_connection_names(const ConnectorManifests& manifests);
std::vector<std::string> user_connection_names(const ConnectorManifests& manifests);

}  // namespace vyr::compile
