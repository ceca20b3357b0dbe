// What a dev build asks the platform before the server starts: who the developer behind the API
// key is (as a Sealwick principal, for user memory, user-owned connections and managed tools),
// and whether the connections the project's connectors declare exist in the workspace.
#pragma once

#include <filesystem>

#include "command_context.hpp"
#include "compile/emit_requirements.hpp"

namespace vyr::dev {

// True when the manifests declare a user-owned connection, or an entry asks for the developer
// principal ("needsDeveloperPrincipal": true).
bool needs_developer_principal(const compile::ConnectorManifests& manifests);

// When `needed`: resolves the staged key's owner into a Sealwick principal and stages
// QUILLMERE_WORKSPACE_ID (the tenant) and VYR_SEALWICK_PRINCIPAL_ID. Asks on every call.
// Throws a UserInput error without a staged key or for a key that is no personal token, and the
// platform's errors under their contexts.
void check_developer_principal(CommandContext& ctx, const std::filesystem::path& dev_build_dir, bool needed);

// When the manifests declare connections: checks that each exists in the workspace (none is
// created). Throws a UserInput error without a key or for a retired workspace variable, and the
// check's own errors (the list of missing connections among them).
void check_dev_connections(CommandContext& ctx, const std::filesystem::path& dev_build_dir,
                           const compile::ConnectorManifests& manifests);

}  // namespace vyr::dev
