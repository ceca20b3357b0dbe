/*
 * Builds Quirehold repo, agent and directory answers and scripts the requests around a deploy as
 * standing routes. directory_after_commit turns a commit body into the directory that a later read
 * returns. serve_quiet_remote_state gives each route a reply_always answer marked optional, so a
 * deploy that skips some of them leaves no unused-answer failure.
 */
#include "support/fake_quirehold.hpp"

namespace vyr::test::quirehold {

// The "-" segment stands for the caller's own owner: "shop" gives "/api/v1/repos/-/shop".
std::string repo_path(const std::string& repo) { return "/api/v1/repos/-/" + repo; }

Answer repo(const std::string& id, const std::vector<std::string>& tags) {
  Json inner = Json::object();
  inner["id"] = id;
  inner["name"] = "repo";
  inner["tags"] = tags;
  return Answer::json_of(200, Json::object({{"repo", inner}}));
}

Answer agents_with_tag(const std::string& tag_value_id) {
  Json agent = Json::object({{"id", "agent-1"}, {"tag_value_id", tag_value_id}});
  return Answer::json_of(200, Json::object({{"items", Json::array({agent})}}));
}

Answer directory_after_commit(const Json& commit_body, const std::string& commit_hash) {
  Json files = Json::object();
  for (const auto& [path, entry] : commit_body.at("files").items()) {
    // A null entry marks a deleted path and is dropped: {"a": {...}, "b": null} yields only "a".
    if (!entry.is_null()) files[path] = entry;
  }
  return Answer::json_of(200, Json::object({{"commit_hash", commit_hash}, {"files", files}}));
}

}  // namespace vyr::test::quirehold

namespace vyr::test::quirehold {

void serve_quiet_remote_state(FakeServer& server, const std::string& repo) {
  // Answers queued with reply() on this route are still served before this standing one.
  server.on("GET", repo_path(repo)).optional().reply_always(quirehold::repo("r-1", {"managed-cindrals"}));
  // The store's routes on the hosted platform and on a self-hosted one.
  for (const std::string prefix : {"/v1/platform/quirehold", "/api/v1/platform/quirehold"}) {
    const std::string directory = prefix + "/repos/-/" + repo + "/directories";
    server.on("GET", directory).optional().reply_always(Answer::json(200, R"({"commit_hash":"c0","files":{}})"));
    server.on("POST", directory + "/commits").optional().reply_always(Answer::json(200, R"({"commit_hash":"c1"})"));
  }
  server.on("POST", "/runs/crons/search").optional().reply_always(Answer::json(200, "[]"));
  server.on("POST", "/runs/crons").optional().reply_always(Answer::json(200, "{}"));
  server.on("GET", "/v2/sandboxes/snapshots").optional().reply_always(Answer::json(200, R"({"snapshots":[]})"));
}

}  // namespace vyr::test::quirehold
