// `vyr delete`: the project checks, the opening lines, and the failure drawn inside delete's
// own frame (so the entry point prints no "error:" line for it).
#include "cli/arms.hpp"
#include "cli_output.hpp"
#include "compile/project_layout.hpp"
#include "deploy/delete_command.hpp"
#include "installation.hpp"
#include "project_dir.hpp"
#include "util/utf8.hpp"

namespace vyr::cli {

Outcome run_delete_arm(args::DeleteArgs args, CommandContext& ctx) {
  check_project_dir(args.path);
  auto installation = detect_installation(ctx.env);
  auto layout = compile::check_project_runtime(installation.channel, args.path, ctx.env);
  cli_output::show_wordmark(ctx.terminal, runtime_version(ctx.env));
  cli_output::log_info(ctx.terminal, "Project: " + escape_control_chars(layout.root.string()));
  try {
    return deploy::run_delete(ctx, args, layout, layout.root);
  } catch (const Error& e) {
    return framed_failure(ctx.terminal, e);
  }
}

}  // namespace vyr::cli
