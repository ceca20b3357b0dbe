/*
 * Turns user input and environment values into what a Linear app needs. That means a validated
 * workspace key, a signing secret checked for Linear's prefix, an all-or-none credential triple,
 * the manifest JSON, the pre-filled creation page URL, and the texts used when no terminal can
 * ask. The env helpers all read through lookup_env_value, so `.env` and shell values follow one
 * rule. linear_app_manifest's result feeds linear_app_page_url, which serialises it into the
 * page's single query pair.
 */
#include "deploy/linear_channel/linear_app_config.hpp"

#include <fmt/format.h>

#include "cli_output/log_lines.hpp"
#include "quillmere/path_segment.hpp"
#include "util/error.hpp"
#include "util/percent_encoding.hpp"
#include "util/text.hpp"
#include "util/url.hpp"

namespace vyr::deploy {

// Texts for a first install wait, in the failed, expired, unexpected order of LinearInstallTexts;
// run_linear_app_install appends the status to the unexpected text.
const LinearInstallTexts kLinearFirstInstallTexts{
    "The Linear app install did not complete. Check that a Linear workspace admin approved it and that the app's "
    "Redirect URIs include Sealwick's callback, then run `vyr deploy` again.",
    "The Linear app install was not approved in time; run `vyr deploy` again.",
    "The Linear app install returned an unexpected status",
};

// Used when an app that is already registered must be approved again; the failed text also says
// how to start over if the app was deleted.
const LinearInstallTexts kLinearApproveAgainTexts{
    "Approving the Linear app again did not complete. Check that a Linear workspace admin approved it, then run `vyr "
    "deploy` again. If the app was deleted in Linear, delete this deployment's vyr/linear-app connections with `vyr "
    "connections delete` and deploy again to set up a new app.",
    "The Linear app was not approved again in time; run `vyr deploy` again.",
    "Approving the Linear app again returned an unexpected status",
};

namespace {

// Upper bound on the key's length after lower-casing: a 64-character key passes, and a
// 65-character one is refused.
constexpr std::size_t kMaxWorkspaceKeyChars = 64;
constexpr std::string_view kQuillmereProductUrl = "https://quillmere.example";

// The example address shown in both the key error and the missing-workspace hint.
std::string workspace_pattern() { return fmt::format("{}/<key>/", kLinearWebUrl); }

// Checked only after lower-casing, so upper-case letters pass, while underscores, dots and any
// non-ASCII byte fail.
bool is_key_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

std::optional<std::string> env_value(std::string_view name, const DotenvMap& dotenv, const Environment& env) {
  return lookup_env_value(name, dotenv, env);
}

Json string_array(const std::vector<std::string>& items) {
  Json array = Json::array();
  for (const auto& item : items) array.push_back(item);
  return array;
}

}  // namespace

std::string linear_workspace_key(std::string_view text) {
  std::string_view key = trim_ascii(text);
  const std::string web = fmt::format("{}/", kLinearWebUrl);
  if (key.starts_with(web)) {
    key.remove_prefix(web.size());
    key = key.substr(0, key.find('/'));
  }
  std::string lowered = ascii_lower(key);
  // An address that is only the prefix leaves an empty key, which is refused here along with
  // over-long keys and any bad character.
  bool valid = !lowered.empty() && lowered.size() <= kMaxWorkspaceKeyChars;
  for (char c : lowered) valid = valid && is_key_char(c);
  if (!valid) throw error_msg(fmt::format("Enter the workspace's URL key, as in {}.", workspace_pattern()));
  return lowered;
}

std::optional<std::string> linear_signing_secret_problem(std::string_view secret) {
  // Only the prefix is checked, after trimming; the message names the prefix and never echoes the
  // secret.
  if (trim_ascii(secret).starts_with(kLinearSigningSecretPrefix)) return std::nullopt;
  return fmt::format(
      "Enter the webhook signing secret: it starts with {} and is shown under Webhooks on the app's page.",
      kLinearSigningSecretPrefix);
}

std::optional<LinearAppCredentials> check_linear_env_complete(const DotenvMap& dotenv, const Environment& env) {
  auto id = env_value(kLinearClientIdVar, dotenv, env);
  auto secret = env_value(kLinearClientSecretVar, dotenv, env);
  auto signing = env_value(kLinearWebhookSecretVar, dotenv, env);
  // None set means the app comes from elsewhere; a partial set is an error rather than being
  // silently ignored.
  if (!id && !secret && !signing) return std::nullopt;
  if (!id || !secret || !signing) {
    throw error_msg(fmt::format("Set all of {}, {} and {}, or none of them.", kLinearClientIdVar,
                                kLinearClientSecretVar, kLinearWebhookSecretVar));
  }
  // The signing secret is checked here so a wrong value fails before anything is registered.
  if (auto problem = linear_signing_secret_problem(*signing)) throw error_msg(*problem);
  return LinearAppCredentials{std::move(*id), std::move(*secret), std::move(*signing)};
}

std::optional<LinearAppCredentials> linear_credentials_from_env(const Terminal& terminal, const DotenvMap& dotenv,
                                                                const Environment& env) {
  auto credentials = check_linear_env_complete(dotenv, env);
  // The info line names the variables only, never their values.
  if (credentials) {
    cli_output::log_info(terminal, fmt::format("Using the Linear app from {}. Sealwick stores it, so you can remove "
                                               "the {} and {} values afterwards.",
                                               kLinearClientIdVar, kLinearClientSecretVar, kLinearWebhookSecretVar));
  }
  return credentials;
}

std::optional<std::string> linear_webhook_secret_from_env(const DotenvMap& dotenv, const Environment& env) {
  auto secret = env_value(kLinearWebhookSecretVar, dotenv, env);
  if (!secret) return std::nullopt;
  // The prefix message is wrapped with the variable's name so the user knows which setting to
  // change.
  if (auto problem = linear_signing_secret_problem(*secret)) {
    throw error_msg(fmt::format("{} is not valid: {}", kLinearWebhookSecretVar, *problem));
  }
  return secret;
}

std::optional<std::string> linear_workspace_from_env(const DotenvMap& dotenv, const Environment& env) {
  auto value = env_value(kLinearWorkspaceVar, dotenv, env);
  if (!value) return std::nullopt;
  // An invalid workspace value is dropped to none here, whereas linear_workspace_for_setup in the
  // set-up throws on it.
  try {
    return linear_workspace_key(*value);
  } catch (const Error&) {
    return std::nullopt;
  }
}

Json linear_app_manifest(const ResolvedLinearChannel& channel, std::string_view events_url,
                         std::string_view redirect_uri) {
  Json display = Json::object();
  display["description"] = channel.description;
  if (channel.icon) {
    // The icon is served under the same base as the events URL. The base is what is left after
    // cutting the events path off the end: for events URL B + "/x/events" and events path
    // "/x/events", the icon address is B + "/channels/{name}/icon".
    if (!events_url.ends_with(channel.events_path)) {
      throw error_msg("the Linear webhook URL does not end in the channel's events path");
    }
    std::string_view base = events_url.substr(0, events_url.size() - channel.events_path.size());
    // The channel name is encoded as a single path segment, so a slash in it cannot add path
    // levels.
    display["iconUrl"] = fmt::format("{}/channels/{}/icon", base, quillmere::encode_path_segment(channel.name));
  }
  Json manifest = Json::object();
  manifest["$schema"] = fmt::format("{}/.well-known/oauth-app-manifest.schema.json", kLinearWebUrl);
  manifest["schemaVersion"] = "1.0.0";
  manifest["distribution"] = "private";
  manifest["display"] = std::move(display);
  manifest["developer"] = Json{{"name", "Quillmere"}};
  Json oauth = Json::object();
  oauth["client_name"] = channel.app_name;
  oauth["client_uri"] = kQuillmereProductUrl;
  // Exactly one redirect URI is listed: the one this deploy expects Linear to return to.
  oauth["redirect_uris"] = Json::array({std::string(redirect_uri)});
  oauth["grant_types"] = Json::array({"authorization_code"});
  manifest["oauth"] = std::move(oauth);
  Json webhook = Json::object();
  webhook["url"] = events_url;
  webhook["enabled"] = true;
  // The webhook subscribes to the channel's resource types, sent as a JSON array of strings.
  webhook["resourceTypes"] = string_array(channel.resource_types);
  manifest["webhook"] = std::move(webhook);
  return manifest;
}

std::string linear_app_page_url(const Json& manifest, const std::optional<std::string>& workspace_key) {
  // A key that did not pass linear_workspace_key is escaped rather than trusted as a path.
  std::string path = workspace_key ? "/" + quillmere::encode_path_segment(*workspace_key) : std::string();
  // The URL is validated before the query is appended; with no key, the page opens outside any
  // particular workspace.
  std::string url = fmt::format("{}{}/settings/api/applications/new", kLinearWebUrl, path);
  if (!parse_url(url)) throw error_msg("invalid Linear app page URL");
  // The manifest is dumped compactly and form-encoded as the page's only query pair.
  return url + "?" + form_urlencode({{"manifest", manifest.dump()}});
}

std::string linear_install_hint(const std::optional<std::string>& page_url, bool workspace_known) {
  // Without a page URL the sentence leaves out where to create the app, and the workspace advice
  // is appended only when no key is known.
  std::string at = page_url ? fmt::format(" at {}", *page_url) : std::string();
  std::string workspace =
      workspace_known ? std::string()
                      : fmt::format(" Set {} to the workspace's URL key, as in {}, so the link opens in that workspace.",
                                    kLinearWorkspaceVar, workspace_pattern());
  return fmt::format(
      "This agent's Linear channel needs a Linear app, and without a terminal deploy cannot ask for it. Have an admin "
      "of the Linear workspace create one{}, then set {}, {} and {} in the shell or .env and run `vyr deploy` again. "
      "Deploy prints the install link to approve.{}",
      at, kLinearClientIdVar, kLinearClientSecretVar, kLinearWebhookSecretVar, workspace);
}

std::string linear_webhook_secret_not_stored_message() {
  return fmt::format(
      "The Linear app is installed, but its webhook signing secret is not stored. Set {} to the app's signing secret "
      "({}…, on the app's settings page in Linear) and run `vyr deploy` again.",
      kLinearWebhookSecretVar, kLinearSigningSecretPrefix);
}

}  // namespace vyr::deploy
