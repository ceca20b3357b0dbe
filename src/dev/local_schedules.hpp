// The project's schedules as crons on the local dev server: provisioned once the server answers,
// again after a change to the schedules or a restart of the server. Failures are one warning
// line; they never end `vyr dev`.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "http_client_builder.hpp"
#include "terminal.hpp"
#include "util/json.hpp"

namespace vyr::dev {

struct LocalSchedules {
  using TimePoint = std::chrono::steady_clock::time_point;

  std::string local_url;
  std::filesystem::path dev_build_dir;
  // When the next attempt is due; none when nothing is.
  std::optional<TimePoint> next_attempt;
  // Compiled schedules: a JSON object from name to payload.
  Json schedules = Json::object();
  // Set once the server said it has no cron support; never cleared.
  bool crons_unsupported = false;
};

// How long the probes and the cron requests may take.
struct ScheduleTimings {
  std::chrono::milliseconds probe{5000};
  std::chrono::milliseconds request{30000};
};

// Makes an attempt when one is due and the server answers its health route: checks cron support,
// removes the crons that vyr made on the server, creates one per schedule, and prints the result
// as a success line or a warning. `should_cancel` (Ctrl-C) cuts the request in flight and ends
// the attempt quietly. Throws only when a terminal line cannot be written.
void provision_local_schedules(LocalSchedules& state, LocalSchedules::TimePoint now, HttpClientFactory& http,
                               const Terminal& terminal, const ScheduleTimings& timings = {},
                               const std::function<bool()>& should_cancel = {});

// One JSON request to the local server with the handoff secret and the local user id. Answers
// outside 2xx are ApiErrors; an empty body gives none.
std::optional<Json> local_dev_request(const http::Client& client, const std::string& handoff_secret,
                                      http::Method method, const std::string& base_url, const std::string& path,
                                      const std::optional<Json>& body = std::nullopt,
                                      const std::function<bool()>& should_cancel = {});

}  // namespace vyr::dev
