// A stateful stand-in of the platform for tests that create resources and remove them again
// (deploy, delete): deployments with their build and revision, Quirehold repos, sandboxes,
// snapshots and registries, the deployed runtime's crons (the runtime is the server itself)
// and Sealwick's connections and apps, plus quiet answers for identity, workspaces,
// organization and agent look-ups.
//
//   FakeServer server;
//   FakePlatform platform(server);
//   platform.add_repo("shop-2");                       // a neighbour's repo
//   Json before = platform.state();
//   ... deploy, then delete ...
//   EXPECT_EQ(platform.state(), before);
//
// It answers every request that no scripted route of the server answers, so a test scripts a
// failure on top of it: server.on("DELETE", "/v2/deployments/dep-1").reply(Answer::json(500, ...)).
// A request it does not know fails the test as an unscripted one does.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/fake_server.hpp"
#include "util/json.hpp"

namespace vyr::test {

class FakePlatform {
 public:
  explicit FakePlatform(FakeServer& server);
  ~FakePlatform();
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  // A deployment named `name` ({"id", "name", "url": the server} and `extra`); returns its id
  // ("dep-1", "dep-2", ...).
  std::string add_deployment(const std::string& name, const Json& extra = Json::object());
  void add_repo(const std::string& handle, const std::vector<std::string>& tags = {"managed-cindrals"});
  void add_sandbox(const std::string& name, const std::string& status = "running");
  // Returns the snapshot's id. One that is `in_use` answers 409 to a delete.
  std::string add_snapshot(const std::string& name, bool in_use = false);
  void add_registry(const std::string& name);
  // A cron of the deployed runtime with this metadata; returns its id.
  std::string add_cron(const Json& metadata);
  // Returns the connection's id (a UUID).
  std::string add_connection(const std::string& slug);
  // An App owned by `owner_id`; `extra` members (app_metadata, stranded_apps) are added.
  std::string add_app(const std::string& owner_id, const std::string& provider, const std::string& slug,
                      const Json& extra = Json::object());

  // Everything it holds, by kind, for before-and-after comparisons.
  Json state() const;
  std::vector<std::string> deployment_names() const;
  std::vector<std::string> repos() const;
  std::vector<std::string> sandboxes() const;
  std::vector<std::string> snapshot_names() const;
  std::vector<std::string> registries() const;
  std::vector<std::string> connection_slugs() const;
  std::size_t crons() const;

 private:
  std::optional<Answer> answer(const RecordedRequest& request);
  std::optional<Answer> deployments(const RecordedRequest& request, const std::vector<std::string>& parts);
  std::optional<Answer> quirehold(const RecordedRequest& request, const std::vector<std::string>& parts);
  std::optional<Answer> sandboxes(const RecordedRequest& request, const std::vector<std::string>& parts);
  std::optional<Answer> registries(const RecordedRequest& request, const std::vector<std::string>& parts);
  std::optional<Answer> crons(const RecordedRequest& request, const std::vector<std::string>& parts);
  std::optional<Answer> sealwick(const RecordedRequest& request, const std::vector<std::string>& parts);
  std::string next_id(const std::string& kind);
  std::string next_uuid();

  FakeServer& m_server;
  std::string m_base;
  std::map<std::string, int> m_counters;
  int m_uuids = 0;
  std::map<std::string, Json> m_deployments;
  std::map<std::string, Json> m_repos;
  std::map<std::string, Json> m_sandboxes;
  std::map<std::string, Json> m_snapshots;
  std::set<std::string> m_snapshots_in_use;
  std::map<std::string, Json> m_registries;
  std::map<std::string, Json> m_crons;
  std::map<std::string, Json> m_connections;
  std::map<std::string, Json> m_apps;
};

}  // namespace vyr::test
