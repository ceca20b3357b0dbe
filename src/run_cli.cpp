#include "run_cli.hpp"

#include <csignal>
#include <cstdlib>
#include <exception>
#include <functional>
#include <iostream>
#include <variant>

#include "build_info.hpp"
#include "cli/command_tree.hpp"
#include "cli/dispatch.hpp"
#include "cli/extract.hpp"
#include "cli/help_sections.hpp"
#include "cli/platform_facts.hpp"
#include "cli_output/terminal_prompter.hpp"
#include "command_context.hpp"
#include "installation.hpp"
#include "telemetry/usage_event.hpp"
#include "termination.hpp"
#include "util/command_line.hpp"
#include "util/error.hpp"
#include "util/utf8.hpp"

namespace vyr {

namespace {

constexpr const char kBuildArtifactsTokenVar[] = "VYR_BUILD_ARTIFACTS_TOKEN";

}  // namespace

std::optional<std::string> take_build_artifacts_token() {
  std::optional<std::string> token;
  if (const char* value = std::getenv(kBuildArtifactsTokenVar)) token = value;
  ::unsetenv(kBuildArtifactsTokenVar);
  return token;
}

Outcome run_to_outcome(const std::function<Outcome()>& command, Terminal& terminal) {
  std::optional<Error> failure;
  std::optional<Outcome> outcome;
  try {
    outcome = command();
  } catch (const Error& e) {
    failure = e;
  } catch (const std::exception& e) {
    failure = error_msg(e.what());
  }

  // A run being ended by a signal prints nothing more: park here until the termination
  // thread ends the process.
  wait_while_terminating();

  if (outcome) return *outcome;
  if (is_cancelled(*failure)) return Outcome::cancelled();
  // Messages carry file names, source snippets and tool output: none may drive the terminal.
  terminal.err() << "error: " << escape_control_chars(failure->chain_text(), LineBreaks::Keep) << "\n" << std::flush;
  return Outcome::failure(classify_error_chain(*failure));
}

std::string version_text(const Environment& env) {
  return runtime_version(env) + " (" + build_info::kRevision + " " + build_info::kDate + ")";
}

int run_parsed_command(const std::vector<std::string>& args, Terminal& terminal, const Environment& env,
                       std::optional<std::string> build_artifacts_token, RunServices& services) {
  // The version alone needs no command tree, whose building is most of start-up's own work: the
  // answer is the one the tree's version flag gives.
  if (args.size() == 2 && (args[1] == "--version" || args[1] == "-V" || args[1] == "-v")) {
    terminal.out() << "vyr " << version_text(env) << "\n" << std::flush;
    return 0;
  }
  cmdline::Command tree = cli::build_command_tree(version_text(env));
  cli::attach_help_sections(tree, cli::docs_text(env.get("VYR_INSTALL_CHANNEL")));

  cmdline::Styling styling{terminal.stdout_colour(), terminal.stderr_colour()};
  cmdline::ParseOutcome parsed = cmdline::parse(tree, args, styling);
  if (auto* exit = std::get_if<cmdline::ParseExit>(&parsed)) {
    auto& stream = exit->stream == cmdline::OutputStream::Stdout ? terminal.out() : terminal.err();
    stream << exit->text << std::flush;
    return exit->status;
  }
  const auto& result = std::get<cmdline::ParseResult>(parsed);
  std::optional<args::Cli> cli;
  try {
    cli = cli::extract_cli(result);
  } catch (const Error& e) {
    terminal.err() << cmdline::render_usage_error(tree, result.command_path(), e.chain_text(),
                                                  terminal.stderr_colour())
                   << std::flush;
    return 2;
  }
  if (services.before_command) services.before_command();

  // Usage telemetry: a sender, or none when it is off for the run. It never stops the run.
  std::optional<telemetry::TelemetrySender> sender = telemetry::prepare_telemetry(env, services.http, services.telemetry);
  telemetry::TelemetryFacts facts;
  // The platform facts of the parsed command line (deployment, caller) are gathered here,
  // before dispatch, and only when telemetry is on.
  facts.wanted = sender.has_value();
  cli::gather_platform_facts(*cli, env, services.http, services.clock, facts);

  Environment run_env = env;
  CommandContext ctx{terminal,        run_env,  services.prompter, services.http, services.clock,
                     services.interrupt_flag, facts, std::move(build_artifacts_token)};
  Outcome outcome = run_to_outcome([&] { return cli::dispatch(std::move(*cli), ctx); }, terminal);

  // Prints nothing and never changes the exit status.
  if (sender) telemetry::send_usage_event(*sender, result, outcome, facts, run_env, terminal, services.clock);
  return outcome.exit_status();
}

int run_cli(int argc, char** argv) {
  // 1. The build-artifacts token leaves the process environment before anything else,
  //    while the process still has one thread.
  std::optional<std::string> token = take_build_artifacts_token();

  // 2. The signals that end a run (SIGTERM, SIGHUP, SIGINT, SIGQUIT, ...) are blocked from
  //    here on, and every later thread inherits the block. The "termination" thread that serves
  //    them starts with the command (before_command below): help, version and usage errors
  //    need neither the thread nor its stack, and a signal that comes first waits for it.
  block_termination_signals(std::cerr);

  // A closed pipe reports EPIPE to the writer instead of killing vyr, and a write past the
  // file-size limit (ulimit -f) fails with EFBIG, which the writer reports and cleans up after;
  // children get the default dispositions back from the child-process module.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);

  Environment env = Environment::from_process();
  Terminal terminal = Terminal::for_process(env);
  std::vector<std::string> args(argv, argv + argc);
  cli_output::TerminalPrompter prompter(terminal);
  StandardHttpClientFactory http(env, terminal);
  SystemClock clock;
  RunServices services{prompter, http, clock, &ctrl_c_flag, telemetry::built_in_settings(),
                       [] { start_termination_thread(std::cerr); }};
  int status = run_parsed_command(args, terminal, env, std::move(token), services);
  // A run that ended in the parser never started the thread: a signal that came meanwhile
  // ends it as the thread would have.
  end_if_termination_pending();
  return status;
}

}  // namespace vyr
