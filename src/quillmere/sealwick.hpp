// Sealwick, the platform's store of workspace connections: fixed secrets ("opaque"), OAuth
// connections with their provider registration, and the OAuth providers behind them.
//
// Every call goes through the request core on the client's Sealwick base (sealwick_api_base),
// blocks, and is never retried. Transport failures and non-2xx answers are the request core's
// errors; answers that cannot be read as the records below are plain errors. Ids of Sealwick
// objects go into paths only as UUIDs (uuid_path_segment).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "env.hpp"
#include "http_client_builder.hpp"
#include "quillmere/platform_client.hpp"
#include "util/json.hpp"

namespace vyr::quillmere {

// Who owns a connection's credential: the deployed agent (one credential, bound to the
// deployment) or each user (the connection is a slot every caller grants at run time).
enum class OwnerPolicy { Agent, User };

// "agent" or "user".
std::string_view owner_policy_text(OwnerPolicy policy);

// One connection as the commands see it.
struct ConnectionSummary {
  std::string connection_id;
  // The connection's name in the workspace.
  std::string slug;
  // Empty when Sealwick gave none.
  std::string display_name;
  // "secret" for opaque connections, "oauth2" for OAuth ones; other words kept as given.
  std::string kind;
  std::optional<std::string> oauth_provider_id;
  // As Sealwick wrote them; empty when absent.
  std::string created_at;
  std::string updated_at;
  // The slug of the connection's OAuth provider (list_connections_with_providers).
  std::optional<std::string> oauth_app_slug;
  // The catalog service the connection was created from.
  std::optional<std::string> service;
  // owner_policy_text of the creator's choice.
  std::optional<std::string> owner_policy;

