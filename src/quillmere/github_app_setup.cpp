/*
 * Builds the JSON bodies for Sealwick's app and session requests and turns the answers into GitHub
 * App state. start_github_app_setup posts a manifest-sourced app, decodes the app with its
 * creation session, and records the app's Sealwick id in the context through
 * github_app_state_from_app. import_github_app posts an existing app's credentials instead.
 * open_github_app_session picks its request by session kind, and open_github_app_setup_session
 * wraps it to add advice for one refusal. The rest build the provider path for scope updates and
 * filter GitHub web addresses.
 */
#include "quillmere/github_app_setup.hpp"

#include "quillmere/api_error.hpp"
#include "quillmere/channel_app_connections.hpp"
#include "quillmere/path_segment.hpp"
#include "quillmere/sealwick.hpp"
#include "quillmere/sealwick_errors.hpp"
#include "util/server_text.hpp"
#include "util/json_record.hpp"
#include "util/overloaded.hpp"
#include "util/text.hpp"

namespace vyr::quillmere {

namespace {

constexpr std::string_view kGitHubWeb = "https://github.com/";

// The decode below dereferences both member("app") and member("session") without a null test, so
// it relies on both being Required.
constexpr JsonField kNewAppFields[] = {{"app", Presence::Required}, {"session", Presence::Required}};

// With no organization the key is left out entirely rather than sent as null, so the body names no
// owner account.
void add_organization(Json& body, const GitHubAppOwner& owner) {
  if (owner.organization) body["organization"] = *owner.organization;
}

}  // namespace

// The same slug goes into the manifest registration body, so each deployment id maps to one slug
// under kGitHubAppPrefix.
std::string github_app_slug(std::string_view deployment_id) {
  return app_connection_slug(kGitHubAppPrefix, deployment_id);
}

// An empty optional from list_sealwick_apps becomes an error, so callers get a vector, which may
// still be empty.
std::vector<SealwickApp> list_agent_apps(const PlatformClient& client, std::string_view deployment_id) {
  auto apps = list_sealwick_apps(client, deployment_id);
  if (!apps) throw error_msg("this Quillmere does not support GitHub Apps through Sealwick yet");
  return std::move(*apps);
}

// The GitHub app id is tested first: an app with no app_id is Registered whatever its source; with
// one, source "existing" gives BroughtIn and any other source, "manifest" included, gives
// FromManifest.
GitHubAppKind github_app_kind(const SealwickApp& app) {
  if (!app.app_id) return GitHubAppKind::Registered;
  return app.source == "existing" ? GitHubAppKind::BroughtIn : GitHubAppKind::FromManifest;
}

// Overwrites ctx.app_id, so later steps address this app; every other state field keeps its
// default (no provider, no scopes, not installed, no bot id).
GitHubAppState github_app_state_from_app(GitHubSetupContext& ctx, const SealwickApp& app) {
  ctx.app_id = app.id;
  GitHubAppState state;
  state.app = app;
  state.has_webhook_secret = true;
  state.kind = github_app_kind(app);
  return state;
}

NewGitHubApp start_github_app_setup(GitHubSetupContext& ctx, const GitHubAppManifest& manifest,
                                    const GitHubAppOwner& owner) {
  Json manifest_json = Json::object();
  manifest_json["name"] = manifest.name;
  manifest_json["url"] = manifest.url;
  // An empty webhook_url is omitted rather than sent as "".
  if (!manifest.webhook_url.empty()) manifest_json["webhook_url"] = manifest.webhook_url;
  Json permissions = Json::object();
  for (const auto& [name, level] : manifest.permissions) permissions[name] = level;
  manifest_json["permissions"] = std::move(permissions);
  manifest_json["events"] = manifest.events;
  Json body = Json::object();
  body["provider"] = "github";
  body["source"] = "manifest";
  body["owner_id"] = ctx.deployment_id;
  body["slug"] = github_app_slug(ctx.deployment_id);
  body["manifest"] = std::move(manifest_json);
  add_organization(body, owner);
  Json answer = sealwick_request(ctx.sealwick, http::Method::Post, kSealwickAppsPath, {}, body);
  // The record and both readers run inside with_context, so any decode failure is reported under
  // "failed to decode the GitHub App".
  auto [app, session] = with_context("failed to decode the GitHub App", [&] {
    JsonRecord record(answer, "NewApp", kNewAppFields, UnknownKeys::Ignore);
    return std::pair{sealwick_app_from_json(*record.member("app")), oauth_session_from_json(*record.member("session"))};
  });
  // This check runs before github_app_state_from_app, so an answer without a usable link leaves
  // ctx.app_id as it was.
  if (!session.verification_url || trim_ascii(*session.verification_url).empty()) {
    throw error_msg("Sealwick returned the GitHub App without a setup link");
  }
  return {github_app_state_from_app(ctx, app), std::move(session)};
}

SealwickApp import_github_app(const GitHubSetupContext& ctx, std::string_view owner_id, std::string_view app_slug,
                              std::string_view github_app_id, std::string_view private_key,
                              std::string_view webhook_secret) {
  Json body = Json::object();
  body["provider"] = "github";
  body["source"] = "existing";
  // Unlike the manifest path, owner_id and slug come from the caller rather than from
  // ctx.deployment_id.
  body["owner_id"] = owner_id;
  body["slug"] = app_slug;
  body["existing"] = Json{{"app_id", github_app_id}, {"private_key", private_key}, {"webhook_secret", webhook_secret}};
  register_secret(private_key);
  register_secret(webhook_secret);
  Json answer;
  try {
    answer = sealwick_request(ctx.sealwick, http::Method::Post, kSealwickAppsPath, {}, body);
  } catch (Error& e) {
    // The two calls are nested so the same error passes through both, once for each secret.
    throw withhold_echoed_secret(withhold_echoed_secret(std::move(e), private_key), webhook_secret);
  }
  // Tested before decoding so that a missing or null "app" gets its own message instead of a
  // decode error.
  if (!answer.is_object() || !answer.contains("app") || answer["app"].is_null()) {
    throw error_msg("Sealwick did not return the GitHub App");
  }
  return with_context("failed to decode the GitHub App", [&] { return sealwick_app_from_json(answer["app"]); });
}

OAuthAuthorizationSession open_github_app_session(const GitHubSetupContext& ctx, const GitHubAppState& state,
                                                  const GitHubSessionKind& kind) {
  return std::visit(
      Overloaded{
          [&](const CreationSession& creation) {
            Json body = Json::object();
            // Creation sessions name the app by its Sealwick id and the deployment as an "agent"
            // owner, which needs no connection yet.
            body["sealwick_app_id"] = state.app.id;
            body["owner_type"] = "agent";
            body["owner_id"] = ctx.deployment_id;
            add_organization(body, creation.owner);
            Json answer = sealwick_request(ctx.sealwick, http::Method::Post, kSealwickSessionsPath, {}, body);
            return with_context("failed to decode the GitHub App setup session",
                                [&] { return oauth_session_from_json(answer); });
          },
          [&](const InstallationSession&) {
            // Both installation kinds require the connection id, and the check throws before any
            // request is sent.
            if (!state.app.connection_id) throw error_msg("the GitHub App has no connection yet");
            return create_oauth_authorization_session(ctx.sealwick, *state.app.connection_id, ctx.deployment_id);
          },
          [&](const ChosenInstallationSession& chosen) {
            if (!state.app.connection_id) throw error_msg("the GitHub App has no connection yet");
            return create_oauth_authorization_session(ctx.sealwick, *state.app.connection_id, ctx.deployment_id,
                                                      Json{{"installation_id", chosen.installation_id}});
          },
      },
      kind);
}

OAuthAuthorizationSession open_github_app_setup_session(const GitHubSetupContext& ctx, const GitHubAppState& state,
                                                        const GitHubSessionKind& kind) {
  try {
    return open_github_app_session(ctx, state, kind);
  } catch (Error& e) {
    const auto* api = e.find<ApiError>();
    // Only a 502 ApiError whose detail contains that exact phrase gets the advice; a different
    // status or wording falls through to the plain rethrow.
    if (api && api->status() == 502 && api->detail().find("GitHub rejected the requested permissions") != std::string::npos) {
      throw std::move(e).context(
          "GitHub refused the agent's token. Grant what is missing to the App on GitHub and accept it on the "
          "installation, or remove the handlers or app.permissions that need it from the channel, then try again");
    }
    // The bare rethrow keeps the original error and its type unchanged.
    throw;
  }
}

std::string oauth_provider_path(std::string_view provider_id) {
  return "/v1/sealwick/oauth-providers/" + uuid_path_segment(provider_id);
}

void update_github_token_scopes(const GitHubSetupContext& ctx, std::string_view provider_id,
                                const std::vector<std::string>& scopes) {
  Json body = Json::object();
  // The same list is sent as both allowed and default scopes, so the token's defaults always equal
  // what it may carry.
  body["allowed_scopes"] = scopes;
  body["default_scopes"] = scopes;
  sealwick_request(ctx.sealwick, http::Method::Patch, oauth_provider_path(provider_id), {}, body);
}

bool is_github_web_url(std::string_view text) { return text.starts_with(kGitHubWeb); }

std::vector<std::string> github_repo_urls(const std::vector<AppMetadata>& apps) {
  std::vector<std::string> urls;
  for (const auto& app : apps) {
    // Records whose html_url is not a GitHub web address are dropped; the rest keep their order.
    if (is_github_web_url(app.html_url)) urls.push_back(app.html_url);
  }
  return urls;
}

}  // namespace vyr::quillmere
