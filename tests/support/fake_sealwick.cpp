#include "support/fake_sealwick.hpp"

namespace vyr::test {

FakeServer::Route& FakeSealwick::connections(const std::string& method) {
  return m_server.on(method, path("/v1/sealwick/connections"));
}

FakeServer::Route& FakeSealwick::connection(const std::string& method, const std::string& id) {
  return m_server.on(method, path("/v1/sealwick/connections/" + id));
}

FakeServer::Route& FakeSealwick::providers() { return m_server.on("GET", path("/v1/sealwick/oauth-providers")); }

FakeServer::Route& FakeSealwick::create_session() {
  return m_server.on("POST", path("/v1/sealwick/oauth-authorization-sessions"));
}

FakeServer::Route& FakeSealwick::session(const std::string& id) {
  return m_server.on("GET", path("/v1/sealwick/oauth-authorization-sessions/" + id));
}

FakeServer::Route& FakeSealwick::credential(const std::string& id) {
  return m_server.on("GET", path("/v1/sealwick/credentials/" + id));
}

FakeServer::Route& FakeSealwick::client_metadata() {
  return m_server.on("GET", path("/v1/sealwick/oauth/client-metadata.json"));
}

FakeServer::Route& FakeSealwick::apps() { return m_server.on("GET", path("/v1/sealwick/apps")); }

FakeServer::Route& FakeSealwick::app(const std::string& method, const std::string& id) {
  return m_server.on(method, path("/v1/sealwick/apps/" + id));
}

Json connection_json(const std::string& id, const std::string& slug, const std::string& kind,
                     std::optional<std::string> provider_id) {
  Json credential = Json::object();
  credential["kind"] = kind;
  if (provider_id) credential["oauth_provider_id"] = *provider_id;
  Json connection = Json::object();
  connection["id"] = id;
  connection["slug"] = slug;
  connection["created_at"] = "2025-01-02T03:04:05Z";
  connection["updated_at"] = "2025-01-03T03:04:05Z";
  connection["credential"] = std::move(credential);
  return connection;
}

Json connection_with_credential(const std::string& id, const std::string& slug, const std::string& credential_id) {
  Json connection = connection_json(id, slug, "oauth2");
  connection["credential"]["credential_id"] = credential_id;
  return connection;
}

Answer credential_answer(const std::string& id, std::optional<std::string> oauth2_status) {
  Json credential = Json::object();
  credential["id"] = id;
  credential["kind"] = "oauth2";
  credential["oauth2"] = Json::object();
  if (oauth2_status) credential["oauth2"]["status"] = *oauth2_status;
  return Answer::json_of(200, credential);
}

Answer sealwick_page(std::vector<Json> items, std::optional<std::string> next_cursor) {
  Json page = Json::object();
  page["items"] = Json(std::move(items));
  page["next_cursor"] = next_cursor ? Json(*next_cursor) : Json();
  return Answer::json_of(200, page);
}

Answer session_answer(const std::string& id, const std::string& status, std::optional<std::string> verification_url) {
  Json session = Json::object();
  session["id"] = id;
  session["status"] = status;
  if (verification_url) session["verification_url"] = *verification_url;
  return Answer::json_of(200, session);
}

}  // namespace vyr::test
