/*
 * Builds snapshot objects and pages for the sandbox service and scripts one successful image bake.
 * Each bake step is queued once and is not optional, so a bake that stops early leaves unused
 * answers that the fake server reports.
 */
#include "support/fake_sandboxes.hpp"

namespace vyr::test::sandboxes {

Json snapshot(const std::string& id, const std::optional<std::string>& name, const std::optional<std::string>& status) {
  Json s = Json::object();
  s["id"] = id;
  if (name) s["name"] = *name;
  if (status) s["status"] = *status;
  return s;
}

Answer snapshot_answer(const std::string& id, const std::optional<std::string>& status) {
  // The name comes from the id: "b1" becomes "snap-b1".
  return Answer::json_of(200, snapshot(id, "snap-" + id, status));
}

Answer snapshot_page(std::vector<Json> snapshots) {
  Json body = Json::object();
  body["snapshots"] = Json::array();
  for (auto& s : snapshots) body["snapshots"].push_back(std::move(s));
  return Answer::json_of(200, body);
}

std::vector<Json> numbered_snapshots(const std::string& prefix, int first, int count) {
  std::vector<Json> list;
  // With prefix "p-", first 3 and count 2 the ids are "id-3" and "id-4", named "p-3" and "p-4",
  // with no status.
  for (int i = first; i < first + count; ++i) list.push_back(snapshot("id-" + std::to_string(i), prefix + std::to_string(i)));
  return list;
}

void serve_image_bake(FakeServer& server, const std::string& builder) {
  server.on("GET", kBoxesPath).reply_always(Answer::json(200, R"({"sandboxes":[]})"));
  server.on("POST", kSnapshotsPath).reply(Answer::json(200, R"({"id":"b1","status":"pending"})"));
  server.on("GET", std::string(kSnapshotsPath) + "/b1").reply(Answer::json(200, R"({"id":"b1","status":"ready"})"));
  // Two queued answers: the builder is removed once before it is created and once after its
  // snapshot is taken.
  server.on("DELETE", std::string(kBoxesPath) + "/" + builder).reply(Answer::empty(204)).reply(Answer::empty(204));
  // The data plane URL points back at this server, so the setup script's execute call lands on
  // "/dp/execute" below.
  server.on("POST", kBoxesPath)
      .reply(Answer::json_of(200, Json{{"name", builder}, {"dataplane_url", server.base_url() + "/dp"}}));
  server.on("POST", "/dp/execute").reply(Answer::json(200, R"({"exit_code":0})"));
  server.on("POST", std::string(kBoxesPath) + "/" + builder + "/snapshot").reply(Answer::json(200, R"({"id":"s1"})"));
  server.on("GET", std::string(kSnapshotsPath) + "/s1")
      .reply(Answer::json(200, R"({"id":"s1","status":"ready","tags":["latest"]})"));
}

}  // namespace vyr::test::sandboxes
