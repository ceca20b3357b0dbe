/*
 * Resolves two settings that deploy and delete share. The workspace id comes from the flag, else
 * from the environment lookup, and legacy variable names raise an error. The deployment target
 * comes from mapping the command-line environment onto the compile layer's enum and asking that
 * layer for the name and agent.
 */
#include "deploy/deploy_settings.hpp"

#include <fmt/format.h>

#include "util/text.hpp"

namespace vyr::deploy {

std::optional<std::string> resolve_workspace_id(const std::optional<std::string>& given, const DotenvMap& dotenv,
                                                const Environment& env) {
  if (given) {
    std::string_view trimmed = trim_ascii(*given);
    // A flag of only spaces falls through to the variables, as if it were absent.
    if (!trimmed.empty()) return std::string(trimmed);
  }
  if (auto id = lookup_env_value("QUILLMERE_WORKSPACE_ID", dotenv, env)) return id;
  // Legacy names are checked only once the current name is missing, so a set
  // QUILLMERE_WORKSPACE_ID wins even when a legacy one is also set.
  for (std::string_view legacy : {"ORVANE_WORKSPACE_ID", "QUILLMERE_TENANT_ID", "ORVANE_TENANT_ID"}) {
    if (lookup_env_value(legacy, dotenv, env)) {
      throw error_msg(fmt::format("{} is no longer supported; set {}{}", legacy, "QUILLMERE_WORKSPACE_ID",
                                  " or pass --workspace-id instead"));
    }
  }
  return std::nullopt;
}

DeploymentTarget deployment_target(std::string_view base, const std::optional<args::AgentEnvironment>& environment) {
  std::optional<compile::AgentEnvironment> chosen;
  if (environment) {
    switch (*environment) {
      case args::AgentEnvironment::Development: chosen = compile::AgentEnvironment::Development; break;
      case args::AgentEnvironment::Staging: chosen = compile::AgentEnvironment::Staging; break;
      case args::AgentEnvironment::Production: chosen = compile::AgentEnvironment::Production; break;
    }
  }
  auto named = compile::deployment_name_for_environment(base, chosen);
  DeploymentTarget target{named.name, std::nullopt};
  // The agent target is set only when both an agent id and an environment come back; otherwise the
  // target is name-only.
  if (named.agent_id && named.environment) target.agent = quillmere::AgentTarget{*named.agent_id, *named.environment};
  return target;
}

}  // namespace vyr::deploy
