// Deployment records on the deployment-host API: listing by name or by agent, finding the one
// deployment a command works on, reading and creating deployments, and the facts read out of a
// record (id, managed-agent flag, Runhall URL). Every call goes to the client's host_url with
// the platform client's headers; request failures and non-2xx answers come back as the request
// core's errors, unchanged. A record is handled as a JSON value.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compile/deployment_name.hpp"
#include "quillmere/platform_client.hpp"

namespace vyr::quillmere {

// One deployment object of the deployment-host API.
using DeploymentRecord = Json;

struct AgentTarget {
  std::string agent_id;
  compile::AgentEnvironment environment = compile::AgentEnvironment::Production;
  bool operator==(const AgentTarget&) const = default;
};

struct DeploymentSecret {
  std::string name;
  std::string value;
  bool operator==(const DeploymentSecret&) const = default;
};

// GET "/v2/deployments" with name_contains=name. Returns the answer as it came.
Json list_deployments_by_name(const PlatformClient& client, std::string_view name);
// GET "/v2/deployments" with agent_id and agent_environment, in that order.
Json list_deployments_for_agent(const PlatformClient& client, const AgentTarget& target);

// The first element of the answer's "resources" whose "name" is a text equal to `name`. An
// answer of any other shape finds nothing.
std::optional<DeploymentRecord> find_named_deployment(const Json& list, std::string_view name);
// The first element of "resources" whose "is_preview" is not the boolean true.
std::optional<DeploymentRecord> first_non_preview_deployment(const Json& list);
// The "id" text of find_named_deployment; none without one.
std::optional<std::string> deployment_id_by_name(const Json& list, std::string_view name);

// With a target, the first non-preview deployment of the agent; without, the deployment whose
// name equals `name`. None when there is none; throws the request's Error.
std::optional<DeploymentRecord> find_deployment(const PlatformClient& client, std::string_view name,
                                                const std::optional<AgentTarget>& target);

// GET "/v2/deployments/{id}", the id escaped as a path segment so that it names one deployment.
Json get_deployment(const PlatformClient& client, std::string_view deployment_id);

// DELETE "/v2/deployments/{id}" (the id escaped) with delete_tracing_project "true" or
// "false": true when deleted, false when it was already gone (404).
bool delete_deployment(const PlatformClient& client, std::string_view deployment_id, bool delete_tracing_project);

// POST "/v2/deployments" (120-second time-out) with the body of a deployment built from
// uploaded source: deployment_type "prod" when `production`, else "dev". `target_key` is
// "name" (with the deployment name as a JSON text) or "agent" (with agent_target_json).
// Returns the created deployment.
Json create_source_deployment(const PlatformClient& client, std::string_view target_key, const Json& target_value,
                              bool production, const std::vector<DeploymentSecret>& secrets);
// The same for a deployment of a pushed image.
Json create_image_deployment(const PlatformClient& client, std::string_view target_key, const Json& target_value,
                             std::string_view image_uri, const std::vector<DeploymentSecret>& secrets);

// The create bodies, as the two calls above send them.
Json source_deployment_body(std::string_view target_key, const Json& target_value, bool production,
                            const std::vector<DeploymentSecret>& secrets);
Json image_deployment_body(std::string_view target_key, const Json& target_value, std::string_view image_uri,
                           const std::vector<DeploymentSecret>& secrets);

// {"agent_id": ..., "environment": "development" | "staging" | "production"}.
Json agent_target_json(const AgentTarget& target);
// [{"name": ..., "value": ...}, ...] in list order.
Json secrets_to_json(const std::vector<DeploymentSecret>& secrets);

// The first of "is_managed_cindral", "managed_cindral" that holds a boolean; none otherwise.
std::optional<bool> managed_agent_flag(const Json& object);

// The deployment's Runhall URL: the first http(s) URL among its own URL members, then among
// those of "source_config", "active_revision" and "latest_revision" (with "custom_url" last),
// trimmed and without trailing "/".
std::optional<std::string> deployment_url_of(const DeploymentRecord& deployment);

// For the usage event: the "id" text of find_deployment. None without a name, on any error, or
// without a text id. Never throws.
std::optional<std::string> lookup_deployment_id(const PlatformClient& client, const std::optional<std::string>& name,
                                                const std::optional<AgentTarget>& target);

// The UserInput Error "A deployment named '{name}' exists but is not a Managed Cindral.
// Recreate it with `vyr deploy`."
Error not_managed_deployment_error(std::string_view name);

}  // namespace vyr::quillmere
