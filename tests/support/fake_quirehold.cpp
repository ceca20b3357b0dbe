#include "support/fake_quirehold.hpp"

namespace vyr::test::quirehold {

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

}  // namespace vyr::test::quirehold
