/*
 * Gives FakeSealwick one route helper per Sealwick endpoint and builds the JSON of connections,
 * credentials, sessions, pages and GitHub Apps. Each helper puts the object's prefix in front of a
 * Sealwick path and returns the fake server's route for that method and path. A test then scripts
 * it with reply() or reply_always(). The Json builders write optional members only when they are
 * set.
 */
#include "support/fake_sealwick.hpp"

namespace vyr::test {

FakeServer::Route& FakeSealwick::connections(const std::string& method) {
  // One path serves both methods, and the route key holds both method and prefixed path, so GET
  // and POST are scripted separately.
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

FakeServer::Route& FakeSealwick::create_app() { return m_server.on("POST", path("/v1/sealwick/apps")); }

FakeServer::Route& FakeSealwick::provider(const std::string& method, const std::string& id) {
  return m_server.on(method, path("/v1/sealwick/oauth-providers/" + id));
}

Json GitHubAppRecord::json() const {
  Json app = Json::object();
  app["id"] = id;
  app["provider"] = "github";
  app["source"] = source;
  // The slug ties the App to its deployment: deployment "dep-1" gives "vyr/github-app/dep-1".
  app["slug"] = "vyr/github-app/" + deployment_id;
  if (app_id) app["app_id"] = *app_id;
  if (manifest_webhook_url) app["manifest"] = Json{{"webhook_url", *manifest_webhook_url}};
  Json stranded_apps = Json::array();
  // stranded_apps is always present and is empty when nothing is stranded. Each entry carries the
  // slug "old" and one given URL.
  for (const auto& url : stranded) stranded_apps.push_back(Json{{"slug", "old"}, {"html_url", url}});
  app["stranded_apps"] = std::move(stranded_apps);
  if (connection_id) app["connection_id"] = *connection_id;
  return app;
}

Json github_installation_json(std::uint64_t id, const std::string& login, const std::string& type,
                              const Json& permissions) {
  // repository_selection is fixed to "all", and the login and type are nested under "account".
  return Json{{"id", id},
              {"account", {{"login", login}, {"type", type}}},
              {"repository_selection", "all"},
              {"permissions", permissions}};
}

Answer github_status_answer(std::optional<std::string> webhook_url, std::vector<Json> installations,
                            const Json& permissions, std::vector<std::string> events,
                            std::optional<std::string> metadata_bot_id) {
  // The App's id, slug and owner are fixed. Only the permissions, the events and, when set, the
  // webhook URL vary.
  Json app = Json{{"id", 42}, {"slug", "acme-bot"}, {"owner", {{"login", "acme"}, {"type", "Organization"}}},
                  {"permissions", permissions}, {"events", events}};
  if (webhook_url) app["webhook_url"] = *webhook_url;
  Json answer = Json::object();
  // app_metadata appears only when a bot id is given. The default supplies one, so only an
  // explicit nullopt leaves it out.
  if (metadata_bot_id) answer["app_metadata"] = Json{{"bot_id", *metadata_bot_id}};
  answer["github"] = Json{{"app", app}, {"installations", Json(std::move(installations))}};
  return Answer::json_of(200, answer);
}

Json connection_json(const std::string& id, const std::string& slug, const std::string& kind,
                     std::optional<std::string> provider_id) {
  Json credential = Json::object();
  credential["kind"] = kind;
  if (provider_id) credential["oauth_provider_id"] = *provider_id;
  Json connection = Json::object();
  connection["id"] = id;
  connection["slug"] = slug;
  // Both timestamps are fixed strings, the same for every connection built here.
  connection["created_at"] = "2025-01-02T03:04:05Z";
  connection["updated_at"] = "2025-01-03T03:04:05Z";
  connection["credential"] = std::move(credential);
  return connection;
}

Json connection_with_credential(const std::string& id, const std::string& slug, const std::string& credential_id) {
  Json connection = connection_json(id, slug, "oauth2");
  // The id goes inside the nested credential object, next to kind "oauth2".
  connection["credential"]["credential_id"] = credential_id;
  return connection;
}

Answer credential_answer(const std::string& id, std::optional<std::string> oauth2_status) {
  Json credential = Json::object();
  credential["id"] = id;
  credential["kind"] = "oauth2";
  credential["oauth2"] = Json::object();
  // oauth2 is always an object and is left empty when no status is given.
  if (oauth2_status) credential["oauth2"]["status"] = *oauth2_status;
  return Answer::json_of(200, credential);
}

Answer sealwick_page(std::vector<Json> items, std::optional<std::string> next_cursor) {
  Json page = Json::object();
  page["items"] = Json(std::move(items));
  // next_cursor is always present and is JSON null when no cursor is given.
  page["next_cursor"] = next_cursor ? Json(*next_cursor) : Json();
  return Answer::json_of(200, page);
}

Answer session_answer(const std::string& id, const std::string& status, std::optional<std::string> verification_url) {
  Json session = Json::object();
  session["id"] = id;
  session["status"] = status;
  // verification_url is written only when given.
  if (verification_url) session["verification_url"] = *verification_url;
  return Answer::json_of(200, session);
}

}  // namespace vyr::test
