// The entry point of vyr: start-up, parse, one command, error line and exit status.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli_output/prompter.hpp"
#include "clock.hpp"
#include "http_client_builder.hpp"
#include "interrupt.hpp"
#include "telemetry/built_in_settings.hpp"
#include "terminal.hpp"
#include "util/environment.hpp"
#include "util/error.hpp"

namespace vyr {

// The services a run reaches outside through; run_cli builds the real ones.
struct RunServices {
  cli_output::Prompter& prompter;
  HttpClientFactory& http;
  Clock& clock;
  std::function<InterruptFlag&()> interrupt_flag = &ctrl_c_flag;
  // The telemetry key and base built into the tool; tests leave the key empty (telemetry off)
  // or point the base at a fake.
  telemetry::BuiltInSettings telemetry = {};
  // Called once the command line is parsed, before anything of the command runs: run_cli
  // starts the termination thread here. Tests leave it empty.
  std::function<void()> before_command = {};
};

// The whole run over the process's arguments and environment; returns the exit status.
int run_cli(int argc, char** argv);

// Everything after the process preparation: builds the tree, parses args (args[0] is the
// command name), runs the one command and turns its result into the printed error line
// and the exit status. Help, version and usage errors are printed here too.
int run_parsed_command(const std::vector<std::string>& args, Terminal& terminal, const Environment& env,
                       std::optional<std::string> build_artifacts_token, RunServices& services);

// Runs one command body and decides the run's outcome: its own on success; cancelled,
// silently, for an error that holds an interruption; otherwise the error's category,
// after printing "error: " and the chain text as one line on stderr.
Outcome run_to_outcome(const std::function<Outcome()>& command, Terminal& terminal);

// Reads VYR_BUILD_ARTIFACTS_TOKEN and removes it from the process environment, so that
// no child inherits it. Only for start-up, while the process has one thread.
std::optional<std::string> take_build_artifacts_token();

// The runtime version, then the short source revision and the build date in parentheses.
std::string version_text(const Environment& env);

}  // namespace vyr
