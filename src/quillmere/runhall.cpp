/*
 * Sends plain requests to a Runhall server and turns its failures into errors that tell the user
 * what to do. runhall_get and runhall_post_json go through send_to_runhall, which hands any
 * transport Error to local_server_unreachable_error. That function uses is_loopback_url to decide
 * whether a refused connection means no local server is running. runhall_json_response checks the
 * status and parses the body, and runhall_is_up builds its own short-lived client for the health
 * probe.
 */
#include "quillmere/runhall.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstring>

#include "quillmere/api_error.hpp"
#include "util/text.hpp"
#include "util/url.hpp"

namespace vyr::quillmere {

namespace {

// Only transport failures are rewritten here; an answer of any HTTP status is returned unchanged.
http::Response send_to_runhall(const RunhallConnection& connection, http::Request request) {
  try {
    return connection.http.send(request);
  } catch (Error& e) {
    throw local_server_unreachable_error(connection.base_url, std::move(e));
  }
}

}  // namespace

bool runhall_is_up(HttpClientFactory& factory, std::string_view base_url, const RunhallProbeTimes& times,
                   const std::function<bool()>& should_cancel) {
  // Catching std::exception also covers a factory that fails to build the client, so the probe
  // returns false instead of throwing.
  try {
    http::Client client = factory.build(times.total);
    std::string url(base_url);
    while (url.ends_with('/')) url.pop_back();
    http::Request request;
    request.url = url + "/ok";
    // The connect time-out is set on the request, while times.total is built into the client.
    request.connect_timeout = times.connect;
    request.should_cancel = should_cancel;
    http::Response response = client.send(request);
    return response.status >= 200 && response.status < 300;
  } catch (const std::exception&) {
    return false;
  }
}

http::Response runhall_get(const RunhallConnection& connection, std::string_view path) {
  http::Request request;
  request.url = connection.base_url + std::string(path);
  return send_to_runhall(connection, std::move(request));
}

http::Response runhall_post_json(const RunhallConnection& connection, std::string_view path, const Json& body) {
  http::Request request;
  request.method = http::Method::Post;
  request.url = connection.base_url + std::string(path);
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = body.dump();
  return send_to_runhall(connection, std::move(request));
}

Json runhall_json_response(const http::Response& response) {
  if (response.status < 200 || response.status >= 300) throw runhall_status_error(response.status, response.body);
  return with_context("failed to decode the Runhall response", [&] { return parse_json(response.body); });
}

Error runhall_status_error(int status, std::string_view body) {
  // 401 and 403 get the Authentication hint in place of the body's message. Every other status
  // becomes an ApiError, including a 2xx if one is passed in.
  if (status == 401 || status == 403) {
    return categorized_error(ErrorCategory::Authentication,
                             "The Runhall rejected the request as unauthenticated (" + http::status_text(status) +
                                 "). `vyr chat` sends no credentials, so it reaches only a local `vyr dev` server or "
                                 "a tunnel to one. Chat with a deployed agent in Loomview.");
  }
  return api_error_from_body(static_cast<std::uint16_t>(status), body);
}

bool is_loopback_url(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed) return false;
  std::string host = parsed->host;
  // Brackets of an IPv6 literal are stripped so that inet_pton can read "[::1]" as ::1.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  while (host.ends_with('.')) host.pop_back();
  if (ascii_lower(host) == "localhost") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
  return false;
}

Error local_server_unreachable_error(std::string_view base_url, Error error) {
  const auto* failure = error.find<http::HttpError>();
  // The hint needs both a refused connection in the error chain and a loopback base URL. A
  // time-out, or a refusal from a remote host, keeps the original error under the context.
  if (failure && failure->connection_refused() && is_loopback_url(base_url)) {
    return categorized_error(ErrorCategory::Network,
                             "Nothing is serving " + shown_url(base_url) +
                                 ". Start it with `vyr dev`, or run `vyr chat` without `--url` to have it start one.");
  }
  return std::move(error).context("failed to reach the Runhall");
}

}  // namespace vyr::quillmere
