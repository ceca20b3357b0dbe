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
  for (int i = first; i < first + count; ++i) list.push_back(snapshot("id-" + std::to_string(i), prefix + std::to_string(i)));
  return list;
}

}  // namespace vyr::test::sandboxes
