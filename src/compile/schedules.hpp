// Schedules declared under schedules/: validated and turned into the platform's cron run payload.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vyr::compile {

using Json = nlohmann::ordered_json;

// Compiled schedules by name, in the order of the project's file list.
using CompiledSchedules = Json;  // a JSON object: name -> payload

// What a cron request sends: the thread to run on, if any, and the body.
struct CronRunPayload {
  std::optional<std::string> thread_id;
  Json body;
};

// Validates one schedule's static configuration and builds its payload ("graph", "schedule",
// "input", "metadata", "context", then "timezone", "thread_id" or "on_run_completed").
// Throws with the schedule's message on the first invalid field.
Json compile_schedule_payload(const std::string& name, const Json& config, const std::string& agent_name);

// Splits a compiled payload into the thread to run on and the request body (with
// "assistant_id" in place of "graph"). Throws when the payload is not an object.
CronRunPayload schedule_run_payload(const std::string& name, const Json& payload);

}  // namespace vyr::compile
