// Schedules declared under schedules/: validated and turned into the platform's cron run payload.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "child.hpp"
#include "compile/project_layout.hpp"
#include "util/json.hpp"

namespace vyr::compile {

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

// The schedule modules: the files of the project language directly in schedules/, in
// file-list order.
std::vector<std::filesystem::path> schedule_modules(const ProjectLayout& layout);

// The schedules under schedules/ (one module per schedule, not nested, of the project
// language), by name in file-list order. Throws the first extraction or validation error.
CompiledSchedules compile_schedules(const ProjectLayout& layout, const std::string& agent_name,
                                    const ChildCommand& python);

// Splits a compiled payload into the thread to run on and the request body (with
// "assistant_id" in place of "graph"). Throws when the payload is not an object.
CronRunPayload schedule_run_payload(const std::string& name, const Json& payload);

}  // namespace vyr::compile
