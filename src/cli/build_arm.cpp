// `vyr build`: compile the project into its build directory and say where it went.
#include "cli/arms.hpp"
#include "cli_output.hpp"
#include "compile/compile.hpp"
#include "installation.hpp"
#include "interrupt.hpp"
#include "util/file_io.hpp"
#include "util/utf8.hpp"

namespace vyr::cli {

Outcome run_build_arm(args::BuildArgs args, CommandContext& ctx) {
  auto installation = detect_installation(ctx.env);
  auto layout = compile::check_project_runtime(installation.channel, args.path, ctx.env);
  auto build_dir = args.out ? *args.out : layout.root / ".vyr" / "build";

  compile::CompileServices services{ctx.env, ctx.terminal.err()};
  // Ctrl-C ends a build as it would have ended vyr without the Ctrl-C flag: no error line and
  // status 130, also when it only showed as a failed step or came after the last wait.
  auto ctrl_c_pressed = [] {
    auto* flag = installed_ctrl_c_flag();
    return flag && flag->is_set();
  };
  compile::CompiledProject compiled;
  try {
    compiled = compile::compile_project(layout, build_dir, installation.bundled_runtime_path, services);
  } catch (Error& e) {
    if (is_cancelled(e) || ctrl_c_pressed()) return Outcome::interrupted();
    throw categorize_as_compilation(std::move(e));
  }
  if (ctrl_c_pressed()) return Outcome::interrupted();

  using namespace cli_output;
  std::vector<OutputItem> items;
  items.push_back(output_item_from_text("Managed app compiled", shown_path(build_dir)));
  if (!compiled.warnings.empty()) {
    // A warning names project files; one with a line break or a control character in its name
    // must still make one harmless line.
    std::vector<std::optional<std::string>> warnings;
    for (const auto& warning : compiled.warnings) warnings.emplace_back(escape_control_chars(warning));
    items.push_back(output_item_from_text_list("Build warnings", std::move(warnings)));
  }
  auto path_text = args.path.string();
  items.push_back(output_item_from_text("Run locally", command_hint("dev", path_text)));
  items.push_back(output_item_from_text("Deploy when ready", command_hint("deploy", path_text)));
  show_output_sequence(ctx.terminal, items);
  return Outcome::success();
}

}  // namespace vyr::cli