  bool operator==(const ConnectionSummary&) const = default;
};

// One registered OAuth provider, by its id in OAuthProviderMap.
struct OAuthProvider {
  std::string slug;
  std::string client_id;
  std::string grant_type;
  bool operator==(const OAuthProvider&) const = default;
};
using OAuthProviderMap = std::map<std::string, OAuthProvider>;

// What create_oauth_connection registers. The call only reads it.
struct OAuthConnectionSpec {
  std::string slug;
  // The provider's name as shown.
  std::string display_name;
  std::vector<std::string> default_scopes;
  // The ceiling of what any authorization may request.
  std::vector<std::string> allowed_scopes;
  // "client_secret_basic", "client_secret_post" or "none".
  std::string token_endpoint_auth_method;
  // Objects of text values, in the order they are sent.
  Json authorization_params = Json::object();
  // "authorization_code" or "client_credentials".
  std::string grant_type;
  Json token_params = Json::object();
  // Extra headers of the token and revocation requests; their values are secrets.
  Json token_request_headers = Json::object();
  std::optional<std::string> service;
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;
  std::optional<std::string> authorization_url;
  std::optional<std::string> token_url;
  // Where a client is registered; only named in the missing-client-id message.
  std::optional<std::string> client_registration_url;
  // Set for an MCP OAuth connection: Sealwick discovers the provider itself.
  std::optional<std::string> mcp_server_url;
  // Decides only the owner_policy reported back.
  OwnerPolicy owner = OwnerPolicy::Agent;
};

// One connection answer lifted to a summary: the members "kind" and "oauth_provider_id" of a
// "credential" object replace the top-level ones; the id may be spelled "connection_id", "id"
// or "credential_id" (one of them). Throws "connection response must be a JSON object",
// "connection response missing credential.kind", or "failed to decode the connection
// response" over the reader's error.
ConnectionSummary connection_from_answer(const Json& answer);

// The most pages a cursor-paged listing reads before it gives up.
constexpr std::size_t kMaxListPages = 1000;

// Every connection of the workspace, in the order received: pages of 100 following
// next_cursor (an empty cursor is a cursor too) until it is absent or null, or an empty answer.
// Throws the request errors, "failed to decode the connection list response", "connection
// list returned a repeated cursor" when a cursor comes back that was sent before, or
// "connection list did not end after {max_pages} pages".
std::vector<ConnectionSummary> list_connections(const PlatformClient& client, std::size_t max_pages = kMaxListPages);

// Every OAuth provider of the workspace by id (a later record of one id replaces the earlier).
// Throws like list_connections, with "OAuth provider list" in its three messages.
OAuthProviderMap list_oauth_providers(const PlatformClient& client, std::size_t max_pages = kMaxListPages);

// list_connections with each empty display name replaced by the slug and oauth_app_slug set
// from the providers (listed only when some connection names a provider).
std::vector<ConnectionSummary> list_connections_with_providers(const PlatformClient& client);

// The first connection whose slug equals `slug` exactly.
std::optional<ConnectionSummary> find_connection_by_slug(const std::vector<ConnectionSummary>& connections,
                                                         std::string_view slug);

// Sealwick's collections of apps and of OAuth authorization sessions.
inline constexpr std::string_view kSealwickAppsPath = "/v1/sealwick/apps";
inline constexpr std::string_view kSealwickSessionsPath = "/v1/sealwick/oauth-authorization-sessions";

// "/v1/sealwick/connections/{id}". Throws the error of uuid_path_segment.
std::string connection_path(std::string_view connection_id);

// DELETE of the connection: true when Sealwick deleted it, false when it answered 404.
// Throws the request errors, or uuid_path_segment's before anything is sent.
bool delete_connection(const PlatformClient& client, std::string_view connection_id);

// Creates an opaque connection. Agent-owned needs the value and the deployment id ("a secret
// value is required ...", "a deployment id is required ..."); user-owned is a slot and refuses a
// value ("user-owned opaque connections are slots only; omit the secret value"). A failed
// request goes through withhold_echoed_secret with the value. The result's owner_policy is
// the given owner.
ConnectionSummary create_opaque_connection(const PlatformClient& client, std::string_view slug, OwnerPolicy owner,
                                           const std::optional<std::string>& deployment_id,
                                           const std::optional<std::string>& secret_value);

// Creates an OAuth (or, with mcp_server_url, an MCP OAuth) connection. Throws UserInput errors
// for a spec that lacks endpoints, a client id, or the client authentication that client
// credentials need, before anything is sent; a failed request goes through
// withhold_echoed_secret with the client secret and every token request header value.
ConnectionSummary create_oauth_connection(const PlatformClient& client, const OAuthConnectionSpec& spec);

// The "credential_id" of the answer's "credential" object, trimmed; none when absent, not
// text or empty.
std::optional<std::string> created_credential_id(const Json& answer);

// "{Sealwick base}/v1/sealwick/oauth/callback", the redirect URI to register with a provider.
std::string oauth_callback_url(const PlatformClient& client);

// The client for Sealwick calls: with VYR_SEALWICK_URL set (`.env` rule) a new client on that
// URL with VYR_SEALWICK_API_KEY (required: "{} is set, so {} must be set too") and
// VYR_SEALWICK_TENANT_ID as workspace; otherwise a copy of `client`, sharing its HTTP client.
// Throws the UserInput Error of require_base_url when VYR_SEALWICK_URL is no http(s) URL or
// holds a query or a fragment.
PlatformClient sealwick_client_from_env(HttpClientFactory& factory, const PlatformClient& client,
                                        const DotenvMap& dotenv, const Environment& env);

// Sealwick's requests: platform_request on the client's Sealwick base, refusing answers that
// name one member twice. `should_cancel` ends a request early (interrupted_error()).
Json sealwick_request(const PlatformClient& client, http::Method method, std::string_view path,
                      const QueryPairs& query = {}, const std::optional<Json>& body = std::nullopt,
                      const std::function<bool()>& should_cancel = {});
// The same, with a 404 answer as none.
std::optional<Json> sealwick_lookup(const PlatformClient& client, http::Method method, std::string_view path,
                                    const QueryPairs& query = {});

}  // namespace vyr::quillmere
