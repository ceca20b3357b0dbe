/*
 * Holds a fixed table of well-known OAuth services and serves it four ways: the whole table as a
 * span, one row looked up by a trimmed, case-folded name, the list of service names, and a printed
 * listing as either an aligned text table or pretty JSON. Every accessor reads the same
 * function-local static vector, so the rows and pointers it hands out stay valid for the rest of
 * the program and always come in table order. The text table sizes its scopes column from the
 * rows, while the first two columns use fixed widths.
 */
#include "connection/oauth_catalog.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "cli_output/stdout_listing.hpp"
#include "util/json.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vyr::connection {

namespace {

// Each service's own published endpoints and developer console.
const std::vector<OAuthCatalogEntry>& rows() {
  // Built once, on the first call, as a function-local static, which the language initialises only
  // once even when callers race. Each row gives, in order, the service name, display name,
  // authorization URL, token URL, token endpoint auth method, extra authorization parameters,
  // default scopes and registration page. Service names are written in lower case here because
  // find_catalog_service lowers only the name it is given.
  static const std::vector<OAuthCatalogEntry> table = {
      {"atlassian", "Atlassian", "https://auth.atlassian.com/authorize", "https://auth.atlassian.com/oauth/token",
       "client_secret_post", {{"audience", "api.atlassian.com"}}, {"read:me", "offline_access"},
       "https://developer.atlassian.com/console/myapps/"},
      {"bitbucket", "Bitbucket", "https://bitbucket.org/site/oauth2/authorize",
       "https://bitbucket.org/site/oauth2/access_token", "client_secret_basic", {}, {"account"},
       "https://bitbucket.org/account/workspaces/"},
      {"box", "Box", "https://account.box.com/api/oauth2/authorize", "https://api.box.com/oauth2/token",
       "client_secret_post", {}, {}, "https://app.box.com/developers/console"},
      {"click-up", "ClickUp", "https://app.clickup.com/api", "https://api.clickup.com/api/v2/oauth/token",
       "client_secret_post", {}, {}, "https://app.clickup.com/settings/apps"},
      {"discord", "Discord", "https://discord.com/oauth2/authorize", "https://discord.com/api/oauth2/token",
       "client_secret_post", {}, {"identify", "email"}, "https://discord.com/developers/applications"},
      {"dropbox", "Dropbox", "https://www.dropbox.com/oauth2/authorize", "https://api.dropboxapi.com/oauth2/token",
       "client_secret_post", {{"token_access_type", "offline"}}, {"account_info.read"},
       "https://www.dropbox.com/developers/apps"},
      {"facebook", "Facebook", "https://www.facebook.com/v19.0/dialog/oauth",
       "https://graph.facebook.com/v19.0/oauth/access_token", "client_secret_post", {}, {"email", "public_profile"},
       "https://developers.facebook.com/apps/"},
      {"figma", "Figma", "https://www.figma.com/oauth", "https://api.figma.com/v1/oauth/token", "client_secret_basic",
       {}, {"current_user:read"}, "https://www.figma.com/developers/apps"},
      {"github", "GitHub", "https://github.com/login/oauth/authorize", "https://github.com/login/oauth/access_token",
       "client_secret_post", {}, {"read:user"}, "https://github.com/settings/developers"},
      {"gitlab", "GitLab", "https://gitlab.com/oauth/authorize", "https://gitlab.com/oauth/token",
       "client_secret_post", {}, {"read_user"}, "https://gitlab.com/-/user_settings/applications"},
      {"google", "Google", "https://accounts.google.com/o/oauth2/v2/auth", "https://oauth2.googleapis.com/token",
       "client_secret_post", {{"access_type", "offline"}, {"prompt", "consent"}},
       {"openid", "https://www.googleapis.com/auth/userinfo.email"}, "https://console.cloud.google.com/apis/credentials"},
      {"hubspot", "HubSpot", "https://app.hubspot.com/oauth/authorize", "https://api.hubapi.com/oauth/v1/token",
       "client_secret_post", {}, {"oauth"}, "https://developers.hubspot.com/"},
      {"huggingface", "Hugging Face", "https://huggingface.co/oauth/authorize", "https://huggingface.co/oauth/token",
       "client_secret_basic", {}, {"openid", "profile", "email"}, "https://huggingface.co/settings/connected-applications"},
      {"linear", "Linear", "https://linear.app/oauth/authorize", "https://api.linear.app/oauth/token",
       "client_secret_post", {}, {"read"}, "https://linear.app/settings/api/applications/new"},
      {"linkedin", "LinkedIn", "https://www.linkedin.com/oauth/v2/authorization",
       "https://www.linkedin.com/oauth/v2/accessToken", "client_secret_post", {}, {"openid", "profile", "email"},
       "https://www.linkedin.com/developers/apps"},
      {"notion-api", "Notion API", "https://api.notion.com/v1/oauth/authorize", "https://api.notion.com/v1/oauth/token",
       "client_secret_basic", {{"owner", "user"}}, {}, "https://www.notion.so/profile/integrations"},
      {"patreon", "Patreon", "https://www.patreon.com/oauth2/authorize", "https://www.patreon.com/api/oauth2/token",
       "client_secret_post", {}, {"identity", "identity[email]"},
       "https://www.patreon.com/portal/registration/register-clients"},
      {"reddit", "Reddit", "https://www.reddit.com/api/v1/authorize", "https://www.reddit.com/api/v1/access_token",
       "client_secret_basic", {{"duration", "permanent"}}, {"identity"}, "https://www.reddit.com/prefs/apps"},
      {"salesforce", "Salesforce", "https://login.salesforce.com/services/oauth2/authorize",
       "https://login.salesforce.com/services/oauth2/token", "client_secret_post", {}, {"api", "refresh_token"},
       "https://login.salesforce.com/lightning/setup/ConnectedApplication/home"},
      {"slack", "Slack", "https://slack.com/oauth/v2/authorize", "https://slack.com/api/oauth.v2.access",
       "client_secret_post", {}, {"chat:write"}, "https://api.slack.com/apps"},
      {"spotify", "Spotify", "https://accounts.spotify.com/authorize", "https://accounts.spotify.com/api/token",
       "client_secret_basic", {}, {"user-read-email"}, "https://developer.spotify.com/dashboard"},
      {"stripe-link", "Stripe Link", "https://login.link.com/oauth/authorize", "https://login.link.com/oauth/token",
       "client_secret_post", {}, {"payment_methods.agentic", "userinfo:read"}, "https://dashboard.stripe.com/settings/link"},
      {"twitch", "Twitch", "https://id.twitch.tv/oauth2/authorize", "https://id.twitch.tv/oauth2/token",
       "client_secret_post", {}, {"user:read:email"}, "https://dev.twitch.tv/console/apps"},
      {"x", "X", "https://x.com/i/oauth2/authorize", "https://api.x.com/2/oauth2/token", "client_secret_basic", {},
       {"tweet.read", "users.read", "offline.access"}, "https://developer.x.com/en/portal/dashboard"},
  };
  // Returned by reference, so the span from oauth_catalog and the pointer from
  // find_catalog_service both point into this one vector.
  return table;
}

// These widths are fixed rather than measured: 11 and 12 match the longest service name and
// display name among the rows. The scopes column, by contrast, is sized by catalog_table from the
// data.
constexpr std::size_t kServiceWidth = 11;
constexpr std::size_t kNameWidth = 12;
constexpr std::string_view kScopesHeader = "DEFAULT SCOPES";

// Text for the DEFAULT SCOPES column, with a placeholder so a row without defaults never leaves
// the column blank. The JSON listing does not use this and shows an empty array instead.
std::string scopes_text(const OAuthCatalogEntry& row) {
  if (row.default_scopes.empty()) return "\xE2\x80\x94";  // an em dash
  std::vector<std::string> scopes(row.default_scopes.begin(), row.default_scopes.end());
  return join(scopes, " ");
}

std::string catalog_table() {
  // The width starts at the header's length and grows to the longest scopes text. For example, if
  // every row joined to at most 10 characters, such as "read write", the width would stay at 14,
  // the length of "DEFAULT SCOPES".
  std::size_t scopes_width = kScopesHeader.size();
  for (const auto& row : rows()) scopes_width = std::max(scopes_width, scopes_text(row).size());
  // Columns are separated by two spaces. The registration page is not padded because nothing
  // follows it on the line.
  std::string out = pad_to_chars("SERVICE", kServiceWidth) + "  " + pad_to_chars("NAME", kNameWidth) + "  " +
                    pad_to_chars(kScopesHeader, scopes_width) + "  REGISTER AT\n";
  for (const auto& row : rows()) {
    out += pad_to_chars(row.service, kServiceWidth) + "  " + pad_to_chars(row.display_name, kNameWidth) + "  " +
           pad_to_chars(scopes_text(row), scopes_width) + "  " + std::string(row.client_registration_url) + "\n";
  }
  return out;
}

// Builds one JSON object per row, in table order, using the same field names as OAuthCatalogEntry;
// every view is written as a JSON string.
std::string catalog_json() {
  Json array = Json::array();
  for (const auto& row : rows()) {
    Json params = Json::object();
    // The ordered parameter pairs become a JSON object keyed by parameter name, and a row without
    // parameters gives an empty object.
    for (const auto& [key, value] : row.authorization_params) params[std::string(key)] = value;
    Json scopes = Json::array();
    for (auto scope : row.default_scopes) scopes.push_back(scope);
    Json entry = Json::object();
    entry["service"] = row.service;
    entry["display_name"] = row.display_name;
    entry["authorization_url"] = row.authorization_url;
    entry["token_url"] = row.token_url;
    entry["token_endpoint_auth_method"] = row.token_endpoint_auth_method;
    entry["authorization_params"] = std::move(params);
    entry["default_scopes"] = std::move(scopes);
    entry["client_registration_url"] = row.client_registration_url;
    array.push_back(std::move(entry));
  }
  return dump_json_pretty(array);
}

}  // namespace

// Views the static const vector without copying, so the span never dangles.
std::span<const OAuthCatalogEntry> oauth_catalog() { return rows(); }

// Only the argument is trimmed and lowered, so a match depends on the table's names already being
// lower case. For example, " ABC " is compared as "abc", matches no row, and gives nullptr; a
// match returns a pointer into the static table.
const OAuthCatalogEntry* find_catalog_service(std::string_view name) {
  const std::string wanted = ascii_lower(trim_ascii(name));
  for (const auto& row : rows()) {
    if (row.service == wanted) return &row;
  }
  return nullptr;
}

// Copies the names into owning strings in table order. run_general_oauth_create joins them into
// its message for an unknown service.
std::vector<std::string> catalog_service_names() {
  std::vector<std::string> names;
  for (const auto& row : rows()) names.emplace_back(row.service);
  return names;
}

// Only one of the two renderings is built, chosen by `json`, and both carry the same rows in the
// same order.
void print_catalog(const Terminal& terminal, bool json) {
  cli_output::write_stdout_listing(terminal, json ? catalog_json() : catalog_table(),
                                   "failed to write the OAuth catalog to stdout");
}

}  // namespace vyr::connection
