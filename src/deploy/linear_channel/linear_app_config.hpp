// The Linear app of a deployment's Linear channel, before anything reaches Sealwick: Linear's
// addresses, the workspace key, the app's credentials from the environment, the app manifest
// and the pre-filled page that creates the app, and the texts shown when no one can be asked.
// Nothing here makes a request; no secret is ever put into a message.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "deploy/trigger_channels.hpp"
#include "env.hpp"
#include "terminal.hpp"
#include "util/json.hpp"

namespace vyr::deploy {

inline constexpr std::string_view kLinearWebUrl = "https://linear.app";
inline constexpr std::string_view kLinearApiUrl = "https://api.linear.app";
// How Linear's webhook signing secrets begin.
inline constexpr std::string_view kLinearSigningSecretPrefix = "lin_wh_";

inline constexpr std::string_view kLinearClientIdVar = "VYR_LINEAR_CLIENT_ID";
inline constexpr std::string_view kLinearClientSecretVar = "VYR_LINEAR_CLIENT_SECRET";
inline constexpr std::string_view kLinearWebhookSecretVar = "VYR_LINEAR_WEBHOOK_SECRET";
inline constexpr std::string_view kLinearWorkspaceVar = "VYR_LINEAR_WORKSPACE";

// The app's credentials, trimmed. The two secrets only ever go into request bodies.
struct LinearAppCredentials {
  std::string client_id;
  std::string client_secret;
  std::string webhook_secret;
};

// The three failure texts of one kind of install wait.
struct LinearInstallTexts {
  std::string_view failed;
  std::string_view expired;
  std::string_view unexpected;
};

extern const LinearInstallTexts kLinearFirstInstallTexts;
extern const LinearInstallTexts kLinearApproveAgainTexts;

// A workspace URL key from a key or a Linear workspace address (" ACME " and
// "https://linear.app/acme/team/ENG/active" both give "acme"): 1 to 64 lower-case ASCII
// letters, digits and "-". Throws "Enter the workspace's URL key, as in
// https://linear.app/<key>/." for anything else.
std::string linear_workspace_key(std::string_view text);

// The message for a signing secret that does not begin with Linear's prefix (after trimming);
// none for one that does.
std::optional<std::string> linear_signing_secret_problem(std::string_view secret);

// VYR_LINEAR_CLIENT_ID, VYR_LINEAR_CLIENT_SECRET and VYR_LINEAR_WEBHOOK_SECRET (`.env` rule):
// the credentials when all three are set, none when none is. Throws "Set all of {}, {} and {},
// or none of them." for any other combination, and the signing-secret message for a signing
// secret without Linear's prefix.
std::optional<LinearAppCredentials> check_linear_env_complete(const DotenvMap& dotenv, const Environment& env);

// check_linear_env_complete, and an info line naming the variables when they give the app.
// Throws its errors, or an I/O error when the line cannot be written.
std::optional<LinearAppCredentials> linear_credentials_from_env(const Terminal& terminal, const DotenvMap& dotenv,
                                                                const Environment& env);

// VYR_LINEAR_WEBHOOK_SECRET, trimmed; none when unset. Throws "VYR_LINEAR_WEBHOOK_SECRET is not
// valid: {signing-secret message}".
std::optional<std::string> linear_webhook_secret_from_env(const DotenvMap& dotenv, const Environment& env);

// VYR_LINEAR_WORKSPACE as a workspace key; none when unset or not a valid key.
std::optional<std::string> linear_workspace_from_env(const DotenvMap& dotenv, const Environment& env);

// The app manifest that pre-fills Linear's new-application page. `events_url` is where Linear
// sends the app's webhooks; the icon address is derived from it. Throws "the Linear webhook URL
// does not end in the channel's events path" when an icon is configured and the URL does not
// end in the channel's events path.
Json linear_app_manifest(const ResolvedLinearChannel& channel, std::string_view events_url,
                         std::string_view redirect_uri);

// Linear's new-application page (in the workspace when its key is known) with the compact
// manifest as its one query pair, `manifest`. Throws "invalid Linear app page URL".
std::string linear_app_page_url(const Json& manifest, const std::optional<std::string>& workspace_key);

// Why deploy cannot set a Linear app up without a terminal, and what to set instead.
std::string linear_install_hint(const std::optional<std::string>& page_url, bool workspace_known);

// The message when an installed app has no signing secret stored and no one can be asked.
std::string linear_webhook_secret_not_stored_message();

}  // namespace vyr::deploy
