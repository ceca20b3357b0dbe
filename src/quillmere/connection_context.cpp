#include "quillmere/connection_context.hpp"

#include "quillmere/platform_urls.hpp"
#include "quillmere/sign_in.hpp"
#include "quillmere/workspaces.hpp"
#include "util/text.hpp"

namespace vyr::quillmere {

std::string connection_host_url(const args::ConnectionCommonArgs& args, const DotenvMap& dotenv,
                                const Environment& env) {
  if (auto host = host_url_option(args.host_url)) return *host;
  return resolve_platform_urls(dotenv, env).host_url;
}

PlatformClient connection_context(CommandContext& ctx, const args::ConnectionCommonArgs& args,
                                  const DotenvMap& dotenv) {
  const std::filesystem::path env_path = args.path / ".env";
  const std::string host_url = connection_host_url(args, dotenv, ctx.env);
  const std::string api_url = resolve_platform_api_url(host_url, dotenv, ctx.env);
  std::string key = resolve_api_key(ctx, dotenv, env_path, api_url);

  auto workspace = workspace_id_setting(args.workspace_id, dotenv, ctx.env);
  if (!workspace) {
    throw categorized_error(ErrorCategory::UserInput,
                            "A workspace ID is required for connection commands. Set QUILLMERE_WORKSPACE_ID in the "
                            "environment or project .env, or pass --workspace-id.");
  }
  return new_platform_client(ctx.http, host_url, api_url, std::move(key), std::move(workspace));
}

}  // namespace vyr::quillmere
