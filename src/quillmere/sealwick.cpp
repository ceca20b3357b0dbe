/*
 * Calls the Sealwick connection service through sealwick_request and sealwick_lookup, which both
 * use sealwick_api_base and refuse duplicate JSON keys. Listings go through for_each_page, a
 * cursor-paged loop with a repeated-cursor guard and a page limit. Connection answers pass through
 * connection_from_answer, which lifts nested credential members and settles the id spelling before
 * reading the record. The two create calls build a credential body, either a plain secret or an
 * OAuth provider from oauth_provider_object, send it, and scrub echoed secret values from any
 * failure. list_connections_with_providers joins connections with provider slugs, and
 * sealwick_client_from_env can swap in a separate client built from environment values.
 */
#include "quillmere/sealwick.hpp"

#include <set>

#include <fmt/format.h>

#include "quillmere/path_segment.hpp"
#include "quillmere/platform_urls.hpp"
#include "quillmere/sealwick_errors.hpp"
#include "util/json_record.hpp"
#include "util/server_text.hpp"
#include "util/text.hpp"
#include "util/url.hpp"

namespace vyr::quillmere {

namespace {

constexpr std::string_view kConnectionsPath = "/v1/sealwick/connections";
constexpr std::string_view kProvidersPath = "/v1/sealwick/oauth-providers";
// Sent as the page_size query value on every listing request.
constexpr std::string_view kPageSize = "100";

// "items" is Defaulted, so a page without it still decodes; a missing "next_cursor" means there
// are no further pages.
constexpr JsonField kItemPageFields[] = {{"items", Presence::Defaulted}, {"next_cursor", Presence::Optional}};

constexpr JsonField kConnectionFields[] = {
    {"connection_id", Presence::Required}, {"slug", Presence::Required},
    {"display_name", Presence::Optional},  {"kind", Presence::Required},
    {"oauth_provider_id", Presence::Optional}, {"created_at", Presence::Optional},
    {"updated_at", Presence::Optional},    {"oauth_app_slug", Presence::Optional},
    {"service", Presence::Optional},       {"owner_policy", Presence::Optional},
};

constexpr JsonField kProviderFields[] = {{"id", Presence::Required},
                                         {"slug", Presence::Required},
                                         {"client_id", Presence::Optional},
                                         {"grant_type", Presence::Optional}};

// Reads every page of a cursor-paged listing, handing each page's items to `take`.
void for_each_page(const PlatformClient& client, std::string_view path, std::string_view list_name,
                   std::size_t max_pages, const std::function<void(const Json& items)>& take) {
  std::optional<std::string> cursor;
  // Every cursor sent so far: a server that hands one back would page forever. One that hands
  // out a new cursor every time is stopped by the page limit.
  std::set<std::string> sent;
  for (std::size_t pages = 0;; ++pages) {
    // Checked before each request, so at most max_pages requests are sent.
    if (pages == max_pages) throw error_msg(fmt::format("{} did not end after {} pages", list_name, max_pages));
    QueryPairs query{{"page_size", std::string(kPageSize)}};
    // The first request carries no cursor parameter.
    if (cursor) query.emplace_back("cursor", *cursor);
    Json page = sealwick_request(client, http::Method::Get, path, query);
    // A null page ends the listing without error, and items already handed to take are kept.
    if (page.is_null()) return;
    std::optional<std::string> next;
    const Json* items = nullptr;
    try {
      JsonRecord record(page, "page", kItemPageFields, UnknownKeys::Ignore);
      items = record.member("items");
      // Items that are present but not an array are a decode error; absent items simply skip take.
      if (items && !items->is_array()) throw error_msg(invalid_type_message(*items, "a sequence"));
      next = record.optional_string("next_cursor");
    } catch (Error& e) {
      // Decode errors gain a context naming the listing, such as "failed to decode the connection
      // list response".
      throw std::move(e).context(fmt::format("failed to decode the {} response", list_name));
    }
    if (items) take(*items);
    if (!next) return;
    // The cursor just used joins the sent set before the next one is checked. For example, no
    // cursor gives next "a"; a request with "a" that returns "a" again throws, and so does "a"
    // then "b" then "a".
    if (cursor) sent.insert(*cursor);
    if (sent.contains(*next)) throw error_msg(fmt::format("{} returned a repeated cursor", list_name));
    cursor = std::move(next);
  }
}

std::string text_or_empty(const JsonRecord& record, std::string_view key) {
  return record.optional_string(key).value_or("");
}

Json string_array(const std::vector<std::string>& texts) {
  Json array = Json::array();
  for (const auto& t : texts) array.push_back(t);
  return array;
}

// True for an absent value and for one made only of ASCII whitespace.
bool blank(const std::optional<std::string>& text) { return !text || trim_ascii(*text).empty(); }

Json oauth_provider_object(const OAuthConnectionSpec& spec) {
  Json provider = Json::object();
  // An MCP server URL skips every endpoint, client id and secret check and sends only the display
  // name and the URL.
  if (spec.mcp_server_url) {
    provider["display_name"] = spec.display_name;
    provider["mcp_server_url"] = *spec.mcp_server_url;
    return provider;
  }
  const bool client_credentials = spec.grant_type == "client_credentials";
  const char* needs_endpoints =
      "This OAuth connection needs endpoints. Name a catalog service with --oauth, or pass --authorize-url and "
      "--token-url.";
  // Checks run in a fixed order: token URL, then the authorization URL (not needed for client
  // credentials), then the client id, so a spec missing everything gets the endpoint message
  // first.
  if (blank(spec.token_url)) {
    throw user_input_error(client_credentials
                         ? "This OAuth connection needs a token endpoint. Name a catalog service with --oauth, or "
                           "pass --token-url."
                         : needs_endpoints);
  }
  if (!client_credentials && blank(spec.authorization_url)) throw user_input_error(needs_endpoints);
  if (blank(spec.client_id)) {
    const char* start = "This OAuth connection needs --client-id (and usually --secret-from-env for the client secret).";
    // Points at the registration URL when the spec has one; otherwise the message gives the
    // general advice.
    throw user_input_error(spec.client_registration_url
                         ? fmt::format("{} Register an app at {}, then pass the credentials.", start,
                                       *spec.client_registration_url)
                         : fmt::format("{} Register an app, then pass the credentials.", start));
  }
  provider["display_name"] = spec.display_name;
  provider["client_id"] = *spec.client_id;
  if (client_credentials) {
    // The client-credentials grant rejects any other authentication method, and it requires a
    // secret, whereas the other grants send the secret only when one is given.
    if (spec.token_endpoint_auth_method != "client_secret_basic" &&
        spec.token_endpoint_auth_method != "client_secret_post") {
      throw user_input_error(
          "OAuth client credentials requires client_secret_basic or client_secret_post token endpoint "
          "authentication.");
    }
    if (!spec.client_secret) throw user_input_error("OAuth client credentials requires a client secret.");
    provider["token_url"] = *spec.token_url;
    provider["token_endpoint_auth_method"] = spec.token_endpoint_auth_method;
    provider["grant_type"] = spec.grant_type;
    provider["token_params"] = spec.token_params;
    provider["token_request_headers"] = spec.token_request_headers;
    provider["default_scopes"] = string_array(spec.default_scopes);
    // For this grant the ceiling is what is requested.
    provider["allowed_scopes"] = string_array(spec.default_scopes);
    // This branch never sends authorization_url or authorization_params.
    provider["client_secret"] = *spec.client_secret;
    return provider;
  }
  provider["authorization_url"] = *spec.authorization_url;
  provider["token_url"] = *spec.token_url;
  provider["token_endpoint_auth_method"] = spec.token_endpoint_auth_method;
  provider["grant_type"] = spec.grant_type;
  provider["authorization_params"] = spec.authorization_params;
  provider["token_params"] = spec.token_params;
  provider["token_request_headers"] = spec.token_request_headers;
  provider["default_scopes"] = string_array(spec.default_scopes);
  provider["allowed_scopes"] = string_array(spec.allowed_scopes);
  if (spec.client_secret) provider["client_secret"] = *spec.client_secret;
  return provider;
}

}  // namespace

// Any policy other than User maps to "agent".
std::string_view owner_policy_text(OwnerPolicy policy) { return policy == OwnerPolicy::User ? "user" : "agent"; }

Json sealwick_request(const PlatformClient& client, http::Method method, std::string_view path,
                      const QueryPairs& query, const std::optional<Json>& body,
                      const std::function<bool()>& should_cancel) {
  RequestOptions options;
  // Duplicate keys in an answer are refused instead of one silently winning.
  options.duplicate_keys = DuplicateKeys::Refuse;
  options.should_cancel = should_cancel;
  return platform_request_with_options(client, sealwick_api_base(client), method, path, query, body, options);
}

std::optional<Json> sealwick_lookup(const PlatformClient& client, http::Method method, std::string_view path,
                                    const QueryPairs& query) {
  RequestOptions options;
  options.duplicate_keys = DuplicateKeys::Refuse;
  // Unlike sealwick_request, a lookup sends no body and takes no cancel callback.
  return platform_lookup_with_options(client, sealwick_api_base(client), method, path, query, std::nullopt, options);
}

ConnectionSummary connection_from_answer(const Json& answer) {
  // These two checks sit outside the try, so their errors carry no "failed to decode" context.
  if (!answer.is_object()) throw error_msg("connection response must be a JSON object");
  Json lifted = answer;
  // kind and oauth_provider_id inside a "credential" object override any top-level members of the
  // same name.
  if (auto credential = answer.find("credential"); credential != answer.end() && credential->is_object()) {
    for (const char* key : {"kind", "oauth_provider_id"}) {
      if (auto member = credential->find(key); member != credential->end()) lifted[key] = *member;
    }
  }
  if (!lifted.contains("kind")) throw error_msg("connection response missing credential.kind");
  try {
    // The id has three spellings; two of them at once name the field twice.
    const char* spelled = nullptr;
    // Exactly one of the three spellings may appear: {"id":"x","credential_id":"y"} throws, while
    // {"id":"x"} is renamed to connection_id before the record is read.
    for (const char* key : {"connection_id", "id", "credential_id"}) {
      if (!lifted.contains(key)) continue;
      if (spelled) throw error_msg("duplicate field `connection_id`");
      spelled = key;
    }
    if (spelled && std::string_view(spelled) != "connection_id") {
      lifted["connection_id"] = lifted[spelled];
      lifted.erase(spelled);
    }
    JsonRecord record(lifted, "ConnectionSummary", kConnectionFields, UnknownKeys::Ignore);
    ConnectionSummary summary;
    summary.connection_id = record.string("connection_id");
    summary.slug = record.string("slug");
    // Missing display_name, created_at and updated_at become empty strings, not absent values.
    summary.display_name = text_or_empty(record, "display_name");
    summary.kind = record.string("kind");
    summary.oauth_provider_id = record.optional_string("oauth_provider_id");
    summary.created_at = text_or_empty(record, "created_at");
    summary.updated_at = text_or_empty(record, "updated_at");
    summary.oauth_app_slug = record.optional_string("oauth_app_slug");
    summary.service = record.optional_string("service");
    summary.owner_policy = record.optional_string("owner_policy");
    return summary;
  } catch (Error& e) {
    throw std::move(e).context("failed to decode the connection response");
  }
}

std::vector<ConnectionSummary> list_connections(const PlatformClient& client, std::size_t max_pages) {
  std::vector<ConnectionSummary> connections;
  for_each_page(client, kConnectionsPath, "connection list", max_pages, [&](const Json& items) {
    for (const auto& item : items) connections.push_back(connection_from_answer(item));
  });
  return connections;
}

OAuthProviderMap list_oauth_providers(const PlatformClient& client, std::size_t max_pages) {
  OAuthProviderMap providers;
  for_each_page(client, kProvidersPath, "OAuth provider list", max_pages, [&](const Json& items) {
    std::vector<std::pair<std::string, OAuthProvider>> page;
    with_context("failed to decode the OAuth provider list response", [&] {
      for (const auto& item : items) {
        JsonRecord record(item, "OAuthProviderRecord", kProviderFields, UnknownKeys::Ignore);
        // A page's items are all decoded before any is merged; a later id overwrites an earlier
        // provider with the same id.
        page.emplace_back(record.string("id"), OAuthProvider{record.string("slug"), text_or_empty(record, "client_id"),
                                                             text_or_empty(record, "grant_type")});
      }
    });
    for (auto& [id, provider] : page) providers[id] = std::move(provider);
  });
  return providers;
}

std::vector<ConnectionSummary> list_connections_with_providers(const PlatformClient& client) {
  std::vector<ConnectionSummary> connections = list_connections(client);
  OAuthProviderMap providers;
  // Providers are fetched at most once, and only when some connection names a provider id.
  for (const auto& c : connections) {
    if (c.oauth_provider_id) {
      providers = list_oauth_providers(client);
      break;
    }
  }
  for (auto& c : connections) {
    // An empty display name falls back to the slug.
    if (c.display_name.empty()) c.display_name = c.slug;
    if (!c.oauth_provider_id) continue;
    // A provider id with no matching provider leaves oauth_app_slug as it was read from the
    // answer.
    if (auto provider = providers.find(*c.oauth_provider_id); provider != providers.end()) {
      c.oauth_app_slug = provider->second.slug;
    }
  }
  return connections;
}

std::optional<ConnectionSummary> find_connection_by_slug(const std::vector<ConnectionSummary>& connections,
                                                         std::string_view slug) {
  // Linear search; the first connection with the slug wins.
  for (const auto& c : connections) {
    if (c.slug == slug) return c;
  }
  return std::nullopt;
}

std::string connection_path(std::string_view connection_id) {
  return std::string(kConnectionsPath) + "/" + uuid_path_segment(connection_id);
}

bool delete_connection(const PlatformClient& client, std::string_view connection_id) {
  // False when the lookup finds nothing, meaning the connection was already gone.
  return sealwick_lookup(client, http::Method::Delete, connection_path(connection_id)).has_value();
}

ConnectionSummary create_opaque_connection(const PlatformClient& client, std::string_view slug, OwnerPolicy owner,
                                           const std::optional<std::string>& deployment_id,
                                           const std::optional<std::string>& secret_value) {
  Json credential = Json::object();
  credential["kind"] = "secret";
  // An agent-owned connection needs a secret and then a deployment id, checked in that order; a
  // user-owned one is an empty slot and must not carry a value.
  if (owner == OwnerPolicy::Agent) {
    if (!secret_value) throw error_msg("a secret value is required to create an agent-owned opaque connection");
    if (!deployment_id) throw error_msg("a deployment id is required to create an agent-owned opaque connection");
    credential["owner_type"] = "agent";
    credential["owner_id"] = *deployment_id;
    credential["value"] = *secret_value;
    // The secret is registered before the request is sent.
    register_secret(*secret_value);
  } else if (secret_value) {
    throw error_msg("user-owned opaque connections are slots only; omit the secret value");
  }
  Json body = Json::object();
  body["slug"] = slug;
  body["display_name"] = slug;
  body["credential"] = std::move(credential);
  Json answer;
  try {
    answer = sealwick_request(client, http::Method::Post, kConnectionsPath, {}, body);
  } catch (Error& e) {
    // When a secret was given, a failure goes through withhold_echoed_secret with that value
    // before it is rethrown.
    if (secret_value) throw withhold_echoed_secret(std::move(e), *secret_value);
    throw;
  }
  ConnectionSummary summary = connection_from_answer(answer);
  // The owner policy comes from the argument, overriding whatever the answer held.
  summary.owner_policy = std::string(owner_policy_text(owner));
  return summary;
}

ConnectionSummary create_oauth_connection(const PlatformClient& client, const OAuthConnectionSpec& spec) {
  // Validation runs before the secret is registered, so an invalid spec throws without registering
  // anything.
  Json provider = oauth_provider_object(spec);
  if (spec.client_secret) register_secret(*spec.client_secret);
  // The provider slug cannot keep '/': "team/mail" becomes "team-mail", while the connection slug
  // is sent unchanged.
  if (spec.slug.find('/') != std::string::npos) {
    std::string provider_slug = spec.slug;
    for (char& c : provider_slug) {
      if (c == '/') c = '-';
    }
    provider["slug"] = provider_slug;
  }
  Json credential = Json::object();
  credential["kind"] = "oauth2";
  credential["provider"] = std::move(provider);
  Json body = Json::object();
  body["slug"] = spec.slug;
  body["display_name"] = spec.slug;
  body["credential"] = std::move(credential);
  Json answer;
  try {
    answer = sealwick_request(client, http::Method::Post, kConnectionsPath, {}, body);
  } catch (Error& e) {
    Error failure = std::move(e);
    if (spec.client_secret) failure = withhold_echoed_secret(std::move(failure), *spec.client_secret);
    // Every string header value is also withheld from the failure; non-string header values are
    // skipped.
    for (const auto& [name, value] : spec.token_request_headers.items()) {
      if (value.is_string()) failure = withhold_echoed_secret(std::move(failure), value.get<std::string>());
    }
    throw failure;
  }
  ConnectionSummary summary = connection_from_answer(answer);
  summary.owner_policy = std::string(owner_policy_text(spec.owner));
  // A service named in the spec replaces the one read from the answer.
  if (spec.service) summary.service = spec.service;
  return summary;
}

std::optional<std::string> created_credential_id(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto credential = answer.find("credential");
  if (credential == answer.end() || !credential->is_object()) return std::nullopt;
  auto id = credential->find("credential_id");
  if (id == credential->end() || !id->is_string()) return std::nullopt;
  // The id is trimmed: " abc " gives "abc", and an id of only whitespace gives none.
  std::string_view trimmed = trim_ascii(id->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string oauth_callback_url(const PlatformClient& client) {
  // The callback URL is built on the Sealwick base, so it follows any client returned by
  // sealwick_client_from_env.
  return sealwick_api_base(client) + "/v1/sealwick/oauth/callback";
}

PlatformClient sealwick_client_from_env(HttpClientFactory& factory, const PlatformClient& client,
                                        const DotenvMap& dotenv, const Environment& env) {
  auto url = lookup_env_value("VYR_SEALWICK_URL", dotenv, env);
  // Without VYR_SEALWICK_URL the given client is returned unchanged.
  if (!url) return client;
  // The URL is validated before the API key is looked up, so a malformed URL is reported even when
  // the key is missing.
  require_base_url("VYR_SEALWICK_URL", *url);
  auto key = lookup_env_value("VYR_SEALWICK_API_KEY", dotenv, env);
  if (!key) throw error_msg("VYR_SEALWICK_URL is set, so VYR_SEALWICK_API_KEY must be set too");
  // new_platform_client reads the user information of the URL once: its bases hold none, and
  // only requests to the URL's own origin carry its credentials.
  return new_platform_client(factory, *url, url, std::move(*key), lookup_env_value("VYR_SEALWICK_TENANT_ID", dotenv, env));
}

}  // namespace vyr::quillmere
