/*
 * Resolves the platform URLs from the project .env, the environment and --host-url, then finds the
 * API key against the resolved API URL, and only then requires a workspace id before building the
 * client. connection_host_url shares the same URL resolution but needs no key or workspace.
 */
#include "quillmere/connection_context.hpp"

#include "quillmere/platform_urls.hpp"
#include "quillmere/sign_in.hpp"
#include "quillmere/workspaces.hpp"
#include "util/text.hpp"

namespace vyr::quillmere {

std::string connection_host_url(const args::ConnectionCommonArgs& args, const DotenvMap& dotenv,
                                const Environment& env) {
  return command_platform_urls(dotenv, env, args.host_url).host_url;
}

PlatformClient connection_context(CommandContext& ctx, const args::ConnectionCommonArgs& args,
                                  const DotenvMap& dotenv) {
  const std::filesystem::path env_path = args.path / ".env";
  PlatformUrls urls = command_platform_urls(dotenv, ctx.env, args.host_url);
  // The key is resolved before the workspace check, so a key error is raised first even when the
  // workspace id is also missing.
  std::string key = resolve_api_key(ctx, dotenv, env_path, urls.api_url, urls.credentials);

  auto workspace = workspace_id_setting(args.workspace_id, dotenv, ctx.env);
  if (!workspace) {
    throw categorized_error(ErrorCategory::UserInput,
                            "A workspace ID is required for connection commands. Set QUILLMERE_WORKSPACE_ID in the "
                            "environment or project .env, or pass --workspace-id.");
  }
  return new_platform_client(ctx.http, urls.host_url, urls.api_url, std::move(key), std::move(workspace),
                             std::move(urls.credentials));
}

}  // namespace vyr::quillmere
