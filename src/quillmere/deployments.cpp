/*
 * Wraps the /v2/deployments endpoints and reads facts out of their JSON answers. The listing calls
 * return the raw answer. find_deployment pairs a listing with a matcher: the first non-preview
 * entry with an agent target, otherwise an exact name match. The create calls build their bodies
 * with the *_body functions and secrets_to_json and use a longer time-out. The record readers
 * check each value's JSON type before use and return none on unexpected shapes instead of
 * throwing.
 */
#include "quillmere/deployments.hpp"

#include <array>
#include <chrono>

#include "quillmere/path_segment.hpp"
#include "util/text.hpp"

namespace vyr::quillmere {

namespace {

constexpr std::string_view kDeploymentsPath = "/v2/deployments";
constexpr std::chrono::seconds kCreateTimeout{120};

// Gives none unless the answer is an object whose "resources" is an array, so a listing of any
// other shape matches nothing downstream.
const Json* resources_of(const Json& list) {
  if (!list.is_object()) return nullptr;
  auto it = list.find("resources");
  if (it == list.end() || !it->is_array()) return nullptr;
  return &*it;
}

// A member that is an http(s) URL once trimmed and stripped of trailing "/".
std::optional<std::string> url_member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  std::string_view text = trim_ascii(it->get_ref<const std::string&>());
  while (text.ends_with('/')) text.remove_suffix(1);
  if (!text.starts_with("http://") && !text.starts_with("https://")) return std::nullopt;
  return std::string(text);
}

// The order matters: an earlier key wins when several hold URLs, and "url" is tried last at each
// level.
constexpr std::array<std::string_view, 6> kUrlKeys = {"deployment_url", "api_url", "runtime_url",
                                                      "host_url",       "app_url", "url"};

}  // namespace

Json list_deployments_by_name(const PlatformClient& client, std::string_view name) {
  // This is only a filter; the exact name match is made afterwards by find_named_deployment.
  return platform_request(client, client.host_url, http::Method::Get, kDeploymentsPath,
                          {{"name_contains", std::string(name)}});
}

Json list_deployments_for_agent(const PlatformClient& client, const AgentTarget& target) {
  return platform_request(
      client, client.host_url, http::Method::Get, kDeploymentsPath,
      {{"agent_id", target.agent_id}, {"agent_environment", std::string(compile::environment_name(target.environment))}});
}

std::optional<DeploymentRecord> find_named_deployment(const Json& list, std::string_view name) {
  const Json* resources = resources_of(list);
  if (!resources) return std::nullopt;
  for (const Json& item : *resources) {
    // Elements that are not objects are skipped instead of failing the search.
    if (!item.is_object()) continue;
    auto it = item.find("name");
    // The comparison is exact, byte for byte, so a name that differs only in case does not match.
    if (it != item.end() && it->is_string() && it->get_ref<const std::string&>() == name) return item;
  }
  return std::nullopt;
}

std::optional<DeploymentRecord> first_non_preview_deployment(const Json& list) {
  const Json* resources = resources_of(list);
  if (!resources) return std::nullopt;
  for (const Json& item : *resources) {
    if (!item.is_object()) continue;
    auto it = item.find("is_preview");
    // Only the boolean true skips an entry; a missing "is_preview" or the text "true" counts as
    // non-preview.
    if (it != item.end() && it->is_boolean() && it->get<bool>()) continue;
    return item;
  }
  return std::nullopt;
}

