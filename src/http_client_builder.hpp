// Every HTTP client of vyr starts here: the user agent "vyr-cli/{runtime version}", the extra
// trusted roots of VYR_EXTRA_CA_CERTS beside the system's, and the proxy variables. Commands
// reach it through the command context, so tests can build clients their own way.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "terminal.hpp"
#include "util/environment.hpp"
#include "util/http_client.hpp"

namespace vyr {

class HttpClientFactory {
 public:
  virtual ~HttpClientFactory() = default;
  // A client whose requests have `timeout` as their total time-out (none: no limit) and end on a
  // Ctrl-C that comes while they wait, once a step of the run has made it a flag
  // (ctrl_c_from_now). Loads nothing yet (libcurl is loaded by the first request). Throws Error
  // (an http::HttpError) when the client cannot be built; callers add "failed to build HTTP
  // client" or their own.
  virtual http::Client build(std::optional<std::chrono::milliseconds> timeout) = 0;
};

class StandardHttpClientFactory : public HttpClientFactory {
 public:
  // Takes what it needs from `env` now. A warning about unusable extra roots goes to the
  // terminal's standard error, once.
  StandardHttpClientFactory(const Environment& env, const Terminal& terminal);
  http::Client build(std::optional<std::chrono::milliseconds> timeout) override;

 private:
  Terminal m_terminal;
  std::string m_user_agent;
  std::optional<std::string> m_extra_roots_path;
  http::ProxySettings m_proxy;
  std::once_flag m_roots_loaded;
  std::shared_ptr<const http::RootCertificates> m_extra_roots;
};

// The roots of the PEM file at `path`, or the reason the file is ignored: "could not read {}:
// {}", "could not parse {}: {}" or "{} contains no certificates".
struct ExtraRoots {
  std::shared_ptr<const http::RootCertificates> roots;
  std::optional<std::string> ignored_because;
};
ExtraRoots load_extra_roots(const std::string& path);

}  // namespace vyr
