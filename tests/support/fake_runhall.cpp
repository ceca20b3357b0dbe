#include "support/fake_runhall.hpp"

namespace vyr::test::runhall {

std::string cron_path(const std::string& cron_id) { return "/runs/crons/" + cron_id; }

Json cron(const std::string& id, const Json& metadata) {
  Json c = Json::object();
  c["cron_id"] = id;
  c["schedule"] = "0 * * * *";
  c["metadata"] = metadata;
  return c;
}

std::vector<Json> deploy_crons(const std::string& prefix, int count) {
  std::vector<Json> crons;
  for (int i = 0; i < count; ++i) {
    crons.push_back(cron(prefix + std::to_string(i), Json::object({{"vyr_managed", true}, {"vyr_managed_by", "deploy"}})));
  }
  return crons;
}

}  // namespace vyr::test::runhall
