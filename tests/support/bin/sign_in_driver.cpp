// Finds the API key as a platform command does, for the end-to-end tests of sign-in until a
// command of vyr reaches it: loads PROJECT_DIR/.env, resolves the key for API_BASE (prompting
// on this terminal, with waits run 50 times faster) and prints "key: {key}". Ends as vyr does:
// "error: ..." and status 1 on failure, status 0 and no line on cancellation.
//
// Usage: vyr_sign_in_driver PROJECT_DIR API_BASE
#include <csignal>
#include <filesystem>
#include <iostream>

#include "cli_output/terminal_prompter.hpp"
#include "command_context.hpp"
#include "env.hpp"
#include "quillmere/sign_in.hpp"
#include "run_cli.hpp"
#include "support/fake_clock.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: vyr_sign_in_driver PROJECT_DIR API_BASE\n";
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  vyr::Environment env = vyr::Environment::from_process();
  vyr::Terminal terminal = vyr::Terminal::for_process(env);
  vyr::cli_output::TerminalPrompter prompter(terminal);
  vyr::StandardHttpClientFactory http(env, terminal);
  vyr::test::ScaledClock clock(50);
  vyr::telemetry::TelemetryFacts facts;
  vyr::CommandContext ctx{terminal, env, prompter, http, clock, &vyr::ctrl_c_flag, facts, std::nullopt};
  const std::filesystem::path env_path = std::filesystem::path(argv[1]) / ".env";
  vyr::Outcome outcome = vyr::run_to_outcome(
      [&] {
        // As a command reads the base it resolves: the credentials apart from the URL.
        vyr::http::SplitUrl base = vyr::http::split_credentials(argv[2]);
        std::vector<vyr::http::OriginCredentials> credentials;
        if (base.credentials) credentials.push_back(*base.credentials);
        std::string key =
            vyr::quillmere::resolve_api_key(ctx, vyr::load_dotenv(env_path), env_path, base.url, credentials);
        terminal.out() << "key: " << key << "\n" << std::flush;
        return vyr::Outcome::success();
      },
      terminal);
  return outcome.exit_status();
}
