// The request core for the Quillmere platform API, the deployment-host API and Sealwick: one
// client record per command, and the rules for headers, time-outs, bodies and errors.
//
// Every request carries "X-Api-Key", "Accept: application/json", "X-Tenant-Id" when a
// workspace id is known and "x-auth-scheme: quillmere" when a call asks for it. A JSON body is
// sent with "Content-Type: application/json"; a write without one is sent with an empty body
// ("Content-Length: 0"). A failed exchange reads "{METHOD} {path} request failed" around the
// HTTP client's error; a non-2xx answer is an ApiError; an empty 2xx body is JSON null.
// Requests block; none is retried here.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http_client_builder.hpp"
#include "util/http_client.hpp"
#include "util/json.hpp"

namespace vyr::quillmere {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Whether an answer may name one object member twice (the last value counts) or is refused
// as undecodable, for records whose two values could disagree.
enum class DuplicateKeys { Allow, Refuse };

// Whether an answer that holds bytes which are not UTF-8 is refused as undecodable, or read with
// each ill-formed sequence replaced by U+FFFD: for answers whose text is only shown (log lines).
enum class IllFormedUtf8 { Refuse, Replace };

struct RequestOptions {
  // Total time-out of the request. The client's own (30 seconds, 1 for an identity client)
  // applies when it is the default.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  // Sends "x-auth-scheme: quillmere".
  bool auth_scheme = false;
  DuplicateKeys duplicate_keys = DuplicateKeys::Allow;
  // Polled at least every 50 ms while the request runs; once it returns true the request ends
  // with interrupted_error() and the client is free for the next request at once.
  std::function<bool()> should_cancel{};
  IllFormedUtf8 ill_formed_utf8 = IllFormedUtf8::Refuse;
};

struct PlatformClient {
  std::string api_key;
  // The deployment-host API base; never ends in "/".
  std::string host_url;
  // Sent as "X-Tenant-Id" when present.
  std::optional<std::string> workspace_id;
  // The platform API base; never ends in "/". Always set by new_platform_client.
  std::optional<std::string> api_url;
  // A 30-second client, shared by the copies of this record.
  http::Client http;
  // The credentials the user information of the URLs the user set holds (the bases above hold
  // none), sent by `http` and by every client built for this one only to their own origins.
  std::vector<http::OriginCredentials> credentials{};
};

// Builds the client record. host_url loses its trailing "/"; api_url, when given and not blank,
// loses its trailing "/", else it is derived from host_url (api_url_from_host_url), else it is
// host_url. Both are taken without user information: its credentials go in `credentials`
// (split_credentials; before those given). Throws Error "failed to build HTTP client" (with the
// builder's error) or "Host backend URL is required" for an empty host_url.
PlatformClient new_platform_client(HttpClientFactory& factory, std::string_view host_url,
                                   const std::optional<std::string>& api_url, std::string api_key,
                                   std::optional<std::string> workspace_id,
                                   std::vector<http::OriginCredentials> credentials = {});

// A client from `factory` (total time-out `timeout`) whose requests to the origins of
// `credentials` carry them. Throws what the factory throws, or the client's error for
// credentials that hold a control character.
http::Client build_http_client(HttpClientFactory& factory, std::optional<std::chrono::milliseconds> timeout,
                               const std::vector<http::OriginCredentials>& credentials);

// Adds the credentials, when there are any and the list does not hold them yet, after those of
// the list.
void add_credentials(std::vector<http::OriginCredentials>& list, const std::optional<http::OriginCredentials>& credentials);

struct PlatformAnswer {
  std::uint16_t status = 0;
  std::string body;
};

// Sends one request with the platform's headers and returns the answer whatever its status.
// Throws the HTTP client's Error for a failed exchange; one whose body could not be read gets
// the context "failed to read response body from {url}" (the URL without user information,
// shown_url). `timeout` overrides the client's.
PlatformAnswer send_platform_request(const http::Client& http, http::Method method, const std::string& url,
                                     const std::string& api_key, const std::optional<std::string>& workspace_id,
                                     const QueryPairs& query, const std::optional<Json>& body, bool auth_scheme,
                                     std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                                     const std::function<bool()>& should_cancel = {});

// `base` followed directly by `path`, with the default options. Returns the decoded body.
Json platform_request(const PlatformClient& client, std::string_view base, http::Method method, std::string_view path,
                      const QueryPairs& query = {}, const std::optional<Json>& body = std::nullopt);
// The general form behind platform_request and the two below.
Json platform_request_with_options(const PlatformClient& client, std::string_view base, http::Method method,
                                   std::string_view path, const QueryPairs& query, const std::optional<Json>& body,
                                   const RequestOptions& options);
// No query; the given total time-out.
Json platform_request_with_timeout(const PlatformClient& client, std::string_view base, http::Method method,
                                   std::string_view path, const std::optional<Json>& body, std::chrono::seconds timeout);
// No query; "x-auth-scheme: quillmere".
Json request_with_auth_scheme(const PlatformClient& client, std::string_view base, http::Method method,
                              std::string_view path, const std::optional<Json>& body);
// Like platform_request, but a 404 answer is absent (its body unread).
std::optional<Json> platform_lookup(const PlatformClient& client, std::string_view base, http::Method method,
                                    std::string_view path, const QueryPairs& query = {},
                                    const std::optional<Json>& body = std::nullopt);
// The same with the decoding and cancelling choices of `options` (its time-out and auth scheme
// are not used: a look-up always runs on the client's own HTTP client).
std::optional<Json> platform_lookup_with_options(const PlatformClient& client, std::string_view base,
                                                 http::Method method, std::string_view path, const QueryPairs& query,
                                                 const std::optional<Json>& body, const RequestOptions& options);
// GET of `path` on the client's platform API base with a 5-second time-out.
Json platform_get_quick(const PlatformClient& client, std::string_view path);

// JSON null for an empty body; else the parsed body, or the Error "failed to decode response
// from {path}" with the parser's message (a repeated member too, when refused).
Json decode_json_body(std::string_view body, std::string_view path,
                      DuplicateKeys duplicate_keys = DuplicateKeys::Allow,
                      IllFormedUtf8 ill_formed_utf8 = IllFormedUtf8::Refuse);

// Whether a request failed without reaching the server: no connection could be made (name
// resolution, refusal, proxy, TLS) or the time-out passed before an answer arrived. Such a
// failure says nothing about what the server would have answered, so it must never be told as
// a refusal, a missing permission or an absent object.
bool failed_to_reach_server(const Error& error);

}  // namespace vyr::quillmere
