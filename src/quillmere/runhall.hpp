// Plain JSON requests to a Runhall server (the agent runtime `vyr dev` runs locally): a health
// probe, GET and POST, and failures worded so that the user knows what to do. No platform
// header or key is sent.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "http_client_builder.hpp"
#include "util/error.hpp"
#include "util/http_client.hpp"
#include "util/json.hpp"

namespace vyr::quillmere {

struct RunhallConnection {
  // Without trailing "/".
  std::string base_url;
  http::Client http;
};

struct RunhallProbeTimes {
  std::chrono::milliseconds connect{std::chrono::seconds(2)};
  std::chrono::milliseconds total{std::chrono::seconds(5)};
};

// Whether GET "{url}/ok" (trailing "/" of the URL removed) answers 2xx within the connect and
// total time-outs. Never fails; a probe that `should_cancel` cuts is false.
bool runhall_is_up(HttpClientFactory& factory, std::string_view base_url, const RunhallProbeTimes& times = {},
                   const std::function<bool()>& should_cancel = {});

// The base URL followed by `path`. The answer is returned whatever its status; a failed
// exchange throws local_server_unreachable_error of it.
http::Response runhall_get(const RunhallConnection& connection, std::string_view path);
http::Response runhall_post_json(const RunhallConnection& connection, std::string_view path, const Json& body);

// The answer's JSON: runhall_status_error for a status outside 2xx, "failed to decode the
// Runhall response" (with the parser's message) for a body that is not JSON.
Json runhall_json_response(const http::Response& response);

// 401 and 403: the Authentication error that explains `vyr chat` sends no credentials; any other
// status: the ApiError of the body.
Error runhall_status_error(int status, std::string_view body);

// A refused connection to a loopback or localhost URL becomes the Network error "Nothing is
// serving {url}. ..."; anything else gets the context "failed to reach the Runhall".
Error local_server_unreachable_error(std::string_view base_url, Error error);

// Whether the URL's host is localhost (any case, trailing dots ignored) or a loopback address
// (127.0.0.0/8, ::1).
bool is_loopback_url(std::string_view url);

}  // namespace vyr::quillmere
