// The platform facts of the usage event, learned from the parsed command line before the
// command runs: the platform host, the deployment's name and id, and the caller's ids.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "args/args.hpp"
#include "clock.hpp"
#include "http_client_builder.hpp"
#include "telemetry/telemetry_facts.hpp"
#include "util/environment.hpp"

namespace vyr::cli {

// What the command line says about the platform a command talks to.
struct PlatformFactsInputs {
  std::filesystem::path path = ".";
  std::optional<std::string> host_url = std::nullopt;
  std::optional<std::string> workspace_id = std::nullopt;
  // deploy, delete and logs name a deployment (--name, else the project's agent).
  bool names_deployment = false;
  std::optional<std::string> name = std::nullopt;
  std::optional<args::AgentEnvironment> agent_environment = std::nullopt;
  // prepare is told its deployment's id.
  std::optional<std::string> deployment_id = std::nullopt;
  // dev and chat read ".env.local" when there is no ".env".
  bool local_env_fallback = false;
};

PlatformFactsInputs platform_facts_inputs(const args::Cli& cli);

// "scheme://host[:port]" of an http or https URL (no path, query or credentials); else none.
std::optional<std::string> host_origin(std::string_view api_base);

// Fills `facts` when they are wanted: the host origin and the deployment name at once; then,
// with an API key found without asking (QUILLMERE_API_KEY or a cached session key), the
// caller's ids and, unless the command named it, the deployment id, the two requests running
// side by side with one-second time-outs. Never prompts, never fails, prints nothing.
void gather_platform_facts(const args::Cli& cli, const Environment& env, HttpClientFactory& http, Clock& clock,
                           telemetry::TelemetryFacts& facts);

}  // namespace vyr::cli
