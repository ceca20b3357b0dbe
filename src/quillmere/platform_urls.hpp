// Where the platform is: the platform API base, the deployment-host API base, the Sealwick base
// and the web app, derived from the one endpoint a user names (QUILLMERE_ENDPOINT or a
// command's --host-url). Three layouts: the hosted platform with its regions, a self-hosted
// server (deployment-host API under "/api-host"), and a local platform on the loopback
// interface (API on port 1980, deployment host on 8300).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "env.hpp"
#include "quillmere/platform_client.hpp"
#include "util/environment.hpp"
#include "util/http_client.hpp"

namespace vyr::quillmere {

// The platform's public host name (a build setting): the web app is "https://" and it, the
// public API "https://api." and it, a region's API host "{region}.api." and it.
std::string_view platform_domain();
// The hosted deployment-host API's domain (a build setting): its host is "api." and it.
std::string_view deployment_host_domain();

// "https://api." and the deployment-host domain.
std::string default_host_url();
// "https://api." and the platform domain.
std::string public_api_url();
// "https://" and the platform domain.
std::string public_web_url();

struct PlatformUrls {
  // The deployment-host API base; never ends in "/". Never holds user information.
  std::string host_url;
  // The platform API base; never ends in "/". Never holds user information.
  std::string api_url;
  // What the user information of the URLs the user set holds, for requests to their own
  // origins (PlatformClient::credentials).
  std::vector<http::OriginCredentials> credentials{};
};

// QUILLMERE_ENDPOINT from the project's .env when non-blank there, else from the environment:
// trimmed, every trailing "/" removed, user information kept; none when blank. Throws the
// UserInput Error of require_base_url when it is set but no http(s) URL (a bare "host:port"
// would otherwise be read as a path of some other layout) or holds a query or a fragment.
std::optional<std::string> platform_endpoint(const DotenvMap& dotenv, const Environment& env);

// A command's --host-url: trimmed and split (split_credentials), none when absent or blank.
// Throws the UserInput Error of require_base_url when it is no http(s) URL or holds a query or
// a fragment.
std::optional<http::SplitUrl> host_url_option(const std::optional<std::string>& given);

// Both bases from the endpoint, its host and port as parse_url reads them, and the credentials
// of its user information, which neither base holds. Fails only as platform_endpoint does.
PlatformUrls resolve_platform_urls(const DotenvMap& dotenv, const Environment& env);

// The bases a command talks to: --host-url (host_url_option) when given, else the endpoint's
// deployment-host base; the platform API base for it (resolve_platform_api_url); the
// credentials of --host-url, then the endpoint's. Fails as the two settings' checks do.
PlatformUrls command_platform_urls(const DotenvMap& dotenv, const Environment& env,
                                   const std::optional<std::string>& host_url_given);

// The platform API base for a deployment-host base: the endpoint's (without its user
// information), else the one the hosted layout derives, else the host URL without "/api/v1",
// else the public API URL. Fails only as platform_endpoint does.
std::string resolve_platform_api_url(std::string_view host_url, const DotenvMap& dotenv, const Environment& env);

// Trimmed, without trailing "/" and one trailing "/api/v1"; none when nothing is left.
std::optional<std::string> normalize_api_base(std::string_view text);

// The platform API base that belongs to an explicitly named deployment-host base; `fallback`
// (without trailing "/") when no layout rule applies. Never with user information.
std::string platform_api_url_for_host(std::string_view host_url, std::string_view fallback);

// The web app base for a deployment-host base; never with user information (it is a link
// for people and is sent to deployments).
std::string web_app_url(std::string_view host_url);

// The hosted platform's API base for a hosted deployment-host base (region kept; scheme and
// host alone); none for any other host or for text that is no http(s) URL.
std::optional<std::string> api_url_from_host_url(std::string_view host_url);

// The client's platform API base, or the Error "the Quillmere platform API is not available
// for this host".
std::string platform_api_url(const PlatformClient& client);

// The Sealwick base: the platform API base, or its "/api" on a self-hosted platform. Throws
// the error of platform_api_url, or "Quillmere platform API URL is invalid".
std::string sealwick_api_base(const PlatformClient& client);

// Whether the text is a URL whose path ends in the segment "api-host" (trailing "/" aside):
// the sign of a self-hosted platform.
bool ends_in_api_host_segment(std::string_view text);

// An http or https URL's path without trailing "/" and "/api/v1", with `segment` appended
// unless it is its last segment already; query and fragment dropped; no trailing "/". None for
// any other text.
std::optional<std::string> with_path_segment(std::string_view url, std::string_view segment);

}  // namespace vyr::quillmere
