/*
 * Builds the JSON report of a build's artifacts and PUTs it to the platform for one managed
 * revision. build_artifacts_report assembles a version-1 object with the assistant id, optional
 * snapshot, secrets, sorted schedule entries, optional Slack trigger channel and reconcile data.
 * send_build_artifacts_report checks the two ids as path segments, makes a client that sends the
 * build token header on every request, and turns any non-2xx answer into a platform API error.
 */
#include "deploy/build_artifacts_report.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "compile/schedules.hpp"
#include "quillmere/api_error.hpp"
#include "quillmere/path_segment.hpp"

namespace vyr::deploy {

namespace {

constexpr std::string_view kBuildTokenHeader = "X-VYR-Build-Token";

// An escaped id still names another resource when it is a dot segment, which URL handling
// removes, or empty.
std::string id_segment(std::string_view what, std::string_view id) {
  if (id.empty() || id == "." || id == "..") {
    throw error_msg(fmt::format("{} '{}' cannot name a request path segment", what, id));
  }
  return quillmere::encode_path_segment(id);
}

http::Client report_client(HttpClientFactory& factory, const std::string& token,
                           const std::vector<http::OriginCredentials>& credentials) {
  try {
    // Starts from the factory's options with a 30-second time-out, then adds the origin
    // credentials and the build token as a default header, so every request of this client carries
    // them.
    http::ClientOptions options = factory.build(std::chrono::seconds(30)).options();
    options.credentials = credentials;
    options.default_headers.push_back({std::string(kBuildTokenHeader), token});
    return http::Client(std::move(options));
  } catch (Error& e) {
    throw std::move(e).context("failed to build artifact-report HTTP client");
  }
}

}  // namespace

// Names are sorted so the array order does not depend on the JSON object's iteration order;
// anything other than an object gives an empty array.
Json schedule_entries(const Json& schedules) {
  std::vector<std::string> names;
  if (schedules.is_object()) {
    for (const auto& [name, payload] : schedules.items()) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  Json entries = Json::array();
  for (const auto& name : names) {
    // Each entry is derived by schedule_run_payload; its optional thread id becomes JSON null when
    // absent.
    compile::CronRunPayload run = compile::schedule_run_payload(name, schedules.at(name));
    entries.push_back(Json{{"name", name},
                           {"thread_id", run.thread_id ? Json(*run.thread_id) : Json(nullptr)},
                           {"payload", std::move(run.body)}});
  }
  return entries;
}

Json build_artifacts_report(const BuildArtifacts& artifacts) {
  Json report = Json::object();
  report["version"] = 1;
  report["assistant_id"] = artifacts.assistant_id;
  // Absent optional fields are written as explicit nulls rather than left out, so the report
  // always has the same keys.
  report["sandbox_recipe_snapshot"] = artifacts.recipe_snapshot ? Json(*artifacts.recipe_snapshot) : Json(nullptr);
  report["bake_only_secrets"] = artifacts.bake_only_secrets;
  report["schedules"] = schedule_entries(artifacts.schedules);
  if (artifacts.slack) {
    report["trigger_channel"] =
        Json{{"provider", "slack"}, {"name", artifacts.slack->name}, {"slack", slack_settings_json(*artifacts.slack)}};
  } else {
    report["trigger_channel"] = nullptr;
  }
  report["reconcile"] = artifacts.reconcile;
  return report;
}

void send_build_artifacts_report(HttpClientFactory& http, const ReportTarget& target, const Json& report) {
  with_context("failed to report build artifacts to Quillmere", [&] {
    // Both ids are checked before any client is made, so an empty, "." or ".." id fails without a
    // request.
    const std::string path = fmt::format("/v2/managed-cindrals/{}/revisions/{}/build-artifacts",
                                         id_segment("deployment id", target.deployment_id),
                                         id_segment("revision id", target.revision_id));
    http::Client client = report_client(http, target.build_token, target.client.credentials);
    quillmere::PlatformAnswer answer;
    try {
      answer = quillmere::send_platform_request(client, http::Method::Put, target.client.host_url + path,
                                                target.client.api_key, target.client.workspace_id, {}, report, false);
    } catch (Error& e) {
      throw std::move(e).context("build artifact report request failed");
    }
    // A non-2xx answer becomes an API error decoded from the body; the body of a 2xx answer must
    // still decode as JSON, though the decoded value is not used.
    if (answer.status < 200 || answer.status > 299) throw quillmere::api_error_from_body(answer.status, answer.body);
    quillmere::decode_json_body(answer.body, path);
  });
}

}  // namespace vyr::deploy
