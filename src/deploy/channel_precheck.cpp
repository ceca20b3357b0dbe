/*
 * Looks up the target's deployment from an earlier deploy by name and agent; a missing result, a
 * non-object, or an id that is not a non-empty string all give none.
 */
#include "deploy/channel_precheck.hpp"

#include "quillmere/deployments.hpp"

namespace vyr::deploy {

std::optional<PrecheckDeployment> find_precheck_deployment(const quillmere::PlatformClient& client,
                                                           const DeploymentTarget& target) {
  auto deployment = quillmere::find_deployment(client, target.name, target.agent);
  if (!deployment || !deployment->is_object()) return std::nullopt;
  auto id = deployment->find("id");
  if (id == deployment->end() || !id->is_string() || id->get_ref<const std::string&>().empty()) return std::nullopt;
  return PrecheckDeployment{id->get<std::string>(), quillmere::deployment_url_of(*deployment)};
}

}  // namespace vyr::deploy
