// What the steps of the GitHub set-up share: the context of the deployment being set up and
// the services they reach the user through (lines, prompts, the browser, pauses that Ctrl-C
// ends). The pauses and waits are parameters so that tests never wait for real.
#pragma once

#include <chrono>

#include "cli_output/prompter.hpp"
#include "clock.hpp"
#include "interrupt.hpp"
#include "quillmere/github_app_setup.hpp"
#include "quillmere/oauth_session.hpp"
#include "terminal.hpp"
#include "util/environment.hpp"

namespace vyr::deploy {

struct GitHubSetupTiming {
  // Between two tries of an App check that could not reach GitHub.
  std::chrono::milliseconds check_retry_pause{std::chrono::seconds(5)};
  // Between two looks while waiting for an installation.
  std::chrono::milliseconds install_poll{std::chrono::seconds(3)};
  // How many seconds of those pauses the installation wait may spend.
  std::chrono::seconds install_wait_limit{1800};
  // The long polls of a browser session.
  quillmere::OAuthWaitTiming session_wait{};
};

struct GitHubSetup {
  const Terminal& terminal;
  cli_output::Prompter& prompter;
  Clock& clock;
  const InterruptFlag& interrupt;
  // For the browser opener.
  const Environment& env;
  quillmere::GitHubSetupContext ctx;
  GitHubSetupTiming timing{};
};

// Sleeps `pause` unless Ctrl-C ends it; true when Ctrl-C did.
inline bool pause_unless_interrupted(GitHubSetup& setup, std::chrono::milliseconds pause) {
  if (setup.interrupt.is_set()) return true;
  return !setup.clock.sleep(pause, setup.interrupt) || setup.interrupt.is_set();
}

}  // namespace vyr::deploy
