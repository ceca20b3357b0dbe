/*
 * Turns each schedule module under schedules/ into a cron payload. The module list is filtered by
 * language, each module's define call is read statically, and the result is validated and reshaped
 * into a payload keyed by the file's stem. schedule_run_payload later splits such a payload into
 * the thread id and the request body sent to the platform. Every validation error throws with the
 * schedule's name, and the first one stops compilation.
 */
#include "compile/schedules.hpp"

#include <fmt/format.h>

#include "compile/build_dir.hpp"
#include "compile/module_source.hpp"
#include "compile/static_config.hpp"
#include "util/error.hpp"
#include "util/file_io.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vyr::compile {

namespace {

// Blank means Unicode white space only: a no-break space is as empty as a space.
bool is_nonblank_string(const Json* value) {
  return value && value->is_string() && !trim_white_space(value->get_ref<const std::string&>()).empty();
}

// Returns null for a missing key, so callers can test for presence and read the value in one step.
const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

}  // namespace

Json compile_schedule_payload(const std::string& name, const Json& config, const std::string& agent_name) {
  if (!config.is_object()) throw error_msg(fmt::format("schedule '{}' must be a configuration object", name));

  const Json* cron = member(config, "cron");
  if (!is_nonblank_string(cron)) {
    throw error_msg(fmt::format("schedule '{}' must declare a non-empty `{}`", name, "cron"));
  }
  // A cron of "0 9 * * 1-5" splits into five fields and passes; the fields themselves are not
  // checked here.
  if (split_white_space(cron->get_ref<const std::string&>()).size() != 5) {
    throw error_msg(fmt::format("schedule '{}' cron must be a standard 5-field expression", name));
  }

  const Json* prompt = member(config, "prompt");
  const Json* input = member(config, "input");
  // Both present or both absent fails; `input` is taken as any JSON value, even null, while
  // `prompt` must be non-blank text.
  if ((prompt != nullptr) == (input != nullptr)) {
    throw error_msg(fmt::format("schedule '{}' must define exactly one of `prompt` or `input`", name));
  }
  if (prompt && !is_nonblank_string(prompt)) {
    throw error_msg(fmt::format("schedule '{}' prompt must be a non-empty string", name));
  }

  Json payload = Json::object();
  payload["graph"] = agent_name;
  payload["schedule"] = *cron;
  if (prompt) {
    // A prompt becomes a one-message user conversation, e.g. "hi" gives
    // {"messages":[{"role":"user","content":"hi"}]}.
    payload["input"] = Json{{"messages", Json::array({Json{{"role", "user"}, {"content", *prompt}}})}};
  } else {
    payload["input"] = *input;
  }
  payload["metadata"] = Json{{"vyr_managed", true}, {"vyr_managed_by", "deploy"}, {"vyr_schedule", name}};

  Json context = Json::object();
  if (const Json* declared = member(config, "context")) {
    if (!declared->is_object()) throw error_msg(fmt::format("schedule '{}' context must be an object", name));
    for (const auto& [key, value] : declared->items()) {
      // User keys are copied as they are; `channel` and the `vyr_` prefix are refused, and
      // `vyr_schedule` is added below.
      if (key == "channel" || key.starts_with("vyr_")) {
        throw error_msg(fmt::format("schedule '{}' context keys `channel` and `vyr_*` are reserved", name));
      }
      context[key] = value;
    }
  }
  Json marker = Json{{"name", name}};
  const Json* deliver_to = member(config, "deliverTo");
  // The camel-case spelling wins when both are given; the value is copied without validation.
  if (!deliver_to) deliver_to = member(config, "deliver_to");
  if (deliver_to) marker["deliver_to"] = *deliver_to;
  context["vyr_schedule"] = std::move(marker);
  payload["context"] = std::move(context);

  if (const Json* timezone = member(config, "timezone")) {
    if (!is_nonblank_string(timezone)) {
      throw error_msg(fmt::format("schedule '{}' timezone must be a non-empty string", name));
    }
    payload["timezone"] = *timezone;
  }

  if (const Json* thread = member(config, "thread")) {
    if (!thread->is_object()) throw error_msg(fmt::format("schedule '{}' thread must be an object", name));
    const Json* mode_value = member(*thread, "mode");
    // A missing or non-string mode counts as ephemeral, so {"thread": {}} behaves like having no
    // thread at all.
    std::string mode = mode_value && mode_value->is_string() ? mode_value->get<std::string>() : "ephemeral";
    if (mode == "ephemeral") {
      payload["on_run_completed"] = "delete";
    } else if (mode == "persistent") {
      const Json* id = member(*thread, "id");
      if (!is_nonblank_string(id)) {
        throw error_msg(fmt::format("schedule '{}' persistent thread requires an id", name));
      }
      payload["thread_id"] = *id;
    } else {
      throw error_msg(fmt::format("schedule '{}' has unsupported thread mode '{}'", name, mode));
    }
  } else {
    payload["on_run_completed"] = "delete";
  }
  return payload;
}

