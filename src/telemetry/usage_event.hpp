// The one usage event of a run, "command_completed", sent to the telemetry service's capture
// endpoint. Telemetry never prints, never changes the exit status, and waits at most one second.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "clock.hpp"
#include "http_client_builder.hpp"
#include "telemetry/built_in_settings.hpp"
#include "telemetry/telemetry_facts.hpp"
#include "terminal.hpp"
#include "util/command_line.hpp"
#include "util/environment.hpp"
#include "util/error.hpp"
#include "util/http_client.hpp"
#include "util/json.hpp"

namespace vyr::telemetry {

struct TelemetrySender {
  std::string api_key;
  // The service base without trailing "/", then "/i/v0/e/".
  std::string capture_url;
  // One-second requests.
  http::Client client;
};

// Whether VYR_TELEMETRY_DISABLED or DO_NOT_TRACK switches telemetry off.
bool telemetry_opted_out(const Environment& env);

// The sender for this run, or none: opted out, no key (VYR_POSTHOG_API_KEY, else the built-in
// one), a base (VYR_POSTHOG_HOST, else the built-in one) that gives no URL, or no client.
std::optional<TelemetrySender> prepare_telemetry(const Environment& env, HttpClientFactory& http,
                                                 const BuiltInSettings& built_in);

struct FlagsPresent {
  // Canonical names of the chosen subcommands, joined by one blank ("connections create").
  std::string command_path;
  // Long names (or ids, for short-only options) of the options given on the command line,
  // sorted and without duplicates; never values, never positionals.
  std::vector<std::string> flags;
};
FlagsPresent collect_flags_present(const cmdline::ParseResult& parsed);

// Everything the event says, decided before it is written.
struct UsageEvent {
  std::string api_key;
  std::string install_id;
  std::string event_id;
  std::string invocation_id;
  // "YYYY-MM-DDTHH:MM:SS.mmmZ".
  std::string created_at;
  std::string cli_version;
  // "npm", "pypi" or "unknown".
  std::string install_channel;
  // "ci_environment", "interactive_terminal" or "non_interactive_terminal".
  std::string invoker;
  FlagsPresent command;
  Outcome outcome;
  TelemetryFacts facts;
};

// The JSON body, members in the service's order.
Json usage_event_body(const UsageEvent& event);

// Sends the run's event when the command path is not empty and an install identity is known
// ("ci" in CI, else the state directory's install id). Every failure is dropped silently.
void send_usage_event(const TelemetrySender& sender, const cmdline::ParseResult& parsed, Outcome outcome,
                      const TelemetryFacts& facts, const Environment& env, const Terminal& terminal, Clock& clock);

}  // namespace vyr::telemetry
