// What the entry point hands to every command: the terminal, the environment
// snapshot and the few run-wide values. Later services (prompter, HTTP client
// factory, clock, telemetry facts) join here as members.
#pragma once

#include <optional>
#include <string>

#include "terminal.hpp"
#include "util/environment.hpp"

namespace vyr {

struct CommandContext {
  Terminal& terminal;
  const Environment& env;
  // VYR_BUILD_ARTIFACTS_TOKEN as it was at start-up (it is no longer in the process
  // environment). Only `vyr prepare` uses it; never print or log it.
  std::optional<std::string> build_artifacts_token;
};

}  // namespace vyr
