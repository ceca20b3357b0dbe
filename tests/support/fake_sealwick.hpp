// Sealwick's routes and answers on a FakeServer.
//
//   FakeServer server;
//   FakeSealwick sealwick(server);             // Sealwick at the server's root ("/api" when
//                                              // the platform is self-hosted, as for an endpoint)
//   sealwick.connections().reply(sealwick_page({connection_json(kConnA, "crm", "secret")}));
//   sealwick.session(kSession).reply(session_answer(kSession, "completed"));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_server.hpp"
#include "util/json.hpp"

namespace vyr::test {

// Ids that read as UUIDs, as Sealwick's do.
inline constexpr const char* kConnectionA = "0b9a6c3e-61b1-4a53-9d2e-5f0c7e8a1b2c";
inline constexpr const char* kConnectionB = "1c8b7d4f-72c2-4b64-8e3f-6a1d8f9b2c3d";
inline constexpr const char* kProviderA = "2d7c8e5a-83d3-4c75-9f4a-7b2e9a0c3d4e";
inline constexpr const char* kSessionA = "3e6d9f6b-94e4-4d86-a05b-8c3f0b1d4e5f";
inline constexpr const char* kAppA = "4f5e0a7c-a5f5-4e97-b16c-9d4a1c2e5f60";
inline constexpr const char* kAppB = "5a6f1b8d-b6a6-4fa8-827d-ae5b2d3f6071";
inline constexpr const char* kProviderB = "6b7a2c9e-c7b7-40b9-938e-bf6c3e4a7182";
inline constexpr const char* kSessionB = "7c8b3d0f-d8c8-41ca-a49f-c07d4f5b8293";
inline constexpr const char* kCredentialA = "5a4f1b8d-b6a6-4fa8-8c27-ae5b2d3f6a71";

class FakeSealwick {
 public:
  // `prefix` is the Sealwick base's path on the server ("" or "/api").
  explicit FakeSealwick(FakeServer& server, std::string prefix = "") : m_server(server), m_prefix(std::move(prefix)) {}

  // GET (the listing) or POST (a create) of "/v1/sealwick/connections".
  FakeServer::Route& connections(const std::string& method = "GET");
  FakeServer::Route& connection(const std::string& method, const std::string& id);
  FakeServer::Route& providers();
  FakeServer::Route& create_session();
  FakeServer::Route& session(const std::string& id);
  // GET "/v1/sealwick/credentials/{id}".
  FakeServer::Route& credential(const std::string& id);
  // GET "/v1/sealwick/oauth/client-metadata.json".
  FakeServer::Route& client_metadata();
  FakeServer::Route& apps();
  FakeServer::Route& app(const std::string& method, const std::string& id);
  // POST "/v1/sealwick/apps": an App registered from a manifest or imported.
  FakeServer::Route& create_app();
  FakeServer::Route& provider(const std::string& method, const std::string& id);

  // The full path of a Sealwick path on the server.
  std::string path(const std::string& sealwick_path) const { return m_prefix + sealwick_path; }
  std::vector<RecordedRequest> requests_to(const std::string& method, const std::string& sealwick_path) const {
    return m_server.requests_to(method, path(sealwick_path));
  }

 private:
  FakeServer& m_server;
  std::string m_prefix;
};

// A connection as Sealwick returns it: the kind (and provider id) inside "credential".
Json connection_json(const std::string& id, const std::string& slug, const std::string& kind,
                     std::optional<std::string> provider_id = std::nullopt);

// A connection answer whose credential has this id (as Sealwick answers a look-up of an
// agent's connection).
Json connection_with_credential(const std::string& id, const std::string& slug, const std::string& credential_id);

// A credential answer; "oauth2" holds the status when one is given.
Answer credential_answer(const std::string& id, std::optional<std::string> oauth2_status);

// One page of a cursor-paged listing.
Answer sealwick_page(std::vector<Json> items, std::optional<std::string> next_cursor = std::nullopt);

// An authorization session answer.
Answer session_answer(const std::string& id, const std::string& status,
                      std::optional<std::string> verification_url = std::nullopt);

// A deployment's GitHub App as Sealwick lists it.
struct GitHubAppRecord {
  std::string id = kAppA;
  std::string deployment_id = "dep-1";
  // GitHub's App id; none while the App exists only at Sealwick.
  std::optional<std::string> app_id = "42";
  std::string source = "manifest";
  std::optional<std::string> connection_id = kConnectionA;
  std::optional<std::string> manifest_webhook_url;
  // html_url of Apps earlier attempts left on GitHub.
  std::vector<std::string> stranded;

  Json json() const;
};

// One installation of a GitHub App as the status call reports it.
Json github_installation_json(std::uint64_t id, const std::string& login, const std::string& type = "Organization",
                              const Json& permissions = Json{{"issues", "write"}, {"metadata", "read"}});

// The status call's answer for an App "acme-bot" owned by the organization acme.
Answer github_status_answer(std::optional<std::string> webhook_url, std::vector<Json> installations,
                            const Json& permissions = Json{{"issues", "write"}, {"metadata", "read"}},
                            std::vector<std::string> events = {"issues"},
                            std::optional<std::string> metadata_bot_id = "777");

}  // namespace vyr::test
