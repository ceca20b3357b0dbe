// The deployment's GitHub App as Sealwick keeps it, and the requests that create it from a
// manifest, import an existing one, open the browser sessions that create or install it, and
// set the scopes of the agent's GitHub token. Every request goes through the context's Sealwick
// client with the platform request conventions; Sealwick ids go into paths as UUIDs only.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quillmere/oauth_session.hpp"
#include "quillmere/platform_client.hpp"
#include "quillmere/sealwick_apps.hpp"

namespace vyr::quillmere {

// How far an App registered with Sealwick has come.
enum class GitHubAppKind {
  // Sealwick holds the App, but GitHub has not created it yet (no GitHub App id).
  Registered = 0,
  // Created on GitHub from a manifest.
  FromManifest = 1,
  // Brought in by its App ID and private key ("source" "existing").
  BroughtIn = 2,
};

// What Sealwick holds for the deployment's App.
struct GitHubAppState {
  SealwickApp app;
  // The OAuth provider of the App's connection; empty without a connection.
  std::string oauth_provider_id;
  // The scopes the agent's token may carry ("issues:write"), sorted; empty without a connection.
  std::vector<std::string> allowed_scopes;
  // Fingerprints of webhook URLs the user chose to keep elsewhere, in list order, unique.
  std::vector<std::string> kept_webhooks;
  // The agent's GitHub token exists.
  bool installed = false;
  bool has_webhook_secret = false;
  bool has_bot_id = false;
  GitHubAppKind kind = GitHubAppKind::Registered;
};

// The GitHub account that is to own a new App: an organization, or (none) the personal account
// of whoever completes the creation in the browser ("@me").
struct GitHubAppOwner {
  std::optional<std::string> organization;
  bool operator==(const GitHubAppOwner&) const = default;
};

// What every step of the GitHub set-up works with; built by deploy once the deployment is live.
struct GitHubSetupContext {
  explicit GitHubSetupContext(PlatformClient client) : sealwick(std::move(client)) {}

  // Every Sealwick request of the set-up goes through it.
  PlatformClient sealwick;
  // Where the deployment receives GitHub events.
  std::string webhook_url;
  // Sealwick's id of the deployment's App: set and cleared by each state look-up.
  std::optional<std::string> app_id;
  // GH_WEBHOOK_SECRET, VYR_GITHUB_APP_OWNER and VYR_GITHUB_WEBHOOK_ELSEWHERE (`.env` rule).
  std::optional<std::string> webhook_secret_env;
  std::optional<std::string> app_owner_env;
  std::optional<std::string> webhook_elsewhere_env;
  // Names the App's connections and owns everything the set-up creates at Sealwick.
  std::string deployment_id;
  std::string runhall_url;
  std::filesystem::path project_dir;
  // Standard input and standard error are both terminals.
  bool interactive = false;
};

// What a new App asks GitHub for.
struct GitHubAppManifest {
  std::string name;
  // The deployment's Runhall URL.
  std::string url;
  // Left out of the request when empty.
  std::string webhook_url;
  // Permission name → "read" or "write", in name order.
  std::map<std::string, std::string> permissions;
  std::vector<std::string> events;
};

struct NewGitHubApp {
  GitHubAppState state;
  // The session in which the user creates the App on GitHub.
  OAuthAuthorizationSession session;
};

// The session kinds: creating a registered App for an owner, installing on the App's
// connection, or installing one chosen installation (its id in decimal).
struct CreationSession {
  GitHubAppOwner owner;
};
struct InstallationSession {};
struct ChosenInstallationSession {
  std::string installation_id;
};
using GitHubSessionKind = std::variant<CreationSession, InstallationSession, ChosenInstallationSession>;

// "vyr/github-app/{deployment id}".
std::string github_app_slug(std::string_view deployment_id);

// The deployment's Apps. Throws "this Quillmere does not support GitHub Apps through Sealwick
// yet" when the platform has no App listing (404), else the errors of list_sealwick_apps.
std::vector<SealwickApp> list_agent_apps(const PlatformClient& client, std::string_view deployment_id);

GitHubAppKind github_app_kind(const SealwickApp& app);

// A state for an App just created or imported: no connection yet, a webhook secret (Sealwick
// holds the one the App was made or brought in with), no bot id. Sets the context's App id.
GitHubAppState github_app_state_from_app(GitHubSetupContext& ctx, const SealwickApp& app);

// Registers a new App from its manifest and gives its state and creation session. Throws the
// request errors, "failed to decode the GitHub App" over the reader's error, or "Sealwick
// returned the GitHub App without a setup link".
NewGitHubApp start_github_app_setup(GitHubSetupContext& ctx, const GitHubAppManifest& manifest,
                                    const GitHubAppOwner& owner);

// Imports an App by its ID, private key and webhook secret. Neither secret appears in an error.
// Throws the request errors (a 409 when another Sealwick app holds it), "Sealwick did not
// return the GitHub App", or "failed to decode the GitHub App".
SealwickApp import_github_app(const GitHubSetupContext& ctx, std::string_view owner_id, std::string_view app_slug,
                              std::string_view github_app_id, std::string_view private_key,
                              std::string_view webhook_secret);

// Opens a creation or installation session. Throws the request errors, "the GitHub App has no
// connection yet" for an installation without a connection, or "failed to decode the GitHub
// App setup session".
OAuthAuthorizationSession open_github_app_session(const GitHubSetupContext& ctx, const GitHubAppState& state,
                                                  const GitHubSessionKind& kind);
// The same; GitHub's refusal of the requested permissions (a 502 that says so) gets advice as
// its context.
OAuthAuthorizationSession open_github_app_setup_session(const GitHubSetupContext& ctx, const GitHubAppState& state,
                                                        const GitHubSessionKind& kind);

// "/v1/sealwick/oauth-providers/{id}". Throws the error of uuid_path_segment for an id that is
// not a UUID: nothing is sent.
std::string oauth_provider_path(std::string_view provider_id);

// Sets the provider's allowed and default scopes to `scopes`. Throws the request errors.
void update_github_token_scopes(const GitHubSetupContext& ctx, std::string_view provider_id,
                                const std::vector<std::string>& scopes);

// Whether the text begins with "https://github.com/".
bool is_github_web_url(std::string_view text);
// The html_url of every record that is a GitHub web address, in order.
std::vector<std::string> github_repo_urls(const std::vector<AppMetadata>& apps);

}  // namespace vyr::quillmere
