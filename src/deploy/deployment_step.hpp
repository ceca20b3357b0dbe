// Finding or creating the deployment on the deployment-host API, the image update of an existing
// image deployment, and the facts read from a deployment object afterwards (tenant, dashboard,
// public API URL).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deploy/deploy_secrets.hpp"
#include "quillmere/deployments.hpp"
#include "terminal.hpp"

namespace vyr::deploy {

// What names the deployment: its name, and in agent mode the agent and environment.
struct DeploymentTarget {
  std::string name;
  std::optional<quillmere::AgentTarget> agent;
};

struct DeploymentStep {
  const Terminal& terminal;
  const quillmere::PlatformClient& client;
  const DeploymentTarget& target;
  // --deployment-type prod.
  bool production = false;
};

// Whether the chain holds the HTTP client's time-out, or a cause whose text says "operation timed out".
bool is_timeout_error(const Error& error);

// The source path: the deployment named like the target (or the agent's first non-preview one),
// else a new source deployment. A create by name that timed out is looked up once more, since
// the platform may have created it anyway. Returns the deployment id. `create` stands in for
// the create request in tests; by default it is create_source_deployment.
std::string find_or_create_source_deployment(const DeploymentStep& step, const std::vector<DeploySecret>& secrets,
                                             std::function<Json()> create = {});

struct ImageDeployment {
  std::string id;
  // The deployment was created here (and carries the image already).
  bool created = false;
  // The create answer; null for one that existed.
  Json created_object;
};

// The image path, after the image is pinned: the existing deployment (whose source must be
// "external_docker"), else a new image deployment of `image`.
ImageDeployment find_or_create_image_deployment(const DeploymentStep& step, std::string_view image,
                                                const std::vector<DeploySecret>& secrets);

// PATCH of an existing image deployment to the pinned image; returns the answer.
Json update_deployment_image(const DeploymentStep& step, std::string_view deployment_id, std::string_view image,
                             const std::vector<DeploySecret>& secrets);

// Throws Error when an existing deployment was not built from an image: its source cannot change.
void check_image_source_type(std::string_view deployment_name, const Json& deployment);

// The managed-agent flag of the deployment's metadata (or, when the metadata has none, of the
// object itself); none when neither holds one.
std::optional<bool> managed_flag_of(const Json& deployment);
// That flag is present and true.
bool is_managed_deployment(const Json& deployment);

// The trimmed, non-empty "tenant_id".
std::optional<std::string> tenant_id_of(const Json& deployment);

// "{web app}/o/{tenant}/host/deployments/{id}"; none without a tenant id.
std::optional<std::string> dashboard_url(const Json& deployment, std::string_view deployment_id,
                                         std::string_view host_url);

// The deployment's Runhall URL for VYR_PUBLIC_API_URL: trimmed, without trailing "/"; none
// without one, when it does not read as an http(s) URL, or when its host is a loopback one,
// which no one else could reach.
std::optional<std::string> public_api_url_of(const Json& deployment);

}  // namespace vyr::deploy
