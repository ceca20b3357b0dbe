/*
 * Builds request paths and JSON bodies for the deployment-host API; each answer is a 200 JSON body
 * made from the records given.
 */
#include "support/fake_deployments.hpp"

namespace vyr::test::deployments {

std::string build_artifacts_path(const std::string& deployment_id, const std::string& revision_id) {
  return "/v2/managed-cindrals/" + deployment_id + "/revisions/" + revision_id + "/build-artifacts";
}

std::string logs_path(const std::string& deployment_id) { return "/v1/projects/" + deployment_id + "/deploy_logs"; }

Json deployment(const std::string& id, const std::string& name, const Json& extra) {
  Json record = Json::object();
  record["id"] = id;
  record["name"] = name;
  // Members of extra are set after id and name, so an extra id or name overrides them.
  for (const auto& [key, value] : extra.items()) record[key] = value;
  return record;
}

Answer list(std::vector<Json> resources) {
  Json body = Json::object();
  body["resources"] = Json::array();
  // The records are moved into the body in the order given.
  for (auto& r : resources) body["resources"].push_back(std::move(r));
  return Answer::json_of(200, body);
}

Json log_entry(const std::optional<std::string>& id, const std::optional<Json>& timestamp,
               const std::optional<std::string>& level, const std::string& message) {
  Json entry = Json::object();
  // Each optional member is written only when given, so a test can send entries that lack any of
  // them; message is always present.
  if (id) entry["id"] = *id;
  if (timestamp) entry["timestamp"] = *timestamp;
  if (level) entry["level"] = *level;
  entry["message"] = message;
  return entry;
}

Answer log_page(std::vector<Json> entries) {
  Json body = Json::object();
  body["logs"] = Json::array();
  for (auto& e : entries) body["logs"].push_back(std::move(e));
  body["next_offset"] = nullptr;
  return Answer::json_of(200, body);
}

}  // namespace vyr::test::deployments
