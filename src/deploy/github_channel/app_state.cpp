/*
 * Reads what Sealwick holds for a deployment's GitHub App and holds the small checks and texts
 * built on it. The lookup lists the agent's Apps and takes the first one whose provider is
 * "github". It then lists every connection and derives the credential flags and the kept-webhook
 * fingerprints from their slugs. Only when the App has a connection does it read the OAuth
 * provider and the agent's credential. refresh_github_app_state copies the found App's id into the
 * set-up context, so later steps act on the App this lookup saw.
 */
#include "deploy/github_channel/app_state.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "quillmere/channel_app_connections.hpp"
#include "quillmere/platform_urls.hpp"
#include "util/server_text.hpp"
#include "util/sha256.hpp"
#include "util/text.hpp"
#include "util/url.hpp"
#include "util/utf8.hpp"

namespace vyr::deploy {

namespace {

// Shared start of every "app_store_failed" text; the addresses of stranded Apps are appended after
// it.
constexpr std::string_view kFailedSetup =
    "The App was created on GitHub, but Sealwick could not store it. Delete it on GitHub before trying again.";

// Compares byte ranges directly, so bytes of multi-byte UTF-8 characters never count as letters or
// digits.
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The sorted string items of the provider's "allowed_scopes"; anything else is ignored.
std::vector<std::string> allowed_scopes_of(const Json& provider) {
  std::vector<std::string> scopes;
  if (!provider.is_object()) return scopes;
  auto member = provider.find("allowed_scopes");
  if (member == provider.end() || !member->is_array()) return scopes;
  for (const auto& item : *member) {
    if (item.is_string()) scopes.push_back(item.get<std::string>());
  }
  // Sorting makes the list independent of the order the provider returns; duplicates are kept.
  std::sort(scopes.begin(), scopes.end());
  return scopes;
}

}  // namespace

std::optional<quillmere::GitHubAppState> lookup_github_app_state(const quillmere::PlatformClient& sealwick,
                                                                 std::string_view deployment_id) {
  // The connection list is only fetched after a GitHub App is found, so a deployment without one
  // costs a single request.
  auto apps = with_context("failed to look up the GitHub App",
                           [&] { return quillmere::list_agent_apps(sealwick, deployment_id); });
  auto app = std::find_if(apps.begin(), apps.end(), [](const auto& a) { return a.provider == "github"; });
  if (app == apps.end()) return std::nullopt;
  auto connections = with_context("failed to look up the GitHub App connection",
                                  [&] { return quillmere::list_connections(sealwick); });
  quillmere::GitHubAppState state;
  state.app = *app;
  // A credential counts as present when a connection with the slug App slug plus suffix exists;
  // its value is never read.
  state.has_webhook_secret = has_app_credential(app->slug, connections, quillmere::kWebhookSecretSuffix);
  state.has_bot_id = has_app_credential(app->slug, connections, quillmere::kBotIdSuffix);
  const std::string kept_prefix = app->slug + std::string(quillmere::kWebhookElsewhereSuffix);
  for (const auto& connection : connections) {
    if (!connection.slug.starts_with(kept_prefix)) continue;
    // The part of the slug after the prefix is taken as the fingerprint; repeated fingerprints are
    // recorded once.
    std::string fingerprint = connection.slug.substr(kept_prefix.size());
    if (std::find(state.kept_webhooks.begin(), state.kept_webhooks.end(), fingerprint) == state.kept_webhooks.end()) {
      state.kept_webhooks.push_back(std::move(fingerprint));
    }
  }
  state.kind = quillmere::github_app_kind(*app);
  // Without a connection id, the provider id, scopes and installed flag keep the state's defaults.
  if (!app->connection_id) return state;

  auto connection = std::find_if(connections.begin(), connections.end(),
                                 [&](const auto& c) { return c.connection_id == *app->connection_id; });
  // A connection id that is missing from the list, or has no provider, is an error rather than "no
  // App".
  if (connection == connections.end() || !connection->oauth_provider_id) {
    throw error_msg("the GitHub App's connection has no OAuth provider");
  }
  state.oauth_provider_id = *connection->oauth_provider_id;
  std::string base = quillmere::sealwick_api_base(sealwick);
  Json provider = quillmere::platform_request(sealwick, base, http::Method::Get,
                                              quillmere::oauth_provider_path(state.oauth_provider_id));
  state.allowed_scopes = allowed_scopes_of(provider);
  auto credential = quillmere::platform_lookup(
      sealwick, base, http::Method::Get, quillmere::connection_path(*app->connection_id),
      {{"credential_owner_type", "agent"}, {"credential_owner_id", std::string(deployment_id)}});
  // Installed only when the lookup found a connection record for this agent and that record yields
  // a created credential id.
  state.installed = credential && quillmere::created_credential_id(*credential).has_value();
  return state;
}

std::optional<quillmere::GitHubAppState> refresh_github_app_state(quillmere::GitHubSetupContext& ctx) {
  auto state = lookup_github_app_state(ctx.sealwick, ctx.deployment_id);
  if (state) {
    ctx.app_id = state->app.id;
  } else {
    ctx.app_id.reset();
  }
  return state;
}

void check_github_account_name(std::string_view name) {
  // No trimming happens here. For example "acme-bot" passes, while "-acme", "acme-", "acme--bot",
  // "acme.bot" and any 40-character name fail.
  bool valid = !name.empty() && name.size() <= 39 && name.front() != '-' && name.back() != '-' &&
               name.find("--") == std::string_view::npos &&
               std::all_of(name.begin(), name.end(), [](char c) { return is_ascii_alnum(c) || c == '-'; });
  // Control characters in the name are escaped so the message cannot alter the terminal.
  if (!valid) throw error_msg(fmt::format("'{}' is not a valid GitHub account name.", escape_control_chars(name)));
}

quillmere::GitHubAppOwner check_github_app_owner(std::string_view value) {
  std::string_view owner = trim_ascii(value);
  // "@me" gives a default owner with no organization name.
  if (owner == "@me") return {};
  // A bad name keeps its own message and gains this setting's context above it.
  with_context("VYR_GITHUB_APP_OWNER must be a GitHub organization name or @me.",
               [&] { check_github_account_name(owner); });
  return {std::string(owner)};
}

bool has_app_credential(std::string_view app_slug, const std::vector<quillmere::ConnectionSummary>& connections,
                        std::string_view suffix) {
  std::string slug = std::string(app_slug) + std::string(suffix);
  return std::any_of(connections.begin(), connections.end(), [&](const auto& c) { return c.slug == slug; });
}

std::string webhook_url_fingerprint(std::string_view url) { return sha256_hex(trim_ascii(url)).substr(0, 16); }

bool github_webhook_settled(const std::vector<std::string>& kept_fingerprints, std::string_view current_url,
                            const std::optional<std::string>& kept_elsewhere_env) {
  std::string fingerprint = webhook_url_fingerprint(current_url);
  // A recorded fingerprint settles the webhook even when the environment setting is absent.
  if (std::find(kept_fingerprints.begin(), kept_fingerprints.end(), fingerprint) != kept_fingerprints.end()) {
    return true;
  }
  if (!kept_elsewhere_env) return false;
  // The refusal shows the URL without its user information, and that is what a user copies.
  std::string_view named = trim_ascii(*kept_elsewhere_env);
  // Both sides are trimmed; the second test also accepts the URL as shown_url prints it.
  return named == trim_ascii(current_url) || named == shown_url(trim_ascii(current_url));
}

std::string webhook_elsewhere_message(std::string_view app_slug, std::string_view current_url,
                                      std::string_view deployment_url) {
  return fmt::format(
      "GitHub App {0} sends its events to {1}. An App has one webhook URL, so deploy does not move it without "
      "asking. Change it to {2} on the App's settings page, or run `vyr deploy` in a terminal to confirm the change, "
      "then deploy again. If it stays there on purpose, for example because that service forwards the events here, "
      "run `vyr deploy` in a terminal once and keep it, or set {3}={1}.",
      app_slug, current_url, deployment_url, "VYR_GITHUB_WEBHOOK_ELSEWHERE");
}

std::string github_app_setup_failure_text(const std::optional<std::string>& code,
                                          const std::vector<std::string>& stranded_urls) {
  // With no failure code, the text covers the chance that GitHub created the App anyway.
  if (!code) return "GitHub App setup failed. If GitHub created the App, delete it on GitHub before trying again.";
  if (*code == "app_creation_denied") {
    return "GitHub did not create the App. Create it on the GitHub page, or choose another account.";
  }
  if (*code == "conversion_failed") {
    return "GitHub could not hand over the new App; its one-time code may have expired. If GitHub shows the App, "
           "delete it there before trying again.";
  }
  if (*code == "connection_failed") {
    return "Sealwick could not look up the GitHub App it was setting up, so it did not finish creating it. If GitHub "
           "shows the App, delete it there before trying again.";
  }
  if (*code == "app_store_failed") {
    std::vector<std::string> urls;
    // Control characters are stripped from each address before printing.
    for (const auto& url : stranded_urls) urls.push_back(strip_control_chars(url));
    // No addresses gives the bare text, one address gives it on its own line, and two or more are
    // listed in the order given.
    if (urls.empty()) return std::string(kFailedSetup);
    if (urls.size() == 1) return std::string(kFailedSetup) + "\n" + urls[0];
    return fmt::format("{} Earlier attempts left Apps on GitHub too; delete them all (newest last):\n{}", kFailedSetup,
                       join(urls, "\n"));
  }
  // An unknown code is stripped of control characters and passed through shown_server_text before
  // it is printed.
  return fmt::format("GitHub App setup failed ({}).", shown_server_text(strip_control_chars(*code)));
}

}  // namespace vyr::deploy
