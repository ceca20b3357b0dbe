// A test-only program that asks one kind of prompt (or draws one kind of output) on its
// terminal and prints the answer on standard output, so that pseudo-terminal tests can
// drive the prompt layer before any command uses it.
//
//   vyr_prompt_demo text [default|init|chat] | password | select | handoff [close]
//                   | confirm yes|no | deploy-wait | press-enter
//                   | spinner success|failure|cancel [milliseconds]
//                   | output | validator-throws | exit-on-sigterm | flow
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "cli_output.hpp"
#include "termination.hpp"
#include "util/environment.hpp"
#include "util/error.hpp"

namespace {

using namespace vyr;
using namespace vyr::cli_output;

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Reports from inside whether standard input is back in its usual line mode.
void report_stdin_mode() {
  termios mode{};
  if (::tcgetattr(0, &mode) != 0) return;
  bool cooked = (mode.c_lflag & ICANON) && (mode.c_lflag & ECHO) && (mode.c_lflag & ISIG);
  say(std::string("stdin mode: ") + (cooked ? "cooked" : "raw"));
}

std::optional<std::string> must_start_with_letter(const std::string& answer) {
  if (answer.empty() || !std::isalpha(static_cast<unsigned char>(answer[0]))) return "names start with a letter";
  return std::nullopt;
}

std::shared_ptr<const PromptTheme> theme_named(const std::string& name, const Terminal& terminal) {
  if (name == "init") return std::make_shared<InitPromptTheme>();
  if (name == "chat") return std::make_shared<ChatPromptTheme>(terminal.stderr_colour());
  return std::make_shared<PromptTheme>();
}

void run_spinner(const Terminal& terminal, const std::string& ending, int milliseconds) {
  Spinner spinner(terminal, "Compiling project", SpinnerOptions{std::chrono::milliseconds(20)});
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  if (ending == "success") {
    spinner.succeed("Compiled 3 file(s) into .vyr/build");
  } else if (ending == "failure") {
    spinner.fail("Could not compile the project");
  } else {
    spinner.cancel("Stopped before the dev server was ready");
  }
}

int run(int argc, char** argv) {
  Environment env = Environment::from_process();
  Terminal terminal = Terminal::for_process(env);
  TerminalPrompter prompter(terminal);
  std::string scenario = argc > 1 ? argv[1] : "";
  std::string option = argc > 2 ? argv[2] : "";

  if (scenario == "text") {
    ScopedPromptTheme theme(theme_named(option, terminal));
    auto answer = prompter.text({"Name your agent", "my-agent", true, must_start_with_letter});
    say("answer: " + answer);
  } else if (scenario == "password") {
    auto answer = prompter.password({"Secret value", {}});
    say("answer: " + answer);
  } else if (scenario == "select") {
    auto index = prompter.select({"Continue with installation?", {{"Install", "Esc to cancel"}, {"Go back", ""}}, 0});
    say("answer: " + std::to_string(index));
  } else if (scenario == "handoff") {
    ScopedPromptTheme theme(std::make_shared<HandoffPromptTheme>(option == "close"));
    auto index = prompter.select({"Handoff to a coding agent", {{"Cindrals Code", ""}, {"View raw prompt", ""}, {"Exit", ""}}, 0});
    say("answer: " + std::to_string(index));
  } else if (scenario == "confirm") {
    bool answer = prompter.confirm({"Delete 'db'? The secret value cannot be recovered.", option == "yes"});
    say(std::string("answer: ") + (answer ? "yes" : "no"));
  } else if (scenario == "deploy-wait") {
    ScopedPromptTheme theme(std::make_shared<DeployPromptTheme>());
    prompter.select({"Press Enter once authorization is complete", {{"Press Enter once authorization is complete", ""}}, 0});
    say("answer: continued");
  } else if (scenario == "press-enter") {
    ScopedPromptTheme theme(std::make_shared<PressEnterTheme>());
    prompter.select({"Press Enter to open your browser", {{"", ""}}, 0});
    say("answer: continued");
  } else if (scenario == "spinner") {
    run_spinner(terminal, option, argc > 3 ? std::atoi(argv[3]) : 200);
  } else if (scenario == "output") {
    show_wordmark(terminal, "0.0.1");
    log_info(terminal, "Project: /tmp/demo (TypeScript)");
    show_output_sequence(terminal, {output_item_from_text("Run locally", "cd demo\nnpm install\nvyr dev"),
                                    output_item_boxed("Prompt", "Build the agent with me.")});
    show_link_note(terminal, "Deployment", {{"Docs", "https://docs"}, {"Dashboard", "https://app"}});
    outro(terminal, "Done");
  } else if (scenario == "validator-throws") {
    prompter.text({"Name your agent", "", false, [](const std::string&) -> std::optional<std::string> {
                     throw error_msg("the validator failed");
                   }});
  } else if (scenario == "exit-on-sigterm") {
    // The tool's own termination thread ends the process when SIGTERM or SIGHUP arrives.
    install_termination_handler(std::cerr);
    prompter.text({"Name your agent", "my-agent", false, {}});
  } else if (scenario == "flow") {
    show_wordmark(terminal, "0.0.1");
    std::string name;
    {
      ScopedPromptTheme theme(std::make_shared<InitPromptTheme>());
      name = prompter.text({"Name your agent", "my-agent", true, must_start_with_letter});
    }
    log_info(terminal, "Creating " + name);
    run_spinner(terminal, "success", 50);
    bool deploy = prompter.confirm({"Deploy now?", false});
    show_output_sequence_tight(terminal, {output_item_from_text("Deploy when ready", deploy ? "vyr deploy" : "later")});
  } else {
    std::fputs("usage: vyr_prompt_demo SCENARIO [OPTION]\n", stderr);
    return 2;
  }
  report_stdin_mode();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const vyr::Error& e) {
    if (vyr::is_cancelled(e)) {
      say("cancelled");
      report_stdin_mode();
      return 0;
    }
    std::fputs(("error: " + e.chain_text() + "\n").c_str(), stderr);
    report_stdin_mode();
    return 1;
  }
}
