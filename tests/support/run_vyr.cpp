/*
 * Runs vyr, or a given test build, with a small, predictable environment and folds the child's
 * result into one status.
 */
#include "support/run_vyr.hpp"

#include "child.hpp"

namespace vyr::test {

VyrResult run_vyr(const VyrRun& run) {
  Environment env;
  if (!run.bare_env) {
    auto process = Environment::from_process();
    env = env.with("PATH", process.get("PATH").value_or("/usr/bin:/bin"));
    env = env.with("HOME", process.get("HOME").value_or("/tmp"));
    env = env.with("VYR_TELEMETRY_DISABLED", "1");
  }
  // Entries of run.env apply after the base, so a test can override PATH or HOME.
  for (const auto& [k, v] : run.env) env = env.with(k, v);
  ChildCommand cmd;
  cmd.program = run.program.value_or(vyr_binary()).string();
  cmd.args = run.args;
  cmd.env = env;
  cmd.cwd = run.cwd;
  cmd.stdin_data = run.stdin_data;
  cmd.timeout = run.timeout;
  cmd.pass_build_artifacts_token = true;  // vyr itself is the one child that may receive it
  auto r = run_captured(cmd);
  VyrResult result;
  // As a shell reports it: 128 plus the signal number when a signal ended the run, else the exit
  // code.
  result.status = r.signal ? 128 + r.signal : r.exit_code;
  result.timed_out = r.timed_out;
  result.out = std::move(r.out);
  result.err = std::move(r.err);
  return result;
}

VyrResult run_vyr(std::vector<std::string> args) {
  VyrRun run;
  run.args = std::move(args);
  return run_vyr(run);
}

}  // namespace vyr::test