std::optional<std::string> deployment_id_by_name(const Json& list, std::string_view name) {
  auto found = find_named_deployment(list, name);
  if (!found) return std::nullopt;
  auto it = found->find("id");
  if (it == found->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<DeploymentRecord> find_deployment(const PlatformClient& client, std::string_view name,
                                                const std::optional<AgentTarget>& target) {
  // With a target, `name` is not used at all.
  if (target) return first_non_preview_deployment(list_deployments_for_agent(client, *target));
  return find_named_deployment(list_deployments_by_name(client, name), name);
}

Json get_deployment(const PlatformClient& client, std::string_view deployment_id) {
  return platform_request(client, client.host_url, http::Method::Get,
                          std::string(kDeploymentsPath) + "/" + encode_path_segment(deployment_id));
}

bool delete_deployment(const PlatformClient& client, std::string_view deployment_id, bool delete_tracing_project) {
  // A lookup with no value gives false; any value, whatever its content, gives true.
  return platform_lookup(client, client.host_url, http::Method::Delete,
                         std::string(kDeploymentsPath) + "/" + encode_path_segment(deployment_id),
                         {{"delete_tracing_project", delete_tracing_project ? "true" : "false"}})
      .has_value();
}

// target_key is written after the fixed members and before "secrets". A target_key of "source"
// would therefore replace that member, while one of "secrets" would itself be replaced.
Json source_deployment_body(std::string_view target_key, const Json& target_value, bool production,
                            const std::vector<DeploymentSecret>& secrets) {
  Json body = Json::object();
  body["source"] = "internal_source";
  body["source_config"] = Json::object({{"deployment_type", production ? "prod" : "dev"}});
  body["source_revision_config"] = Json::object();
  body["managed_cindral"] = true;
  body[std::string(target_key)] = target_value;
  body["secrets"] = secrets_to_json(secrets);
  return body;
}

Json image_deployment_body(std::string_view target_key, const Json& target_value, std::string_view image_uri,
                           const std::vector<DeploymentSecret>& secrets) {
  Json body = Json::object();
  body["source"] = "external_docker";
  body["source_config"] = Json::object({{"resource_spec", Json::object()}});
  // image_uri is sent as given, without any check of its form.
  body["source_revision_config"] = Json::object({{"image_uri", std::string(image_uri)}});
  body["managed_cindral"] = true;
  body[std::string(target_key)] = target_value;
  body["secrets"] = secrets_to_json(secrets);
  return body;
}

Json create_source_deployment(const PlatformClient& client, std::string_view target_key, const Json& target_value,
                              bool production, const std::vector<DeploymentSecret>& secrets) {
  return platform_request_with_timeout(client, client.host_url, http::Method::Post, kDeploymentsPath,
                                       source_deployment_body(target_key, target_value, production, secrets),
                                       kCreateTimeout);
}

Json create_image_deployment(const PlatformClient& client, std::string_view target_key, const Json& target_value,
                             std::string_view image_uri, const std::vector<DeploymentSecret>& secrets) {
  return platform_request_with_timeout(client, client.host_url, http::Method::Post, kDeploymentsPath,
                                       image_deployment_body(target_key, target_value, image_uri, secrets),
                                       kCreateTimeout);
}

Json agent_target_json(const AgentTarget& target) {
  Json json = Json::object();
  json["agent_id"] = target.agent_id;
  json["environment"] = std::string(compile::environment_name(target.environment));
  return json;
}

Json secrets_to_json(const std::vector<DeploymentSecret>& secrets) {
  Json list = Json::array();
  for (const auto& secret : secrets) {
    Json item = Json::object();
    item["name"] = secret.name;
    item["value"] = secret.value;
    list.push_back(std::move(item));
  }
  return list;
}

std::optional<bool> managed_agent_flag(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  // The keys are tried in order, so "is_managed_cindral" wins when both are booleans; a
  // non-boolean value there falls through to "managed_cindral".
  for (const char* key : {"is_managed_cindral", "managed_cindral"}) {
    auto it = object.find(key);
    if (it != object.end() && it->is_boolean()) return it->get<bool>();
  }
  return std::nullopt;
}

std::optional<std::string> deployment_url_of(const DeploymentRecord& deployment) {
  if (!deployment.is_object()) return std::nullopt;
  // Top-level keys are tried before any nested object, so a top-level "url" beats a nested
  // "deployment_url".
  for (std::string_view key : kUrlKeys) {
    if (auto url = url_member(deployment, key)) return url;
  }
  // Nested objects are tried in this order, and within each one "custom_url" comes only after all
  // six kUrlKeys; a member that is not an object is skipped.
  for (const char* nested : {"source_config", "active_revision", "latest_revision"}) {
    auto it = deployment.find(nested);
    if (it == deployment.end() || !it->is_object()) continue;
    for (std::string_view key : kUrlKeys) {
      if (auto url = url_member(*it, key)) return url;
    }
    if (auto url = url_member(*it, "custom_url")) return url;
  }
  return std::nullopt;
}

std::optional<std::string> lookup_deployment_id(const PlatformClient& client, const std::optional<std::string>& name,
                                                const std::optional<AgentTarget>& target) {
  if (!name) return std::nullopt;
  // No request is made without a name. std::exception is caught, which is wider than Error, so any
  // failure of the lookup gives none.
  try {
    auto found = find_deployment(client, *name, target);
    if (!found) return std::nullopt;
    auto it = found->find("id");
    if (it == found->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

Error not_managed_deployment_error(std::string_view name) {
  return categorized_error(ErrorCategory::UserInput, "A deployment named '" + std::string(name) +
                                                         "' exists but is not a Managed Cindral. Recreate it with "
                                                         "`vyr deploy`.");
}

}  // namespace vyr::quillmere
