/*
 * Builds and sends one anonymous usage event per command. prepare_telemetry runs first: it yields
 * a sender holding the key, the capture URL and a short-time-out client, or none when telemetry is
 * off. send_usage_event then gathers the command path and flags, the install identity, the invoker
 * kind and the run's facts. usage_event_body shapes these into the capture JSON, and any failure
 * along the way is swallowed.
 */
#include "telemetry/usage_event.hpp"

#include <algorithm>

#include "env.hpp"
#include "installation.hpp"
#include "state_dir.hpp"
#include "telemetry/ci_detection.hpp"
#include "util/text.hpp"
#include "util/url.hpp"
#include "util/utc_time.hpp"
#include "util/uuid.hpp"

namespace vyr::telemetry {

namespace {

// The whole send waits at most this long, so telemetry cannot hold up the end of a run.
constexpr std::chrono::seconds kSendTimeout{1};
constexpr const char* kEventName = "command_completed";
constexpr const char* kSchemaVersion = "2026-08-20";

// The operating system this build is for.
#if defined(__APPLE__)
constexpr const char* kOs = "macos";
#elif defined(__linux__)
constexpr const char* kOs = "linux";
#else
constexpr const char* kOs = "unknown";
#endif

std::string install_channel(const Environment& env) {
  auto value = env_var_trimmed(env, "VYR_INSTALL_CHANNEL");
  // Only the two known channels pass; any other value, or none, reports "unknown".
  if (value == "npm" || value == "pypi") return *value;
  return "unknown";
}

// None becomes JSON null, so each fact property is present in every event.
Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(); }

std::uint64_t epoch_millis(std::chrono::system_clock::time_point time) {
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  // A clock set before the epoch gives 0 rather than wrapping to a huge unsigned value.
  return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

}  // namespace

bool telemetry_opted_out(const Environment& env) {
  for (const char* name : {"VYR_TELEMETRY_DISABLED", "DO_NOT_TRACK"}) {
    auto value = env.get(name);
    // Values that are not valid UTF-8 are ignored instead of opting out.
    if (value && is_valid_utf8(*value) && env_flag_on(value)) return true;
  }
  return false;
}

std::optional<TelemetrySender> prepare_telemetry(const Environment& env, HttpClientFactory& http,
                                                 const BuiltInSettings& built_in) {
  if (telemetry_opted_out(env)) return std::nullopt;
  // The run-time key overrides the built-in one; an empty result, after trimming, turns telemetry
  // off.
  std::string key = env_var_trimmed(env, "VYR_POSTHOG_API_KEY").value_or(std::string(trim_ascii(built_in.project_key)));
  if (key.empty()) return std::nullopt;
  const std::string host = env_var_trimmed(env, "VYR_POSTHOG_HOST").value_or(built_in.host);
  std::string_view base = trim_ascii(host);
  while (base.ends_with('/')) base.remove_suffix(1);
  std::string capture_url = std::string(base) + "/i/v0/e/";
  // A base that does not make a web URL turns telemetry off rather than failing the run.
  if (!is_web_url(capture_url)) return std::nullopt;
  try {
    return TelemetrySender{std::move(key), std::move(capture_url), http.build(kSendTimeout)};
  } catch (const Error&) {
    return std::nullopt;
  }
}

FlagsPresent collect_flags_present(const cmdline::ParseResult& parsed) {
  FlagsPresent out;
  std::vector<std::string> path;
  for (std::size_t level = 0; level < parsed.levels.size(); ++level) {
    const cmdline::MatchedLevel& matched = parsed.levels[level];
    // Level 0 is the root command, so its name is left out: levels root, "deploy", "logs" give
    // "deploy logs".
    if (level > 0) path.push_back(matched.name);
    for (const cmdline::MatchedArg& arg : matched.args) {
      // Only flags typed on the command line count; values from defaults or other sources, and
      // positionals, are not reported.
      if (arg.source != cmdline::ValueSource::CommandLine || arg.positional) continue;
      if (!arg.long_name.empty()) {
        out.flags.push_back(arg.long_name);
      } else if (arg.short_name) {
        // A flag with only a short name is reported by its id.
        out.flags.push_back(arg.id);
      }
    }
  }
  // Sorting then removing duplicates reports a repeated flag once, independent of typing order.
  std::sort(out.flags.begin(), out.flags.end());
  out.flags.erase(std::unique(out.flags.begin(), out.flags.end()), out.flags.end());
  out.command_path = join(path, " ");
  return out;
}

Json usage_event_body(const UsageEvent& e) {
  Json properties = Json::object();
  properties["$process_person_profile"] = false;
  properties["$geoip_disable"] = true;
  properties["event_id"] = e.event_id;
  properties["install_id"] = e.install_id;
  properties["invocation_id"] = e.invocation_id;
  properties["event_type"] = kEventName;
  properties["schema_version"] = kSchemaVersion;
  properties["created_at"] = e.created_at;
  properties["cli_version"] = e.cli_version;
  properties["os"] = kOs;
  properties["install_channel"] = e.install_channel;
  properties["invoker_detection_method"] = e.invoker;
  properties["command_path"] = e.command.command_path;
  properties["flags_present"] = e.command.flags;
  properties["outcome"] = std::string(e.outcome.telemetry_name());
  if (auto category = e.outcome.category()) {
    // Any outcome with a category carries the fixed code "unclassified" beside the category name.
    properties["error_code"] = "unclassified";
    properties["error_category"] = std::string(telemetry_name(*category));
  }
  properties["user_id"] = optional_text(e.facts.user_id);
  properties["org_id"] = optional_text(e.facts.org_id);
  properties["workspace_id"] = optional_text(e.facts.workspace_id);
  properties["quillmere_host_url"] = optional_text(e.facts.quillmere_host_url);
  properties["deployment_id"] = optional_text(e.facts.deployment_id);
  properties["deployment_name"] = optional_text(e.facts.deployment_name);

  Json body = Json::object();
  body["api_key"] = e.api_key;
  body["event"] = kEventName;
  // The install identity is the distinct id, so every CI run shares the id "ci".
  body["distinct_id"] = e.install_id;
  body["timestamp"] = e.created_at;
  body["properties"] = std::move(properties);
  return body;
}

void send_usage_event(const TelemetrySender& sender, const cmdline::ParseResult& parsed, Outcome outcome,
                      const TelemetryFacts& facts, const Environment& env, const Terminal& terminal, Clock& clock) {
  try {
    UsageEvent event;
    event.command = collect_flags_present(parsed);
    // A bare root command, with no subcommand, sends nothing.
    if (event.command.command_path.empty()) return;
    const auto dir = state_dir(env);
    const bool in_ci = running_in_ci(env);
    // The opt-out is checked again against the environment passed here.
    if (telemetry_opted_out(env)) return;
    if (in_ci) {
      event.install_id = "ci";
    } else {
      // Outside CI, a run with no state directory has no identity and sends nothing.
      if (!dir) return;
      event.install_id = ensure_install_id(*dir);
    }
    event.api_key = sender.api_key;
    event.install_channel = install_channel(env);
    // CI takes precedence; interactive needs both stdin and stderr to be terminals.
    event.invoker = in_ci                                                   ? "ci_environment"
                    : terminal.stdin_is_tty() && terminal.stderr_is_tty() ? "interactive_terminal"
                                                                            : "non_interactive_terminal";
    event.invocation_id = Uuid::random_v4().to_string();
    event.cli_version = runtime_version(env);
    event.event_id = Uuid::random_v4().to_string();
    event.created_at = format_epoch_millis(epoch_millis(clock.now()));
    event.outcome = outcome;
    event.facts = facts;

    http::Request request;
    request.method = http::Method::Post;
    request.url = sender.capture_url;
    request.headers.push_back({"Content-Type", "application/json"});
    // The send's result is not inspected, and its errors are caught below.
    request.body = usage_event_body(event).dump();
    // A rejected event, like a failed one, is only not recorded.
    sender.client.send(request);
  } catch (const Error&) {
  } catch (const std::exception&) {
  }
}

}  // namespace vyr::telemetry
