// Before a deploy goes on, every workspace connection that the project's connectors declare
// must exist: the owners are checked, a missing user-owned connection that exactly one MCP
// server of the project declares is created by OAuth discovery, and whatever is still missing
// is reported for `vyr connections create`.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "compile/emit_requirements.hpp"
#include "terminal.hpp"

namespace vyr::deploy {

// Agent- and user-owned connection names together, sorted, each once.
std::vector<std::string> declared_connection_slugs(const compile::ConnectorManifests& manifests);

// Throws Error for a user connection that is a channel's token connection, or for a name
// declared as both agent- and user-owned.
void validate_connection_owners(const compile::ConnectorManifests& manifests);

// What the check needs of the workspace: the slugs of its connections, and the creation of an
// MCP OAuth connection (which throws its own Error).
struct WorkspaceConnections {
  std::function<std::vector<std::string>()> list_slugs;
  std::function<void(const compile::McpConnectionEntry&)> create_mcp;
};

// Nothing without a declared connection. Throws Error: no workspace id, the owner errors, a
// missing user-owned slug shared by several MCP servers (before anything is created), the
// errors of the workspace calls, or the list of connections still missing.
void verify_connections(const Terminal& terminal, const std::optional<std::string>& workspace_id,
                        const compile::ConnectorManifests& manifests,
                        const std::vector<compile::McpConnectionEntry>& mcp_entries, const WorkspaceConnections& workspace);

}  // namespace vyr::deploy
