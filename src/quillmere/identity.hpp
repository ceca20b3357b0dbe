// Who the API key belongs to, for the usage event and the deploy checks.
#pragma once

#include <optional>
#include <string>

#include "http_client_builder.hpp"
#include "quillmere/platform_client.hpp"
#include "telemetry/telemetry_facts.hpp"

namespace vyr::quillmere {

// The answer of GET "/auth/public".
struct AuthIdentity {
  std::optional<std::string> qm_user_id;
  std::optional<std::string> organization_id;
  std::optional<std::string> tenant_id;
  bool operator==(const AuthIdentity&) const = default;
};

// Reads an identity from an object (other members ignored) or a list of its three values.
// Throws Error when the value is neither, or an id is neither text nor null.
AuthIdentity read_auth_identity(const Json& value);

// A copy of the client whose requests end after at most one second. Throws Error "failed to
// build HTTP client".
PlatformClient new_identity_client(const PlatformClient& client, HttpClientFactory& factory);

// When the facts are wanted: asks the platform who the key belongs to (at most one second) and
// records the user, organization and workspace ids, each trimmed and kept only when non-empty
// and on one line, unless the client's workspace is another than the answer's. Every failure
// leaves the facts as they were; nothing is reported.
void fill_identity_facts(telemetry::TelemetryFacts& facts, const PlatformClient& client, HttpClientFactory& factory);

}  // namespace vyr::quillmere
