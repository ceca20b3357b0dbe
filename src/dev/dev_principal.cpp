/*
 * Reads the staged `.env` of a dev build and asks the platform two questions before the server
 * starts. check_developer_principal takes the staged API key and asks the auth endpoint who owns
 * it. It turns the owner's user and tenant into a principal and writes the workspace and principal
 * ids back into the staged file. check_dev_connections takes the key and workspace from the staged
 * file or the process environment. It hands the workspace's connection list to the shared
 * verification, whose creation callback does nothing. needs_developer_principal decides from the
 * connector manifests whether the first check has any work.
 */
#include "dev/dev_principal.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "deploy/connection_check.hpp"
#include "dev/dev_api_key.hpp"
#include "dev/env_staging.hpp"
#include "env.hpp"
#include "quillmere/platform_client.hpp"
#include "quillmere/platform_urls.hpp"
#include "quillmere/sealwick.hpp"
#include "quillmere/env_file_update.hpp"
#include "util/error.hpp"
#include "util/text.hpp"

namespace fs = std::filesystem;

namespace vyr::dev {
namespace {

// An absent entry and one holding only whitespace both give none, so a blank `NAME=` line never
// reaches the client as an empty value.
std::optional<std::string> staged_value(const DotenvMap& map, const std::string& name) {
  auto it = map.find(name);
  if (it == map.end()) return std::nullopt;
  std::string_view trimmed = trim_ascii(it->second);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// A trimmed, non-blank text member; none otherwise.
std::optional<std::string> text_member(const Json& object, const char* name) {
  // Non-objects, missing members and non-string members give none rather than throwing, so a
  // malformed platform answer ends in this file's own "missing" errors.
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  std::string_view trimmed = trim_ascii(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// A client for the platform the staged file names.
quillmere::PlatformClient staged_client(CommandContext& ctx, const DotenvMap& staged, std::string key,
                                        std::optional<std::string> workspace) {
  auto urls = quillmere::command_platform_urls(staged, ctx.env, std::nullopt);
  return quillmere::new_platform_client(ctx.http, urls.host_url, urls.api_url, std::move(key), std::move(workspace),
                                        urls.credentials);
}

}  // namespace

bool needs_developer_principal(const compile::ConnectorManifests& manifests) {
  // A user-owned connection is enough by itself. Otherwise some manifest entry must carry the flag
  // as JSON true exactly, so a string "true" or the number 1 does not count.
  if (!compile::user_connection_names(manifests).empty()) return true;
  return std::any_of(manifests.begin(), manifests.end(), [](const auto& entry) {
    const Json& value = entry.second;
    return value.is_object() && value.contains("needsDeveloperPrincipal") &&
           value.at("needsDeveloperPrincipal") == Json(true);
  });
}

void check_developer_principal(CommandContext& ctx, const fs::path& build_dir, bool needed) {
  // Returns before reading the staged file, so a project without the need never calls the platform
  // here.
  if (!needed) return;
  const fs::path staged_path = build_dir / ".env";
  const DotenvMap staged = load_dotenv(staged_path);
  // Only the staged file is consulted for the key here, while check_dev_connections also falls
  // back to the exported QUILLMERE_API_KEY.
  auto key = api_key_from_map(staged);
  if (!key) {
    throw categorized_error(
        ErrorCategory::UserInput,
        "user-owned connections, managed tools, and user memory require QUILLMERE_API_KEY under `vyr dev`");
  }
  auto client = staged_client(ctx, staged, *key, staged_value(staged, "QUILLMERE_WORKSPACE_ID"));
  const std::string base = quillmere::sealwick_api_base(client);
  // A host URL that ends in the API host segment, as ends_in_api_host_segment decides, is asked on
  // `/v1/auth`; any other on `/auth`, both under the same base.
  const char* auth_path = quillmere::ends_in_api_host_segment(client.host_url) ? "/v1/auth" : "/auth";
  Json owner = with_context("Quillmere could not identify the API key owner", [&] {
    return quillmere::platform_request(client, base, http::Method::Get, auth_path);
  });
  auto user = text_member(owner, "qm_user_id");
  // An owner answer without qm_user_id is reported as a key that is not a personal token.
  if (!user) {
    throw categorized_error(
        ErrorCategory::UserInput,
        "user memory, user-owned connections, and managed tools in `vyr dev` require a Quillmere Personal Access "
        "Token (PAT). Replace the configured QUILLMERE_API_KEY with a PAT from Quillmere Settings > API Keys > "
        "Personal.");
  }
  auto tenant = text_member(owner, "tenant_id");
  if (!tenant) throw error_msg("Quillmere auth response missing tenant_id");
  // The request carries only the tenant as issuer and the user as subject, both trimmed by
  // text_member.
  Json request{{"provider", "quillmere-dev"}, {"issuer", *tenant}, {"subject", *user}};
  Json answer = with_context("Sealwick could not resolve the signed-in Quillmere developer", [&] {
    return quillmere::platform_request(client, base, http::Method::Post, "/v1/sealwick/principals", {}, request);
  });
  // principal.id is looked up only when the answer is an object with a principal member;
  // text_member then copes with a principal that is not an object.
  auto principal = answer.is_object() && answer.contains("principal") ? text_member(answer.at("principal"), "id")
                                                                       : std::nullopt;
  if (!principal) throw error_msg("Sealwick principal response missing principal.id");
  // The tenant is what gets staged as QUILLMERE_WORKSPACE_ID, next to the principal id, and both
  // are saved together in one save.
  quillmere::EnvFile staged_file(staged_path, kStagedFile);
  staged_file.set("QUILLMERE_WORKSPACE_ID", *tenant);
  staged_file.set("VYR_SEALWICK_PRINCIPAL_ID", *principal);
  staged_file.save();
}

void check_dev_connections(CommandContext& ctx, const fs::path& build_dir,
                           const compile::ConnectorManifests& manifests) {
  // A project that declares no connection slugs returns here and needs no key at all.
  if (deploy::declared_connection_slugs(manifests).empty()) return;
  const DotenvMap staged = load_dotenv(build_dir / ".env");
  auto key = api_key_from_map(staged);
  if (!key) key = env_var_trimmed(ctx.env, "QUILLMERE_API_KEY");
  if (!key) {
    throw categorized_error(ErrorCategory::UserInput,
                            "This project declares connector connections, so `vyr dev` needs QUILLMERE_API_KEY to "
                            "verify they exist in the workspace. Add the key to .env (or export it), then run `vyr "
                            "dev` again.");
  }
  auto workspace = lookup_env_value("QUILLMERE_WORKSPACE_ID", staged, ctx.env);
  // Retired names are looked for only when QUILLMERE_WORKSPACE_ID is unset in both places. The
  // first one found stops the build; when none is found, the check goes on without a workspace.
  if (!workspace) {
    for (const char* retired : {"ORVANE_WORKSPACE_ID", "QUILLMERE_TENANT_ID", "ORVANE_TENANT_ID"}) {
      if (lookup_env_value(retired, staged, ctx.env)) {
        throw categorized_error(ErrorCategory::UserInput,
                                fmt::format("{} is no longer supported; set QUILLMERE_WORKSPACE_ID. Set "
                                            "QUILLMERE_WORKSPACE_ID in .env (or export it)",
                                            retired));
      }
    }
  }
  auto client = staged_client(ctx, staged, *key, workspace);
  // The listing lambda holds `client` by reference, which stays valid because verify_connections
  // runs and returns inside this function. It keeps just the slugs.
  deploy::WorkspaceConnections connections{
      [&client] {
        std::vector<std::string> slugs;
        for (auto& connection : quillmere::list_connections(client)) slugs.push_back(std::move(connection.slug));
        return slugs;
      },
      // vyr dev reports missing connections and creates none.
      [](const compile::McpConnectionEntry&) {}};
  deploy::verify_connections(ctx.terminal, workspace, manifests, {}, connections);
}

}  // namespace vyr::dev
