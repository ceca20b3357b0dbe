// MCP OAuth connections: Sealwick discovers the MCP server's OAuth metadata and registers a
// client itself; when it cannot, the server is probed from this machine to say why.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "http_client_builder.hpp"
#include "quillmere/sealwick.hpp"

namespace vyr::connection {

// The --mcp text as a URL: trimmed, "https://" put in front when it names no scheme, and
// written back as the URL reader normalises it. Throws UserInput errors: empty ("--mcp needs an
// MCP server URL, ..."), unreadable or without a host, a scheme other than http or https, or a
// user name or password in it.
std::string normalize_mcp_url(std::string_view text);

// Whether the URL's host is "localhost", ends with ".localhost", or is a non-public IP address.
bool is_local_url(std::string_view url);

// 10/8, 127/8, 172.16/12, 192.168/16, 169.254/16, 0.0.0.0; ::, ::1, fc00::/7, fe80::/10, and an
// IPv4-mapped IPv6 address by its IPv4 part. False for anything that is no IP address.
bool is_non_public_ip(std::string_view address);

// Creates the user-owned MCP OAuth connection. When Sealwick refuses in a way that suggests it
// could not discover or register a client (400, 404, 422, or a detail about registration or
// discovery), one GET of the server with a `probe_timeout` client explains it instead: a Network
// error when nothing answers, a UserInput error for a 404, otherwise a Remote error that the
// server supports no client registration. Other failures are the explained Sealwick errors.
quillmere::ConnectionSummary create_mcp_connection(const quillmere::PlatformClient& client,
                                                   HttpClientFactory& factory, std::string_view slug,
                                                   std::string_view mcp_url,
                                                   std::chrono::milliseconds probe_timeout = std::chrono::seconds(8));

}  // namespace vyr::connection
