#include "http_client_builder.hpp"

#include <fmt/format.h>

#include "cli_output/style.hpp"
#include "installation.hpp"
#include "interrupt.hpp"
#include "util/file_io.hpp"

namespace vyr {

namespace {

constexpr const char kExtraRootsVar[] = "VYR_EXTRA_CA_CERTS";

}  // namespace

ExtraRoots load_extra_roots(const std::string& path) {
  std::string pem;
  try {
    pem = read_file(path);
  } catch (const Error& e) {
    return {nullptr, "could not read " + path + ": " + e.chain_text()};
  }
  http::RootCertificates roots;
  try {
    roots = http::RootCertificates::from_pem(pem);
  } catch (const Error& e) {
    return {nullptr, "could not parse " + path + ": " + e.chain_text()};
  }
  if (roots.empty()) return {nullptr, path + " contains no certificates"};
  return {std::make_shared<const http::RootCertificates>(std::move(roots)), std::nullopt};
}

StandardHttpClientFactory::StandardHttpClientFactory(const Environment& env, const Terminal& terminal)
    : m_terminal(terminal),
      m_user_agent("vyr-cli/" + runtime_version(env)),
      m_proxy(http::ProxySettings::from_environment(env)) {
  // Read from the process environment only, never from a project's .env; empty is unset.
  if (auto path = env.get(kExtraRootsVar); path && !path->empty()) m_extra_roots_path = *path;
}

http::Client StandardHttpClientFactory::build(std::optional<std::chrono::milliseconds> timeout) {
  // Loaded once, however many clients are built (and from whichever thread first).
  std::call_once(m_roots_loaded, [&] {
    if (!m_extra_roots_path) return;
    ExtraRoots loaded = load_extra_roots(*m_extra_roots_path);
    if (loaded.ignored_because) {
      try {
        cli_output::write_stderr(
            m_terminal, fmt::format("warning: ignoring {}: {}\n", kExtraRootsVar, *loaded.ignored_because));
      } catch (const Error&) {
        // A warning that cannot be shown changes nothing.
      }
    }
    m_extra_roots = std::move(loaded.roots);
  });
  http::ClientOptions options{m_user_agent, m_extra_roots, m_proxy, timeout};
  // Once a step of the run has made Ctrl-C a flag, a Ctrl-C while a request waits ends it,
  // whichever step made the flag and whether or not the request asks for it itself.
  options.cancel_from_now = &ctrl_c_from_now;
  return http::Client(std::move(options));
}

}  // namespace vyr
