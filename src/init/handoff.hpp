// The coding-agent hand-off after `vyr init -i` and `vyr evals init -i`: the user picks a
// coding agent found on PATH (Cindrals Code is always offered, and installed on request),
// which then starts in the project directory with the onboarding prompt; or prints the
// prompt; or leaves.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli_output/prompter.hpp"
#include "init/coding_agents.hpp"
#include "interrupt.hpp"
#include "terminal.hpp"
#include "util/environment.hpp"

namespace vyr::init {

enum class HandoffOutcome {
  // The chosen agent ran and ended (successfully, or after Ctrl-C).
  AgentRan,
  // Cindrals Code was installed but is not on PATH yet; the restart note was shown.
  RestartNeeded,
  // The prompt was printed on standard output.
  RawPromptShown,
  // Standard input or standard error is not a terminal.
  Skipped,
  // "Exit" was chosen, or the choice was left with Esc or Ctrl-C.
  Exited,
};

// Who offers the hand-off; it decides how a chosen "Exit" closes the frame.
enum class HandoffCaller { Init, Evals };

struct HandoffServices {
  const Terminal& terminal;
  // PATH is read from here, and agents and the installer run with it as their environment.
  const Environment& env;
  cli_output::Prompter& prompter;
  // How often a running agent is asked whether it has exited.
  std::chrono::milliseconds poll_interval{100};
  // Installs (on first use) and returns the flag Ctrl-C sets while an agent runs.
  std::function<InterruptFlag&()> interrupt_flag = &ctrl_c_flag;
};

// Where the kind's executable is on the given PATH value; none when it is not there.
std::optional<std::filesystem::path> find_agent_executable(CodingAgentKind kind, std::string_view path_value);

// Runs the hand-off (blocks while the agent or installer runs). Throws Error: a failed
// choice or display, an agent that vanished from PATH or failed, an installer that failed
// (category Toolchain).
HandoffOutcome run_handoff(const HandoffServices& services, const std::filesystem::path& project_dir,
                           const std::string& prompt, HandoffCaller caller);

// Starts the agent in project_dir with the terminal's streams and waits for it. Ctrl-C
// reaches the agent, not vyr; an agent that fails after Ctrl-C counts as success.
// Throws Error when the Ctrl-C flag cannot be installed, the agent cannot start or be
// waited for, or it exits unsuccessfully.
void run_agent(const HandoffServices& services, CodingAgentKind kind, const std::filesystem::path& executable,
               const std::filesystem::path& project_dir, const std::string& prompt);

}  // namespace vyr::init
