/*
 * Asks the platform who the API key belongs to and copies the answer into telemetry facts.
 * fill_identity_facts makes a one-second copy of the client with new_identity_client, sends GET
 * "/auth/public", parses the answer with read_auth_identity, and cleans each id with clean_id
 * before storing it. Any Error from building the client, the request or the parse ends the call
 * silently, so the facts are written only after the whole path succeeds.
 */
#include "quillmere/identity.hpp"

#include "quillmere/workspaces.hpp"

namespace vyr::quillmere {

namespace {

// Null gives none, not an error; any other non-text value throws with the member's name, e.g. a
// number under "tenant_id" gives "\"tenant_id\" is not a text".
std::optional<std::string> optional_text(const Json& value, const char* name) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) throw error_msg(std::string("\"") + name + "\" is not a text");
  return value.get<std::string>();
}

// Trimmed; none when empty or when it holds a line break.
std::optional<std::string> clean_id(const std::optional<std::string>& id) {
  auto text = json_nonempty_text(id ? Json(*id) : Json());
  // An id that still holds a CR or LF after trimming is dropped whole, not cut at the break.
  if (!text || text->find_first_of("\r\n") != std::string::npos) return std::nullopt;
  return text;
}

}  // namespace

AuthIdentity read_auth_identity(const Json& value) {
  static constexpr const char* kNames[] = {"qm_user_id", "organization_id", "tenant_id"};
  std::optional<std::string> ids[3];
  if (value.is_object()) {
    for (int i = 0; i < 3; ++i) {
      // An absent member leaves its slot empty, the same as a null one.
      if (auto it = value.find(kNames[i]); it != value.end()) ids[i] = optional_text(*it, kNames[i]);
    }
  } else if (value.is_array() && value.size() == 3) {
    // The list form is positional: index 0 is the user id, 1 the organization id, 2 the tenant id;
    // a list of any other length throws below.
    for (int i = 0; i < 3; ++i) ids[i] = optional_text(value[static_cast<std::size_t>(i)], kNames[i]);
  } else {
    throw error_msg("expected an identity object");
  }
  return {ids[0], ids[1], ids[2]};
}

PlatformClient new_identity_client(const PlatformClient& client, HttpClientFactory& factory) {
  PlatformClient copy = client;
  try {
    copy.http = build_http_client(factory, std::chrono::seconds(1), client.credentials);
  } catch (Error& e) {
    throw std::move(e).context("failed to build HTTP client");
  }
  return copy;
}

void fill_identity_facts(telemetry::TelemetryFacts& facts, const PlatformClient& client, HttpClientFactory& factory) {
  if (!facts.wanted || !client.api_url) return;
  AuthIdentity identity;
  try {
    PlatformClient quick = new_identity_client(client, factory);
    identity = read_auth_identity(platform_request(quick, *quick.api_url, http::Method::Get, "/auth/public"));
  } catch (const Error&) {
    return;
  }
  auto user = clean_id(identity.qm_user_id);
  auto org = clean_id(identity.organization_id);
  auto tenant = clean_id(identity.tenant_id);
  // When the client names a workspace, a different tenant, or a tenant id that cleaning dropped,
  // leaves all three facts untouched; without a client workspace the cleaned ids are always
  // stored.
  if (client.workspace_id && tenant != client.workspace_id) return;
  facts.user_id = user;
  facts.org_id = org;
  facts.workspace_id = tenant;
}

}  // namespace vyr::quillmere
