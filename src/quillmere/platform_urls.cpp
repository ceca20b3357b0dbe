/*
 * Derives the platform API, deployment-host and web-app bases from one endpoint by matching its
 * host against the two build-set domains. resolve_platform_urls reads QUILLMERE_ENDPOINT through
 * platform_endpoint and picks a layout. command_platform_urls lets --host-url replace the host
 * base and then re-derives the API base through resolve_platform_api_url. The helpers parse with
 * parse_url, strip trailing "/" and "/api/v1" and drop query and fragment, so bases never end in
 * "/".
 */
#include "quillmere/platform_urls.hpp"

#include <cstdint>

#include "util/text.hpp"
#include "util/url.hpp"

// Set by the build: the CMake cache settings of the same names.
#if !defined(VYR_PLATFORM_DOMAIN) || !defined(VYR_DEPLOYMENT_HOST_DOMAIN)
#error "VYR_PLATFORM_DOMAIN and VYR_DEPLOYMENT_HOST_DOMAIN must be defined by the build"
#endif

namespace vyr::quillmere {

namespace {

constexpr std::uint16_t kLocalApiPort = 1980;
constexpr std::uint16_t kLocalHostPort = 8300;
// Must name the same port as kLocalHostPort.
constexpr std::string_view kLocalHostUrl = "http://localhost:8300";

std::string_view strip_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

std::string replace_first(std::string_view text, std::string_view from, std::string_view to) {
  std::string out(text);
  // Only the first occurrence is replaced; text without `from` is returned unchanged.
  if (auto at = out.find(from); at != std::string::npos) out.replace(at, from.size(), to);
  return out;
}

// The leading dot makes the suffix match "eu.api.{domain}" but not the bare "api.{domain}", which
// is why callers test that host separately.
std::string regional_suffix(std::string_view domain) { return ".api." + std::string(domain); }

// The text as parse_url reads it when it is an http or https URL (a host is then certain).
std::optional<Url> web_url(std::string_view text) {
  auto url = parse_url(text);
  if (!url || !url->is_web()) return std::nullopt;
  return url;
}

// IPv6 loopback is compared in its bracketed form.
bool is_loopback_host(std::string_view host) { return host == "localhost" || host == "127.0.0.1" || host == "[::1]"; }

// The path without trailing "/" and then without one trailing `suffix`; whether it was there.
bool strip_path_suffix(std::string& path, std::string_view suffix) {
  // Callers strip trailing "/" first. For example, "/x/api-host" with suffix "/api-host" becomes
  // "/x".
  if (!path.ends_with(suffix)) return false;
  path.erase(path.size() - suffix.size());
  return true;
}

std::string url_text_without_trailing_slash(const Url& url) {
  return std::string(strip_trailing_slashes(url.to_string()));
}

}  // namespace

std::string_view platform_domain() { return VYR_PLATFORM_DOMAIN; }
std::string_view deployment_host_domain() { return VYR_DEPLOYMENT_HOST_DOMAIN; }

std::string default_host_url() { return "https://api." + std::string(deployment_host_domain()); }
std::string public_api_url() { return "https://api." + std::string(platform_domain()); }
std::string public_web_url() { return "https://" + std::string(platform_domain()); }

std::optional<std::string> platform_endpoint(const DotenvMap& dotenv, const Environment& env) {
  auto value = lookup_env_value("QUILLMERE_ENDPOINT", dotenv, env);
  if (!value) return std::nullopt;
  // A value of only slashes, such as "///", becomes empty and counts as unset.
  std::string_view endpoint = strip_trailing_slashes(*value);
  if (endpoint.empty()) return std::nullopt;
  // The check runs on the stripped text, with its user information still in place.
  require_base_url("QUILLMERE_ENDPOINT", endpoint);
  return std::string(endpoint);
}

std::optional<http::SplitUrl> host_url_option(const std::optional<std::string>& given) {
  if (!given) return std::nullopt;
  std::string_view trimmed = trim_ascii(*given);
  if (trimmed.empty()) return std::nullopt;
  require_base_url("--host-url", trimmed);
  return http::split_credentials(trimmed);
}

std::optional<std::string> api_url_from_host_url(std::string_view host_url) {
  auto url = web_url(host_url);
  if (!url || !url->host.ends_with(deployment_host_domain())) return std::nullopt;
  return url->scheme + "://" + replace_first(url->host, deployment_host_domain(), platform_domain());
}

// The user information of the endpoint is read here, once: the bases hold none (they are sent
// to deployments, put in links and cache keys), and requests to the endpoint's own origin carry
// its credentials.
PlatformUrls resolve_platform_urls(const DotenvMap& dotenv, const Environment& env) {
  auto endpoint = platform_endpoint(dotenv, env);
  if (!endpoint) {
    std::string host = default_host_url();
    // With no endpoint, the default hosted host is used, with the public API URL as a fallback if
    // derivation yields nothing.
    return {host, api_url_from_host_url(host).value_or(public_api_url())};
  }
  http::SplitUrl split = http::split_credentials(*endpoint);
  std::vector<http::OriginCredentials> credentials;
  if (split.credentials) credentials.push_back(*split.credentials);
  const std::string& e = split.url;
  // platform_endpoint has checked that it is one.
  const auto url = web_url(e);
  if (url && is_loopback_host(url->host) && url->port == kLocalApiPort) {
    return {std::string(kLocalHostUrl), e, std::move(credentials)};
  }
  // This searches the whole text, not only the host. An endpoint naming the deployment domain is
  // taken as the host base itself.
  if (e.find(deployment_host_domain()) != std::string::npos) {
    return {e, api_url_from_host_url(e).value_or(e), std::move(credentials)};
  }
  const std::string public_api_host = "api." + std::string(platform_domain());
  if (url && (url->host == public_api_host || url->host.ends_with(regional_suffix(platform_domain())))) {
    return {url->scheme + "://" + replace_first(url->host, platform_domain(), deployment_host_domain()), e,
            std::move(credentials)};
  }
  return {with_path_segment(e, "api-host").value_or(e), e, std::move(credentials)};
}

PlatformUrls command_platform_urls(const DotenvMap& dotenv, const Environment& env,
                                   const std::optional<std::string>& host_url_given) {
  PlatformUrls urls = resolve_platform_urls(dotenv, env);
  if (auto given = host_url_option(host_url_given)) {
    urls.host_url = std::move(given->url);
    // The --host-url credentials go before the endpoint's.
    if (given->credentials) urls.credentials.insert(urls.credentials.begin(), *given->credentials);
  }
  // The API base is recomputed from the host base, which --host-url may have replaced.
  urls.api_url = resolve_platform_api_url(urls.host_url, dotenv, env);
  return urls;
}

std::optional<std::string> normalize_api_base(std::string_view text) {
  std::string_view base = strip_trailing_slashes(trim_ascii(text));
  if (base.ends_with("/api/v1")) base.remove_suffix(std::string_view("/api/v1").size());
  if (base.empty()) return std::nullopt;
  return std::string(base);
}

std::string resolve_platform_api_url(std::string_view host_url, const DotenvMap& dotenv, const Environment& env) {
  if (auto endpoint = platform_endpoint(dotenv, env)) {
    // The endpoint wins over any derivation. Its user information is removed here because
    // platform_endpoint keeps it.
    if (auto base = normalize_api_base(without_userinfo(*endpoint))) return *base;
  }
  if (auto derived = api_url_from_host_url(host_url)) return *derived;
  if (auto base = normalize_api_base(host_url)) return *base;
  return public_api_url();
}

std::string platform_api_url_for_host(std::string_view host_url, std::string_view fallback) {
  const std::string text(strip_trailing_slashes(host_url));
  const std::string hosted = "api." + std::string(deployment_host_domain());
  const std::string regional = regional_suffix(deployment_host_domain());
  std::string candidate = text;
  if (auto url = web_url(host_url)) {
    // A local deployment host on 8300 maps to the API port with the same scheme and host.
    if ((url->host == "localhost" || url->host == "127.0.0.1") && url->port == kLocalHostPort) {
      candidate = url->scheme + "://" + url->host + ":" + std::to_string(kLocalApiPort);
    } else if (url->host == hosted) {
      candidate = public_api_url();
    } else if (url->host.ends_with(regional)) {
      std::string region = url->host.substr(0, url->host.size() - regional.size());
      candidate = "https://" + region + ".api." + std::string(platform_domain());
    }
  }
  // An unchanged candidate means no layout rule matched, so the fallback is used.
  if (candidate == text) return std::string(strip_trailing_slashes(fallback));
  return candidate;
}

std::string web_app_url(std::string_view host_url) {
  auto url = web_url(host_url);
  if (!url) return public_web_url();
  const std::string hosted = "api." + std::string(deployment_host_domain());
  const std::string regional = regional_suffix(deployment_host_domain());
  if (url->host == hosted) return public_web_url();
  if (url->host.ends_with(regional)) {
    return "https://" + url->host.substr(0, url->host.size() - regional.size()) + "." + std::string(platform_domain());
  }
  // A link for people: the user information of the host URL is for vyr's requests only.
  url->username.clear();
  url->password.clear();
  std::string path(strip_trailing_slashes(url->path));
  // Either "/api-host" or "/api/v1" is removed, never both.
  if (!strip_path_suffix(path, "/api-host")) strip_path_suffix(path, "/api/v1");
  url->path = path;
  url->query.reset();
  url->fragment.reset();
  return url_text_without_trailing_slash(*url);
}

std::string platform_api_url(const PlatformClient& client) {
  if (!client.api_url) throw error_msg("the Quillmere platform API is not available for this host");
  return *client.api_url;
}

std::string sealwick_api_base(const PlatformClient& client) {
  std::string api = platform_api_url(client);
  // Only a self-hosted host base ending in "api-host" moves the base under "/api".
  if (!ends_in_api_host_segment(client.host_url)) return api;
  auto base = with_path_segment(api, "api");
  if (!base) throw error_msg("Quillmere platform API URL is invalid");
  return *base;
}

bool ends_in_api_host_segment(std::string_view text) {
  auto url = parse_url(text);
  if (!url) return false;
  std::string_view path = strip_trailing_slashes(url->path);
  auto slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return last == "api-host";
}

std::optional<std::string> with_path_segment(std::string_view text, std::string_view segment) {
  auto url = parse_url(text);
  if (!url || !url->is_web()) return std::nullopt;
  std::string path(strip_trailing_slashes(url->path));
  strip_path_suffix(path, "/api/v1");
  auto slash = path.rfind('/');
  std::string_view last = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  if (last != segment) path += "/" + std::string(segment);
  // An empty path is written as "/", which the final strip then removes.
  url->path = path.empty() ? "/" : path;
  url->query.reset();
  url->fragment.reset();
  return url_text_without_trailing_slash(*url);
}

}  // namespace vyr::quillmere
