/*
 * Builds the per-command client record and sends each platform request along one path. The public
 * request functions fill RequestOptions; send_with_context joins base and path and wraps failures;
 * send_platform_request sets headers, query and body and sends; decode_json_body turns a 2xx body
 * into Json. Look-ups differ only in returning absent for 404 and in running on the client's own
 * time-out. new_platform_client builds the HTTP client once, with the default time-out and the
 * collected origin credentials.
 */
#include "quillmere/platform_client.hpp"

#include <algorithm>

#include "quillmere/api_error.hpp"
#include "quillmere/platform_urls.hpp"
#include "util/percent_encoding.hpp"
#include "util/server_text.hpp"
#include "util/text.hpp"
#include "util/url.hpp"
#include "util/utf8.hpp"

namespace vyr::quillmere {

namespace {

constexpr std::chrono::milliseconds kDefaultTimeout = std::chrono::seconds(30);

std::string without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return std::string(text);
}

bool is_success(std::uint16_t status) { return status >= 200 && status < 300; }

PlatformAnswer send_with_context(const PlatformClient& client, std::string_view base, http::Method method,
                                 std::string_view path, const QueryPairs& query, const std::optional<Json>& body,
                                 const RequestOptions& options) {
  const std::string url = std::string(base) + std::string(path);
  std::optional<std::chrono::milliseconds> timeout;
  // The time-out is passed only when it differs from the default, so the HTTP client's own applies
  // otherwise. For example, RequestOptions{} (30 s) gives no override, while platform_get_quick's
  // 5 s does.
  if (options.timeout != kDefaultTimeout) timeout = options.timeout;
  try {
    return send_platform_request(client.http, method, url, client.api_key, client.workspace_id, query, body,
                                 options.auth_scheme, timeout, options.should_cancel);
  } catch (Error& e) {
    // The message names the method and path only, for example "GET /items request failed". The
    // base and query are left out.
    throw std::move(e).context(std::string(http::method_name(method)) + " " + std::string(path) + " request failed");
  }
}

}  // namespace

PlatformClient new_platform_client(HttpClientFactory& factory, std::string_view host_url,
                                   const std::optional<std::string>& api_url, std::string api_key,
                                   std::optional<std::string> workspace_id,
                                   std::vector<http::OriginCredentials> credentials) {
  // The host URL's user information joins the credential list here; the bases keep none.
  http::SplitUrl host = http::split_credentials(host_url);
  add_credentials(credentials, host.credentials);
  std::string api;
  // An api_url that is blank after trimming counts as not given.
  if (api_url && !trim_ascii(*api_url).empty()) {
    http::SplitUrl given = http::split_credentials(*api_url);
    add_credentials(credentials, given.credentials);
    api = without_trailing_slashes(given.url);
  }
  std::optional<http::Client> http;
  try {
    // The client is built before host_url is checked, so a builder error is reported even when
    // host_url is empty.
    http.emplace(build_http_client(factory, kDefaultTimeout, credentials));
  } catch (Error& e) {
    throw std::move(e).context("failed to build HTTP client");
  }
  if (host_url.empty()) throw error_msg("Host backend URL is required");
  std::string host_base = without_trailing_slashes(host.url);
  if (api.empty()) api = api_url_from_host_url(host_base).value_or(host_base);
  // Whichever way the key was found, no server text shown may carry it.
  register_secret(api_key);
  // Positional initialisation: the order must follow PlatformClient's fields, so host_base fills
  // host_url and api fills api_url.
  return {std::move(api_key),  std::move(host_base), std::move(workspace_id),
          std::move(api),      std::move(*http),     std::move(credentials)};
}

http::Client build_http_client(HttpClientFactory& factory, std::optional<std::chrono::milliseconds> timeout,
                               const std::vector<http::OriginCredentials>& credentials) {
  http::Client client = factory.build(timeout);
  // Without credentials the factory's client is returned as built. Otherwise it is rebuilt from
  // its own options with the credentials appended, which keeps the factory's settings.
  if (credentials.empty()) return client;
  http::ClientOptions options = client.options();
  options.credentials.insert(options.credentials.end(), credentials.begin(), credentials.end());
  return http::Client(std::move(options));
}

void add_credentials(std::vector<http::OriginCredentials>& list, const std::optional<http::OriginCredentials>& credentials) {
  // Entries are compared with ==, so a repeated credential is stored once, after the existing
  // ones.
  if (credentials && std::find(list.begin(), list.end(), *credentials) == list.end()) list.push_back(*credentials);
}

