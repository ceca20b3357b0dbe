/*
 * Compiles the project for the Deploy target into the given build directory under a spinner, using
 * the repo context and skills flag settled by the Quirehold sync, then logs every warning once the
 * spinner has succeeded.
 */
#include "deploy/compile_step.hpp"

#include <sstream>

#include <fmt/format.h>

#include "cli_output/log_lines.hpp"
#include "cli_output/spinner.hpp"
#include "compile/compile.hpp"
#include "compile/managed_runtime.hpp"
#include "deploy/spinner_step.hpp"
#include "util/file_io.hpp"
#include "util/text.hpp"

namespace vyr::deploy {

compile::CompiledProject compile_for_deploy(const DeployCompileInputs& in) {
  compile::CompileOptions options;
  options.target = compile::CompileTarget::Deploy;
  options.context = in.synced.repo_handle;
  options.has_skills = in.synced.has_skills;

  cli_output::Spinner spinner(in.terminal, "Compiling project");
  // finish_spinner_step ends the spinner with the failure text and lets the compile's error
  // propagate, so the success line and warnings below run only after a completed compile.
  auto compiled = finish_spinner_step(spinner, "Could not compile the project", [&] {
    std::ostringstream api_warnings;
    compile::CompileServices services{in.env, api_warnings};
    std::string api_version = compile::runhall_api_version(in.env);
    auto result = compile::compile_into_build_dir(in.layout, in.build_dir, options, in.runtime_dir, in.memory,
                                                  compile::BuildKind::Full, api_version, services);
    // Anything written to the services' warning stream during the compile is trimmed into a single
    // entry placed before the compile's own warnings.
    if (!api_warnings.str().empty()) result.warnings.insert(result.warnings.begin(), std::string(trim_ascii(api_warnings.str())));
    return result;
  });
  // Paths are compared lexically, so an equivalent directory spelled another way is shown through
  // shown_path.
  const bool default_dir = in.build_dir == in.layout.root / ".vyr" / "build";
  spinner.succeed(fmt::format("Compiled {} file(s) into {}", compiled.files.size(),
                              default_dir ? std::string(".vyr/build") : shown_path(in.build_dir)));
  for (const auto& warning : compiled.warnings) cli_output::log_warning(in.terminal, warning);
  return compiled;
}

}  // namespace vyr::deploy
