// vyr as a user runs it, with one difference: its waits pass 50 times faster (a 3-second poll
// takes 60 ms). For end-to-end tests of commands that wait between polls. VYR_TEST_CLOCK_SPEED
// sets another factor; one below 1 stretches the waits (0.05: a 3-second poll takes a minute).
//
// Usage: vyr_fast_clock ARGS... (as for vyr)
#include <csignal>
#include <iostream>
#include <string>

#include "cli_output/terminal_prompter.hpp"
#include "run_cli.hpp"
#include "support/fake_clock.hpp"
#include "termination.hpp"

int main(int argc, char** argv) {
  std::optional<std::string> token = vyr::take_build_artifacts_token();
  vyr::install_termination_handler(std::cerr);
  std::signal(SIGPIPE, SIG_IGN);
  vyr::Environment env = vyr::Environment::from_process();
  vyr::Terminal terminal = vyr::Terminal::for_process(env);
  std::vector<std::string> args(argv, argv + argc);
  args[0] = "vyr";
  vyr::cli_output::TerminalPrompter prompter(terminal);
  vyr::StandardHttpClientFactory http(env, terminal);
  double speed = 50;
  if (auto text = env.get("VYR_TEST_CLOCK_SPEED")) speed = std::stod(*text);
  vyr::test::ScaledClock clock(speed);
  vyr::RunServices services{prompter, http, clock, &vyr::ctrl_c_flag, vyr::telemetry::built_in_settings()};
  return vyr::run_parsed_command(args, terminal, env, std::move(token), services);
}
