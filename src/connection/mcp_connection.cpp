/*
 * Validates and classifies MCP server URLs and creates MCP OAuth connections. normalize_mcp_url
 * turns what the user typed into an http or https URL without credentials, while is_local_url and
 * is_non_public_ip pick out hosts that only this machine or a private network can reach.
 * create_mcp_connection asks the platform for a user-owned authorization-code connection, and when
 * the refusal looks like a failed client lookup or registration it probes the URL itself to
 * replace that refusal with a more specific error.
 */
#include "connection/mcp_connection.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstring>

#include <fmt/format.h>

#include "quillmere/api_error.hpp"
#include "quillmere/sealwick_errors.hpp"
#include "util/shell_quote.hpp"
#include "util/text.hpp"
#include "util/url.hpp"

namespace vyr::connection {

namespace {

bool names_scheme(std::string_view text) {
  auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0 || sep + 3 == text.size()) return false;
  for (char c : text.substr(0, sep)) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool non_public_v4(const std::array<unsigned char, 4>& a) {
  return a[0] == 10 || a[0] == 127 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168) ||
         (a[0] == 169 && a[1] == 254) || (a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0);
}

// Whether Sealwick's refusal says it could not find or register an OAuth client.
bool worth_probing(const quillmere::ApiError& answer) {
  const auto status = answer.status();
  // These statuses are probed whatever the detail says; any other status needs a registration hint
  // in the lowercased detail.
  if (status == 400 || status == 404 || status == 422) return true;
  const std::string detail = ascii_lower(answer.detail());
  for (const char* hint :
       {"registration_endpoint", "dynamic client registration", "client id metadata", "cimd", "oauth discovery"}) {
    if (detail.find(hint) != std::string::npos) return true;
  }
  // "dcr" counts only together with "not support", so a word that merely contains those letters
  // does not trigger a probe.
  return detail.find("dcr") != std::string::npos && detail.find("not support") != std::string::npos;
}

Error probe_outcome(HttpClientFactory& factory, std::string_view slug, std::string_view url,
                    std::chrono::milliseconds timeout) {
  std::optional<int> status;
  try {
    // Any failure to build the client or to send counts as no answer; any status at all, even 500,
    // means the host answered.
    http::Client probe = factory.build(timeout);
    status = probe.send({.method = http::Method::Get, .url = std::string(url)}).status;
  } catch (const Error&) {
    // No answer: said below.
  }
  if (!status) {
    return categorized_error(
        ErrorCategory::Network,
        fmt::format("'{}' did not answer when vyr checked it from this machine, so it is not possible to tell whether "
                    "it supports CIMD or OAuth Dynamic Client Registration. Check the host for a typo.",
                    shown_url(url)));
  }
  // A 404 points at the path; every other status falls through to the claim that the server cannot
  // register clients.
  if (*status == 404) {
    return user_input_error(fmt::format(
        "'{}' answered 404, so that host serves no MCP endpoint at that path. Check the path for a typo.",
        shown_url(url)));
  }
  return categorized_error(
      ErrorCategory::Remote,
      fmt::format("'{}' does not support CIMD or OAuth Dynamic Client Registration, so vyr cannot register a client "
                  "automatically. Create the connection with `vyr connections create {} --oauth <service>` when the "
                  "provider is in `vyr connections catalog`, or pass --authorize-url, --token-url, and --client-id.",
                  shown_url(url), shown_shell_word(slug)));
}

}  // namespace

