/*
 * Decides from environment variables alone whether a run is in continuous integration.
 * ci_system_detected matches known CI markers, and running_in_ci widens that with the general
 * on-values of CI and TF_BUILD.
 */
#include "telemetry/ci_detection.hpp"

#include "env.hpp"
#include "util/text.hpp"

namespace vyr::telemetry {

namespace {

// Set by one CI system or another; any value counts.
constexpr const char* kCiSystemVariables[] = {
    "CI_NAME",        "GITHUB_ACTION",     "GITLAB_CI",
    "NETLIFY",        "TRAVIS",            "CODEBUILD_SRC_DIR",
    "BUILDER_OUTPUT", "GITLAB_DEPLOYMENT", "NOW_GITHUB_DEPLOYMENT",
    "NOW_BUILDER",    "BITBUCKET_DEPLOYMENT", "GERRIT_PROJECT",
    "SYSTEM_TEAMFOUNDATIONCOLLECTIONURI", "BITRISE_IO", "BUDDY_WORKSPACE_ID",
    "BUILDKITE",      "CIRRUS_CI",         "APPVEYOR",
    "CIRCLECI",       "SEMAPHORE",         "DRONE",
    "DSARI",          "TDDIUM",            "STRIDER",
    "TASKCLUSTER_ROOT_URL", "JENKINS_URL", "bamboo.buildKey",
    "GO_PIPELINE_NAME", "HUDSON_URL",      "WERCKER",
    "MAGNUM",         "NEVERCODE",         "RENDER",
    "SAIL_CI",        "SHIPPABLE",
};

// An empty value counts, but a value that is not valid UTF-8 does not.
bool unicode_value(const Environment& env, const char* name) {
  auto value = env.get(name);
  return value && is_valid_utf8(*value);
}

}  // namespace

bool ci_system_detected(const Environment& env) {
  // Only these exact values match here; a value such as "yes" is left to running_in_ci's
  // env_flag_on check.
  if (auto ci = env.get("CI"); ci && (*ci == "true" || *ci == "1" || *ci == "woodpecker")) return true;
  for (const char* name : kCiSystemVariables) {
    if (unicode_value(env, name)) return true;
  }
  // An unset NODE compares unequal, giving false.
  return env.get("NODE") == "//heroku/node/bin/node";
}

bool running_in_ci(const Environment& env) {
  return ci_system_detected(env) || env_flag_on(env.get("CI")) || env_flag_on(env.get("TF_BUILD"));
}

}  // namespace vyr::telemetry
