/*
 * Holds the fixed list of reserved variable names and filters variable maps against it.
 * is_reserved_env_name is the single membership test, and forwardable_env_vars applies it together
 * with a non-empty check. The lookup is linear over the list, and the comparison is exact and
 * case-sensitive.
 */
#include "deploy/reserved_env.hpp"

#include <algorithm>

namespace vyr::deploy {

// The size in the type must match the initializer count: adding a name means raising 56, and more
// initializers than the size fails to compile.
const std::array<std::string_view, 56> reserved_env_names = {
    "VYR_BUILD_ARTIFACTS_TOKEN",
    "ORVANE_TRACING_V2",
    "QUILLMERE_TRACING_V2",
    "ORVANE_ENDPOINT",
    "ORVANE_PROJECT",
    "QUILLMERE_PROJECT",
    "QUILLMERE_TESSARINE_GIT_REPO",
    "TESSARINE_GIT_REPO_PATH",
    "ORVANE_API_KEY",
    "ORVANE_WORKSPACE_ID",
    "TESSARINE_HOST_API_KEY",
    "QUILLMERE_CONTROL_PLANE_API_KEY",
    "POSTGRES_URI",
    "POSTGRES_PASSWORD",
    "DATABASE_URI",
    "QUILLMERE_TESSARINE_GIT_REF",
    "QUILLMERE_TESSARINE_GIT_REF_SHA",
    "TESSARINE_AUTH_TYPE",
    "QUILLMERE_AUTH_ENDPOINT",
    "QUILLMERE_TENANT_ID",
    "QUILLMERE_AUTH_VERIFY_TENANT_ID",
    "QUILLMERE_HOST_PROJECT_ID",
    "QUILLMERE_HOST_PROJECT_NAME",
    "QUILLMERE_HOST_REVISION_ID",
    "LOG_JSON",
    "LOG_DICT_TRACEBACKS",
    "REDIS_URI",
    "ORVANE_CALLBACKS_BACKGROUND",
    "DD_TRACE_PSYCOPG_ENABLED",
    "DD_TRACE_REDIS_ENABLED",
    "QUILLMERE_DEPLOYMENT_NAME",
    "QUILLMERE_API_KEY",
    "QUILLMERE_ENDPOINT",
    "POSTGRES_URI_CUSTOM",
    "REDIS_URI_CUSTOM",
    "PATH",
    "PORT",
    "MOUNT_PREFIX",
    "QRD_ENV",
    "QRD_DD_API_KEY",
    "QRD_DD_ENDPOINT",
    "QRD_DEPLOYMENT_TYPE",
    "VYR_HANDOFF_SECRET",
    "VYR_DEPLOYMENT_NAME",
    "VYR_SANDBOX_RECIPE_SNAPSHOT",
    "VYR_SANDBOX_API_ENDPOINT",
    "VYR_SEALWICK_URL",
    "VYR_SEALWICK_API_KEY",
    "VYR_SEALWICK_TENANT_ID",
    "VYR_SEALWICK_OAUTH_CALLBACK_URL",
    "VYR_GITHUB_APP_OWNER",
    "VYR_LINEAR_CLIENT_ID",
    "VYR_LINEAR_CLIENT_SECRET",
    "VYR_LINEAR_WEBHOOK_SECRET",
    "VYR_LINEAR_WORKSPACE",
    "VYR_GITHUB_WEBHOOK_ELSEWHERE",
};

bool is_reserved_env_name(std::string_view name) {
  // A plain linear scan with exact comparison, so "path" in lower case is not reserved.
  return std::find(reserved_env_names.begin(), reserved_env_names.end(), name) != reserved_env_names.end();
}

// The output follows the map's name order. For example, {"A":"", "PORT":"80", "X":"1"} gives only
// ("X","1"): A is dropped as empty and PORT as reserved.
std::vector<std::pair<std::string, std::string>> forwardable_env_vars(const std::map<std::string, std::string>& vars) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, value] : vars) {
    // The empty test comes first: an empty value is never forwarded, whatever its name.
    if (value.empty() || is_reserved_env_name(name)) continue;
    out.emplace_back(name, value);
  }
  return out;
}

}  // namespace vyr::deploy
