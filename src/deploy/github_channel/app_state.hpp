// What Sealwick holds for a deployment's GitHub App, read fresh on every deploy, and the small
// rules the set-up and deploy's pre-check share: the owner setting, the account name rule,
// webhook URLs kept elsewhere, and the texts of a failed App set-up session.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/github_app_setup.hpp"
#include "quillmere/sealwick.hpp"

namespace vyr::deploy {

// The App of the deployment (the first listed whose provider is "github") with its
// credentials, kept webhooks, token scopes and whether the agent's token exists; none when
// Sealwick holds no GitHub App. Throws "failed to look up the GitHub App" (also when the
// platform has no App listing), "failed to look up the GitHub App connection", "the GitHub
// App's connection has no OAuth provider", or the errors of the provider and connection reads.
std::optional<quillmere::GitHubAppState> lookup_github_app_state(const quillmere::PlatformClient& sealwick,
                                                                 std::string_view deployment_id);

// lookup_github_app_state for the context's deployment; sets or clears the context's App id.
// An error leaves the App id as it was.
std::optional<quillmere::GitHubAppState> refresh_github_app_state(quillmere::GitHubSetupContext& ctx);

// Throws "'{}' is not a valid GitHub account name." unless the (trimmed) text is 1 to 39 ASCII
// letters, digits and single inner "-".
void check_github_account_name(std::string_view name);

// VYR_GITHUB_APP_OWNER: "@me" (blanks around it allowed) or an organization name. Throws the
// account name error with the context "VYR_GITHUB_APP_OWNER must be a GitHub organization name or @me.".
quillmere::GitHubAppOwner check_github_app_owner(std::string_view value);

// Whether slug equals `app_slug` followed by `suffix` for some connection.
bool has_app_credential(std::string_view app_slug, const std::vector<quillmere::ConnectionSummary>& connections,
                        std::string_view suffix);

// The first 16 lower-case hexadecimal digits of the SHA-256 of the trimmed URL.
std::string webhook_url_fingerprint(std::string_view url);

// Whether a webhook that points elsewhere stays there on purpose: its fingerprint was kept, or
// VYR_GITHUB_WEBHOOK_ELSEWHERE names it (both trimmed), with or without its user information.
bool github_webhook_settled(const std::vector<std::string>& kept_fingerprints, std::string_view current_url,
                            const std::optional<std::string>& kept_elsewhere_env);

// Why deploy refuses to move a webhook it was not told to move. The URLs are shown as given:
// callers pass them without user information (shown_url).
std::string webhook_elsewhere_message(std::string_view app_slug, std::string_view current_url,
                                      std::string_view deployment_url);

// The text of a failed App set-up session for its failure code; `stranded_urls` are the GitHub
// addresses of Apps earlier attempts left behind (used for "app_store_failed" only).
std::string github_app_setup_failure_text(const std::optional<std::string>& code,
                                          const std::vector<std::string>& stranded_urls);

// The error of an App brought in that is not installed in exactly one account, without a terminal.
inline constexpr std::string_view kBroughtInNotInstalled =
    "This agent's GitHub App was brought in by its ID and key and is not installed in exactly one account yet. "
    "Install it on GitHub, or run `vyr deploy` in a terminal once to choose or install it.";

// The error of a new App without a terminal and without VYR_GITHUB_APP_OWNER.
inline constexpr std::string_view kOwnerRequired =
    "This agent's GitHub channel needs a GitHub App, and without a terminal deploy cannot ask where to create it. "
    "Set VYR_GITHUB_APP_OWNER in the shell or .env to the GitHub organization that should own the App, or to @me "
    "for the personal account of whoever creates it, then run `vyr deploy` again.";

}  // namespace vyr::deploy