// Keeps only files of the project language: .py for Python, and .ts, .tsx, .mts or .cts otherwise;
// other files in schedules/ are ignored.
std::vector<std::filesystem::path> schedule_modules(const ProjectLayout& layout) {
  bool is_python = layout.language == ProjectLanguage::Python;
  std::vector<std::filesystem::path> modules;
  for (auto& relative : files_directly_in(layout.files, "schedules")) {
    auto ext = relative.extension().string();
    bool ours = is_python ? ext == ".py" : (ext == ".ts" || ext == ".tsx" || ext == ".mts" || ext == ".cts");
    if (ours) modules.push_back(std::move(relative));
  }
  return modules;
}

CompiledSchedules compile_schedules(const ProjectLayout& layout, const std::string& agent_name, const ChildCommand& python) {
  bool is_python = layout.language == ProjectLanguage::Python;
  CompiledSchedules schedules = Json::object();
  for (const auto& relative : schedule_modules(layout)) {
    // The stem is the schedule name, so "schedules/daily.ts" and "schedules/daily.mts" both map to
    // "daily", and the second one throws as a duplicate.
    auto name = relative.stem().string();
    if (!is_valid_utf8(name)) {
      throw error_msg(fmt::format("invalid {} file name {}", "schedule", shown_path(relative)));
    }
    if (schedules.contains(name)) throw error_msg(fmt::format("duplicate schedule name '{}' from schedules/", name));
    auto source = read_module_source(layout, relative);
    auto label = module_label(relative);
    // No key selection is passed, so every option of the define call is read.
    auto config = is_python ? python_static_config(python, source, label, "schedule", "define_schedule", std::nullopt)
                            : ts_static_config(std::move(source), label, "schedule", "defineSchedule", std::nullopt);
    schedules[name] = compile_schedule_payload(name, config, agent_name);
  }
  return schedules;
}

CronRunPayload schedule_run_payload(const std::string& name, const Json& payload) {
  if (!payload.is_object()) throw error_msg(fmt::format("schedule '{}' did not compile to an object", name));
  CronRunPayload result;
  result.body = payload;
  // A payload without a string "graph" falls back to the "agent" assistant; "graph" is removed
  // either way.
  std::string assistant_id = "agent";
  if (auto it = result.body.find("graph"); it != result.body.end()) {
    if (it->is_string()) assistant_id = it->get<std::string>();
    result.body.erase(it);
  }
  // The thread id leaves the body; a non-string value is dropped without becoming the thread.
  if (auto it = result.body.find("thread_id"); it != result.body.end()) {
    if (it->is_string()) result.thread_id = it->get<std::string>();
    result.body.erase(it);
  }
  result.body["assistant_id"] = assistant_id;
  return result;
}

}  // namespace vyr::compile