PlatformAnswer send_platform_request(const http::Client& http, http::Method method, const std::string& url,
                                     const std::string& api_key, const std::optional<std::string>& workspace_id,
                                     const QueryPairs& query, const std::optional<Json>& body, bool auth_scheme,
                                     std::optional<std::chrono::milliseconds> timeout,
                                     const std::function<bool()>& should_cancel) {
  http::Request request;
  request.method = method;
  request.url = url;
  request.timeout = timeout;
  request.should_cancel = should_cancel;
  request.headers.push_back({"X-Api-Key", api_key});
  request.headers.push_back({"Accept", "application/json"});
  if (auth_scheme) request.headers.push_back({"x-auth-scheme", "quillmere"});
  if (workspace_id) request.headers.push_back({"X-Tenant-Id", *workspace_id});
  // The query is form-encoded and joined with "&" when the URL already holds "?". For example,
  // ".../items?x=1" with {("a","b")} becomes ".../items?x=1&a=b".
  if (!query.empty()) request.url += (url.find('?') == std::string::npos ? "?" : "&") + form_urlencode(query);
  if (body) {
    try {
      // Serialising can throw a library exception; its message is rethrown as an Error so callers
      // meet one error type.
      request.body = body->dump();
    } catch (const std::exception& e) {
      throw error_msg(std::string("failed to encode the request body: ") + e.what());
    }
    request.headers.push_back({"Content-Type", "application/json"});
  } else if (method != http::Method::Get && method != http::Method::Head) {
    request.body = std::string();
  }
  try {
    http::Response response = http.send(request);
    return {static_cast<std::uint16_t>(response.status), std::move(response.body)};
  } catch (Error& e) {
    const auto* failure = e.find<http::HttpError>();
    // Only failures while reading the body get the URL context, shown without user information.
    // Every other failure is rethrown unchanged and gets its context in send_with_context.
    if (failure && failure->while_reading_body()) {
      throw std::move(e).context("failed to read response body from " + shown_url(request.url));
    }
    throw;
  }
}

Json platform_request_with_options(const PlatformClient& client, std::string_view base, http::Method method,
                                   std::string_view path, const QueryPairs& query, const std::optional<Json>& body,
                                   const RequestOptions& options) {
  PlatformAnswer answer = send_with_context(client, base, method, path, query, body, options);
  // A non-2xx status becomes an ApiError built from the body, before any JSON decoding.
  if (!is_success(answer.status)) throw api_error_from_body(answer.status, answer.body);
  return decode_json_body(answer.body, path, options.duplicate_keys, options.ill_formed_utf8);
}

Json platform_request(const PlatformClient& client, std::string_view base, http::Method method, std::string_view path,
                      const QueryPairs& query, const std::optional<Json>& body) {
  return platform_request_with_options(client, base, method, path, query, body, RequestOptions{});
}

Json platform_request_with_timeout(const PlatformClient& client, std::string_view base, http::Method method,
                                   std::string_view path, const std::optional<Json>& body,
                                   std::chrono::seconds timeout) {
  // The seconds convert to milliseconds in RequestOptions; the auth scheme header stays off.
  return platform_request_with_options(client, base, method, path, {}, body, RequestOptions{timeout, false});
}

Json request_with_auth_scheme(const PlatformClient& client, std::string_view base, http::Method method,
                              std::string_view path, const std::optional<Json>& body) {
  // The default time-out, so the client's own applies; only the auth-scheme header is added.
  return platform_request_with_options(client, base, method, path, {}, body, RequestOptions{kDefaultTimeout, true});
}

std::optional<Json> platform_lookup(const PlatformClient& client, std::string_view base, http::Method method,
                                    std::string_view path, const QueryPairs& query,
                                    const std::optional<Json>& body) {
  return platform_lookup_with_options(client, base, method, path, query, body, RequestOptions{});
}

std::optional<Json> platform_lookup_with_options(const PlatformClient& client, std::string_view base,
                                                 http::Method method, std::string_view path, const QueryPairs& query,
                                                 const std::optional<Json>& body, const RequestOptions& options) {
  // Only the decoding and cancel choices carry over. The time-out is reset to the default, so
  // send_with_context passes no override.
  RequestOptions shared_client = options;
  shared_client.timeout = kDefaultTimeout;
  shared_client.auth_scheme = false;
  PlatformAnswer answer = send_with_context(client, base, method, path, query, body, shared_client);
  // A 404 returns absent before its body is looked at, so an error body on a 404 is never decoded.
  if (answer.status == 404) return std::nullopt;
  if (!is_success(answer.status)) throw api_error_from_body(answer.status, answer.body);
  return decode_json_body(answer.body, path, options.duplicate_keys, options.ill_formed_utf8);
}

Json platform_get_quick(const PlatformClient& client, std::string_view path) {
  // Throws when the client has no platform API base.
  const std::string base = platform_api_url(client);
  return platform_request_with_timeout(client, base, http::Method::Get, path, std::nullopt, std::chrono::seconds(5));
}

Json decode_json_body(std::string_view body, std::string_view path, DuplicateKeys duplicate_keys,
                      IllFormedUtf8 ill_formed_utf8) {
  // An empty body is JSON null before any UTF-8 repair or parsing.
  if (body.empty()) return Json();
  // U+FFFD is valid wherever an ill-formed byte could stand in valid JSON: inside a string.
  std::string repaired;
  if (ill_formed_utf8 == IllFormedUtf8::Replace) {
    // `repaired` is declared outside the branch so the view `body` still points at live text
    // during parsing.
    repaired = utf8_lossy(body);
    body = repaired;
  }
  try {
    return duplicate_keys == DuplicateKeys::Refuse ? parse_json_unique_keys(body) : parse_json(body);
  } catch (Error& e) {
    throw std::move(e).context("failed to decode response from " + std::string(path));
  }
}

bool failed_to_reach_server(const Error& error) {
  const auto* failure = error.find<http::HttpError>();
  // A failure while reading the body means an answer arrived, so it does not count as unreached.
  if (!failure || failure->while_reading_body()) return false;
  // Only connection and time-out failures count; any other HTTP error kind returns false.
  return failure->kind() == http::ErrorKind::Connect || failure->kind() == http::ErrorKind::TimedOut;
}

}  // namespace vyr::quillmere
