// The arms of `vyr evals init` and `vyr evals compile`.
#include <filesystem>

#include <fmt/format.h>

#include "cli/arms.hpp"
#include "cli/evals_prompt.hpp"
#include "cli_output/log_lines.hpp"
#include "cli_output/output_sequence.hpp"
#include "cli_output/style.hpp"
#include "cli_output/terminal_prompter.hpp"
#include "eval/eval_artifact.hpp"
#include "eval/eval_workspace.hpp"
#include "init/handoff.hpp"
#include "init/scaffold_templates.hpp"

namespace vyr::cli {

namespace {

// Any language other than Python maps to TypeScript.
init::ScaffoldLanguage scaffold_language(compile::ProjectLanguage language) {
  return language == compile::ProjectLanguage::Python ? init::ScaffoldLanguage::Python
                                                      : init::ScaffoldLanguage::TypeScript;
}

// Adds the caller's failure text as context to an Error raised by the stderr write and rethrows
// it, so the message names the step that could not print.
void write_or_fail(const Terminal& terminal, std::string_view text, std::string_view failure) {
  try {
    cli_output::write_stderr(terminal, text);
  } catch (Error& e) {
    throw std::move(e).context(std::string(failure));
  }
}

}  // namespace

Outcome run_evals_compile_arm(args::EvalCompileArgs args, CommandContext& ctx) {
  eval::compile_eval_artifact(args, {ctx.terminal, ctx.env});
  return Outcome::success();
}

// This is refused before the workspace is initialised, so `-i` without a full-prompt terminal
// changes nothing.
Outcome run_evals_init_arm(args::EvalInitArgs args, CommandContext& ctx) {
  if (args.coding_agent && !ctx.terminal.can_prompt_full()) {
    throw categorized_error(ErrorCategory::UserInput,
                            "coding-agent handoff requires a terminal; omit `-i` to disable it");
  }
  // The error_code form of current_path is used so that a failure becomes an io_error carrying the
  // code, with context, rather than a filesystem exception.
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  if (ec) throw io_error(ec.value()).context("failed to read the current directory");
  const auto workspace = eval::init_eval_workspace(cwd, ctx.env);
  const auto [dataset, config] = eval::eval_summary_paths(workspace);
  const auto language = scaffold_language(workspace.language);

  // Without `-i`, the summary, the docs link and the boxed skill prompt print as one sequence, and
  // the command ends.
  if (!args.coding_agent) {
    cli_output::show_output_sequence(
        ctx.terminal, {cli_output::output_item_from_two_texts("Eval workspace initialized", dataset, config),
                       cli_output::output_item_from_text("Get started", "Docs: " + init::evals_docs_url(language)),
                       cli_output::output_item_boxed("Use a coding agent to create evals. Give it this prompt:",
                                                     init::eval_skill_instruction())});
    return Outcome::success();
  }

  // A blank line on stderr sets the summary apart from the output before it. A write failure
  // throws with this step named.
  write_or_fail(ctx.terminal, "\n", "failed to start eval init summary");
  cli_output::log_step(ctx.terminal, fmt::format("Eval workspace initialized\n{}\n{}", dataset, config));
  const auto prompt = evals_handoff_prompt(workspace.root, language);
  cli_output::TerminalPrompter prompter(ctx.terminal);
  init::HandoffServices handoff{ctx.terminal, ctx.env, prompter};
  // When the hand-off only printed the raw prompt, a bar line closes that output. Other hand-off
  // outcomes return without it.
  if (init::run_handoff(handoff, workspace.root, prompt, init::HandoffCaller::Evals) ==
      init::HandoffOutcome::RawPromptShown) {
    write_or_fail(ctx.terminal, cli_output::render_bar_line(cli_output::RenderTarget::stderr_of(ctx.terminal)),
                  "failed to finish the coding-agent handoff");
  }
  return Outcome::success();
}

}  // namespace vyr::cli
