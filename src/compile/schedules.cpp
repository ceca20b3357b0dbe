#include "compile/schedules.hpp"

#include <fmt/format.h>

#include "util/error.hpp"

namespace vyr::compile {

namespace {

std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

bool is_nonblank_string(const Json* value) {
  return value && value->is_string() && !trim(value->get_ref<const std::string&>()).empty();
}

std::size_t count_fields(std::string_view s) {
  std::size_t n = 0;
  bool in_field = false;
  for (char c : s) {
    bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    if (!space && !in_field) ++n;
    in_field = !space;
  }
  return n;
}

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
  if (count_fields(cron->get_ref<const std::string&>()) != 5) {
    throw error_msg(fmt::format("schedule '{}' cron must be a standard 5-field expression", name));
  }

  const Json* prompt = member(config, "prompt");
  const Json* input = member(config, "input");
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
    payload["input"] = Json{{"messages", Json::array({Json{{"role", "user"}, {"content", *prompt}}})}};
  } else {
    payload["input"] = *input;
  }
  payload["metadata"] = Json{{"vyr_managed", true}, {"vyr_managed_by", "deploy"}, {"vyr_schedule", name}};

  Json context = Json::object();
  if (const Json* declared = member(config, "context")) {
    if (!declared->is_object()) throw error_msg(fmt::format("schedule '{}' context must be an object", name));
    for (const auto& [key, value] : declared->items()) {
      if (key == "channel" || key.starts_with("vyr_")) {
        throw error_msg(fmt::format("schedule '{}' context keys `channel` and `vyr_*` are reserved", name));
      }
      context[key] = value;
    }
  }
  Json marker = Json{{"name", name}};
  const Json* deliver_to = member(config, "deliverTo");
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

CronRunPayload schedule_run_payload(const std::string& name, const Json& payload) {
  if (!payload.is_object()) throw error_msg(fmt::format("schedule '{}' did not compile to an object", name));
  CronRunPayload result;
  result.body = payload;
  std::string assistant_id = "agent";
  if (auto it = result.body.find("graph"); it != result.body.end()) {
    if (it->is_string()) assistant_id = it->get<std::string>();
    result.body.erase(it);
  }
  if (auto it = result.body.find("thread_id"); it != result.body.end()) {
    if (it->is_string()) result.thread_id = it->get<std::string>();
    result.body.erase(it);
  }
  result.body["assistant_id"] = assistant_id;
  return result;
}

}  // namespace vyr::compile
