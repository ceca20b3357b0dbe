// The generated emit scripts. Each imports the generated collecting module of the build
// (`_vyr_connectors` or `_vyr_channels`), asks the managed runtime (or, for MCP servers, reads
// the connectors itself) and writes one JSON file beside itself: two-space indentation, a final
// line feed, written to a temporary file first and renamed, so no reader ever sees half of it.
#pragma once

#include <string>
#include <string_view>

#include "compile/project_layout.hpp"

namespace vyr::compile {

// Writes connector-manifests.json from the runtime's requirements_from_connectors.
std::string connector_requirements_script(ProjectLanguage language);
// Writes mcp-connections.json: one entry per MCP server of each "mcp_servers" connector.
std::string mcp_connections_script(ProjectLanguage language);
// Writes channel-manifests.json from the runtime's requirements_from_channels.
std::string channel_requirements_script(ProjectLanguage language);

}  // namespace vyr::compile
