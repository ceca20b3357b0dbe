/*
 * Drives the interactive hand-off after a project is created. A select list is built from the
 * agents found on PATH, and the chosen agent is started in the project directory with the prompt
 * and polled until it exits; otherwise the raw prompt is printed. Choosing Cindrals Code when it
 * is not found runs its installer through /bin/sh, then starts it if PATH now finds it.
 * run_handoff loops, so "Go back" at the installer question rebuilds the list and asks again.
 */
#include "init/handoff.hpp"

#include <fmt/format.h>

#include <memory>
#include <thread>
#include <vector>

#include "child.hpp"
#include "cli_output/link_note.hpp"
#include "cli_output/log_lines.hpp"
#include "cli_output/prompt_theme.hpp"
#include "toolchain.hpp"
#include "util/error.hpp"
#include "util/file_io.hpp"
#include "util/text_wrap.hpp"

namespace vyr::init {
namespace {

struct Choice {
  enum class Kind { Agent, ViewRawPrompt, Exit };
  Kind kind = Kind::Exit;
  CodingAgentKind agent = CodingAgentKind::CindralsCode;
  // Whether the executable was on PATH when the list was built; an Agent choice with found false
  // can only be CindralsCode, which leads to the installer.
  bool found = false;
};

std::string path_value(const Environment& env) { return env.get("PATH").value_or(""); }

std::vector<Choice> build_choices(const Environment& env) {
  std::vector<Choice> choices;
  const auto path = path_value(env);
  for (auto kind : kCodingAgentKinds) {
    bool found = find_agent_executable(kind, path).has_value();
    // Other kinds are listed only when found, so with only claude on PATH the list is Cindrals
    // Code, Claude Code, View raw prompt, Exit.
    if (found || kind == CodingAgentKind::CindralsCode) choices.push_back({Choice::Kind::Agent, kind, found});
  }
  choices.push_back({Choice::Kind::ViewRawPrompt});
  choices.push_back({Choice::Kind::Exit});
  return choices;
}

std::string label_of(const Choice& choice) {
  switch (choice.kind) {
    case Choice::Kind::Agent: return std::string(agent_display_name(choice.agent));
    case Choice::Kind::ViewRawPrompt: return "View raw prompt";
    case Choice::Kind::Exit: return "Exit";
  }
  return {};
}

// Asks a select prompt; none when the user left it with Esc or Ctrl-C.
std::optional<std::size_t> select_or_cancel(cli_output::Prompter& prompter, const cli_output::SelectPrompt& prompt,
                                            std::string_view failure) {
  try {
    return prompter.select(prompt);
  } catch (const Error& e) {
    // Cancellation becomes nullopt, which callers treat as leaving; any other failure is rethrown
    // with the caller's phrase as context.
    if (is_cancelled(e)) return std::nullopt;
    throw Error(e).context(std::string(failure));
  }
}

void show_raw_prompt(const Terminal& terminal, const std::string& prompt) {
  auto& out = terminal.out();
  out << prompt;
  // A newline is added only when missing, so later output starts on its own line; an empty prompt
  // prints one newline.
  if (prompt.empty() || prompt.back() != '\n') out << '\n';
  out.flush();
  // The failure state is cleared before throwing so that later writes to the same stream are not
  // refused.
  if (!out) {
    out.clear();
    throw error_msg("failed to display the raw onboarding prompt");
  }
}

// The installation path of Cindrals Code. None: the user went back to the list.
std::optional<HandoffOutcome> install_cindrals_code(const HandoffServices& s, const std::filesystem::path& project_dir,
                                                    const std::string& prompt) {
  const auto command_line = cindrals_code_installer_command();
  // A command is never wrapped (a copied command must run): it is boxed only where every line
  // fits, and written plainly otherwise.
  std::vector<cli_output::Link> command_lines;
  for (auto& line : split_text_lines(command_line)) command_lines.push_back({"", std::move(line)});
  cli_output::show_link_note(s.terminal, "Install Cindrals Code", command_lines);
  cli_output::SelectPrompt question{"Continue with installation?", {{"Install", "Esc to cancel"}, {"Go back", ""}}, 0};
  auto answer = select_or_cancel(s.prompter, question, "failed to choose whether to install Cindrals Code");
  // Index 0 is Install; "Go back" (1) and cancelling both return nullopt, so run_handoff shows the
  // list again.
  if (!answer || *answer != 0) return std::nullopt;

  ChildCommand installer;
  installer.program = "/bin/sh";
  installer.args = {"-c", command_line};
  installer.env = s.env;
  ExitStatus status;
  try {
    status = spawn(installer).wait();
  } catch (const Error& e) {
    throw Error(e).context("failed to start the Cindrals Code installer");
  }
  if (!status.success()) {
    throw categorized_error(ErrorCategory::Toolchain,
                            fmt::format("Cindrals Code installer exited unsuccessfully ({})", describe_exit(status)));
  }

  // PATH is read again from s.env, which the installer's process cannot change, so an installer
  // that puts the executable elsewhere leads to the restart note.
  if (auto executable = find_agent_executable(CodingAgentKind::CindralsCode, path_value(s.env))) {
    run_agent(s, CodingAgentKind::CindralsCode, *executable, project_dir, prompt);
    return HandoffOutcome::AgentRan;
  }
  cli_output::note(s.terminal, "Cindrals Code installed",
                   fmt::format("Restart your shell, then continue in the project directory:\n\n{}\n\nRun `veskor`. "
                               "When it opens, paste these instructions:\n\n{}",
                               shown_path(project_dir), prompt));
  return HandoffOutcome::RestartNeeded;
}

}  // namespace

std::optional<std::filesystem::path> find_agent_executable(CodingAgentKind kind, std::string_view path_value) {
  auto hit = find_first_on_path(path_value, {std::string(agent_executable_name(kind))});
  if (!hit) return std::nullopt;
  return hit->second;
}

HandoffOutcome run_handoff(const HandoffServices& s, const std::filesystem::path& project_dir,
                           const std::string& prompt, HandoffCaller caller) {
  // Nothing is asked when the terminal cannot take full prompts.
  if (!s.terminal.can_prompt_full()) return HandoffOutcome::Skipped;
  while (true) {
    const auto choices = build_choices(s.env);
    cli_output::SelectPrompt select{"Handoff to a coding agent", {}, 0};
    for (const auto& choice : choices) select.choices.push_back({label_of(choice), ""});
    std::optional<std::size_t> picked;
    {
      // The theme holds only inside this block, so it is gone before the installer note or the
      // agent uses the terminal; Evals callers get the variant built with true.
      cli_output::ScopedPromptTheme theme(
          std::make_shared<cli_output::HandoffPromptTheme>(caller == HandoffCaller::Evals));
      picked = select_or_cancel(s.prompter, select, "failed to select a coding agent");
    }
    if (!picked || *picked >= choices.size()) return HandoffOutcome::Exited;
    const Choice& choice = choices[*picked];
    switch (choice.kind) {
      case Choice::Kind::Exit: return HandoffOutcome::Exited;
      case Choice::Kind::ViewRawPrompt: show_raw_prompt(s.terminal, prompt); return HandoffOutcome::RawPromptShown;
      case Choice::Kind::Agent: break;
    }
    if (choice.found) {
      // PATH is searched again at run time; an executable removed since the list was built is an
      // error rather than a silent fallback.
      auto executable = find_agent_executable(choice.agent, path_value(s.env));
      if (!executable) {
        throw error_msg(fmt::format("{} is no longer available on PATH", agent_display_name(choice.agent)));
      }
      run_agent(s, choice.agent, *executable, project_dir, prompt);
      return HandoffOutcome::AgentRan;
    }
    // Only a not-found agent gets here, and that is always CindralsCode; nullopt loops back to the
    // list.
    if (auto outcome = install_cindrals_code(s, project_dir, prompt)) return *outcome;
  }
}

void run_agent(const HandoffServices& s, CodingAgentKind kind, const std::filesystem::path& executable,
               const std::filesystem::path& project_dir, const std::string& prompt) {
  // From here on Ctrl-C reaches the agent, which shares the terminal, and only sets the flag in vyr.
  InterruptFlag& interrupted = s.interrupt_flag();
  const auto name = agent_display_name(kind);

  ChildCommand command;
  command.program = executable.string();
  command.args = agent_arguments(kind, prompt);
  command.env = s.env;
  command.cwd = project_dir;
  std::optional<Child> child;
  try {
    child.emplace(spawn(command));
  } catch (const Error& e) {
    throw Error(e).context(fmt::format("failed to open {}", name));
  }

  std::optional<ExitStatus> status;
  // Polled with try_wait and a sleep of poll_interval instead of a blocking wait; with the default
  // 100 ms an exit is noticed within about that long.
  try {
    while (!(status = child->try_wait())) std::this_thread::sleep_for(s.poll_interval);
  } catch (const Error& e) {
    throw Error(e).context(fmt::format("failed while waiting for {}", name));
  }
  // A failed exit is accepted once Ctrl-C was seen, so stopping the agent by hand is not reported
  // as an error.
  if (status->success() || interrupted.is_set()) return;
  throw error_msg(fmt::format("{} exited unsuccessfully in {}", name, shown_path(project_dir)));
}

}  // namespace vyr::init
