// The build-artifact report: what `vyr prepare` produced for a revision, sent to the platform in
// one request, which then takes care of the schedules, the Slack channel and the sandbox
// snapshot itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deploy/trigger_channels.hpp"
#include "http_client_builder.hpp"
#include "quillmere/platform_client.hpp"
#include "util/json.hpp"

namespace vyr::deploy {

struct BuildArtifacts {
  std::string assistant_id;
  // The recipe snapshot's reference; none without a compiled recipe.
  std::optional<std::string> recipe_snapshot;
  // Variables only the bake needs: the password variable of the recipe's registry.
  std::vector<std::string> bake_only_secrets;
  // The compiled schedules (an object, name to payload).
  Json schedules = Json::object();
  std::optional<ResolvedSlackChannel> slack;
  bool reconcile = true;
};

// One entry per compiled schedule, in name order: {"name", "thread_id" (or null), "payload"}
// with the cron run payload. Throws "schedule '{}' did not compile to an object".
Json schedule_entries(const Json& schedules);

// The report body, members in the platform's order: version 1, assistant_id,
// sandbox_recipe_snapshot, bake_only_secrets, schedules, trigger_channel (null without a Slack
// channel), reconcile. Throws the errors of schedule_entries.
Json build_artifacts_report(const BuildArtifacts& artifacts);

struct ReportTarget {
  const quillmere::PlatformClient& client;
  std::string deployment_id;
  std::string revision_id;
  // The revision's build credential, sent as X-VYR-Build-Token. Checked by the caller to be a
  // valid header value; never shown.
  const std::string& build_token;
};

// PUT "{host}/v2/managed-cindrals/{deployment}/revisions/{revision}/build-artifacts" (ids
// escaped as path segments) on a client of its own (30 seconds, redirects not followed) with
// the platform's headers and the build token. Throws Error with the context "failed to report
// build artifacts to Quillmere": the client could not be built, an id cannot name a path
// segment, the request failed ("build artifact report request failed"), an ApiError for a
// non-2xx answer, or a 2xx body that is not JSON.
void send_build_artifacts_report(HttpClientFactory& http, const ReportTarget& target, const Json& report);

}  // namespace vyr::deploy
