// What the entry point hands to every command: the terminal, the environment, the services
// that reach outside (prompts, HTTP, time, Ctrl-C) and the few run-wide values. Tests build
// the same context over buffers, scripted prompts, a fake clock and fake servers.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "cli_output/prompter.hpp"
#include "clock.hpp"
#include "http_client_builder.hpp"
#include "interrupt.hpp"
#include "telemetry/telemetry_facts.hpp"
#include "terminal.hpp"
#include "util/environment.hpp"

namespace vyr {

// What a run remembers of the API key it was given, for the steps that meet it again (every
// restage of `vyr dev`).
struct ApiKeyNotes {
  // Keys pasted at the prompt: found later in the run's environment, they are not the shell's.
  std::set<std::string, std::less<>> pasted{};
  // The lines about the key that are said once per run.
  std::set<std::string, std::less<>> said{};
};

struct CommandContext {
  Terminal& terminal;
  // The environment snapshot of the run. Sign-in adds QUILLMERE_API_KEY to it, so that the
  // children a command starts later (from this environment) inherit the key.
  Environment& env;
  cli_output::Prompter& prompter;
  HttpClientFactory& http;
  Clock& clock;
  // Installs (on first use) and returns the flag that Ctrl-C sets.
  std::function<InterruptFlag&()> interrupt_flag;
  // The platform facts of the run for the usage event; `deploy` adds to them.
  telemetry::TelemetryFacts& telemetry_facts;
  // VYR_BUILD_ARTIFACTS_TOKEN as it was at start-up (it is no longer in the process
  // environment). Only `vyr prepare` uses it; never print or log it.
  std::optional<std::string> build_artifacts_token;
  ApiKeyNotes api_key_notes{};
};

}  // namespace vyr
