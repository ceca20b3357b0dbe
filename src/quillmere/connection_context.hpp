// What the `vyr connections` commands need before any Sealwick call: the platform client with
// an API key and a workspace id.
#pragma once

#include <string>

#include "args/args.hpp"
#include "command_context.hpp"
#include "env.hpp"
#include "quillmere/platform_client.hpp"

namespace vyr::quillmere {

// --host-url when not blank (trimmed), else the deployment-host base of the platform URLs.
std::string connection_host_url(const args::ConnectionCommonArgs& args, const DotenvMap& dotenv,
                                const Environment& env);

// The client for a connection command: the API key as resolve_api_key finds it (the `.env` of
// the --project directory), and the workspace id from --workspace-id (when not blank) or
// QUILLMERE_WORKSPACE_ID. Throws Error: a legacy workspace variable set instead ("{name} is no
// longer supported; ..."), the UserInput error naming both when neither is set, or the errors
// of the key and the client.
PlatformClient connection_context(CommandContext& ctx, const args::ConnectionCommonArgs& args, const DotenvMap& dotenv);

}  // namespace vyr::quillmere