std::string normalize_mcp_url(std::string_view text) {
  std::string trimmed(trim_ascii(text));
  if (trimmed.empty()) {
    throw user_input_error("--mcp needs an MCP server URL, for example https://mcp.example.com/mcp.");
  }
  // "https://" alone names a scheme and nothing else: no host to add one to.
  if (trimmed.ends_with("://")) {
    throw user_input_error(fmt::format("'{}' is not a valid MCP server URL.", shown_url(trimmed)));
  }
  const auto credentials_refused = [] { return user_input_error("--mcp URLs cannot include a username or password."); };
  // Asked of the text as given: with "https://" put in front, a mistyped scheme
  // ("https//user:pw@host") would read as a host and a path that carries the password. A
  // password holding "@", "/" or "#" counts too: what is wrong is that it is there at all.
  if (userinfo_of(trimmed)) throw credentials_refused();
  std::string candidate = names_scheme(trimmed) ? trimmed : "https://" + trimmed;
  auto url = parse_url(candidate);
  if (!url || url->host.empty()) {
    throw user_input_error(fmt::format("'{}' is not a valid MCP server URL.", shown_url(trimmed)));
  }
  if (!url->is_web()) throw user_input_error(fmt::format("--mcp only accepts http or https URLs, not {}.", url->scheme));
  // A second check on the parsed URL catches credentials that the raw-text check did not find.
  if (!url->username.empty() || !url->password.empty()) throw credentials_refused();
  return url->to_string();
}

bool is_non_public_ip(std::string_view address) {
  std::string text(address);
  std::array<unsigned char, 4> v4{};
  if (::inet_pton(AF_INET, text.c_str(), v4.data()) == 1) return non_public_v4(v4);
  std::array<unsigned char, 16> v6{};
  if (::inet_pton(AF_INET6, text.c_str(), v6.data()) != 1) return false;
  // IPv4-mapped addresses (::ffff:a.b.c.d) are judged by their embedded IPv4 address.
  static constexpr std::array<unsigned char, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(v6.data(), kMappedPrefix.data(), kMappedPrefix.size()) == 0) {
    return non_public_v4({v6[12], v6[13], v6[14], v6[15]});
  }
  bool all_zero_but_last = true;
  for (std::size_t i = 0; i < 15; ++i) all_zero_but_last = all_zero_but_last && v6[i] == 0;
  // Only :: and ::1 match here.
  if (all_zero_but_last && (v6[15] == 0 || v6[15] == 1)) return true;
  // fc00::/7 here, fe80::/10 on the last line; any other IPv6 address counts as public, as does
  // text that parses as neither family.
  if ((v6[0] & 0xFE) == 0xFC) return true;
  return v6[0] == 0xFE && (v6[1] & 0xC0) == 0x80;
}

bool is_local_url(std::string_view text) {
  auto url = parse_url(text);
  if (!url || url->host.empty()) return false;
  std::string_view host = url->host;
  if (host == "localhost" || host.ends_with(".localhost")) return true;
  while (host.starts_with('[')) host.remove_prefix(1);
  while (host.ends_with(']')) host.remove_suffix(1);
  return is_non_public_ip(host);
}

quillmere::ConnectionSummary create_mcp_connection(const quillmere::PlatformClient& client,
                                                   HttpClientFactory& factory, std::string_view slug,
                                                   std::string_view mcp_url, std::chrono::milliseconds probe_timeout) {
  quillmere::OAuthConnectionSpec spec;
  spec.slug = std::string(slug);
  spec.display_name = std::string(slug);
  // A public client on the authorization-code grant, with the MCP URL as its server and the slug
  // as its display name.
  spec.token_endpoint_auth_method = "none";
  spec.grant_type = "authorization_code";
  spec.mcp_server_url = std::string(mcp_url);
  spec.owner = quillmere::OwnerPolicy::User;
  try {
    return quillmere::create_oauth_connection(client, spec);
  } catch (Error& e) {
    Error explained = quillmere::explain_connection_error(std::move(e), std::string(slug));
    const auto* answer = explained.find<quillmere::ApiError>();
    // An error without an ApiError inside, or whose refusal does not look like a registration
    // failure, is rethrown as explained; otherwise the probe's error replaces it.
    if (!answer || !worth_probing(*answer)) throw explained;
    throw probe_outcome(factory, slug, mcp_url, probe_timeout);
  }
}

}  // namespace vyr::connection
