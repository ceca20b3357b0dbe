/*
 * Asks git for the project's HEAD revision and whether its working tree has changes, turning any
 * git failure into an unknown revision and a dirty tree rather than an error.
 */
#include "eval/source_revision.hpp"

#include "child.hpp"
#include "util/error.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vyr::eval {

namespace {

std::optional<ChildResult> run_git(const std::filesystem::path& root, const Environment& env,
                                   std::vector<std::string> args) {
  ChildCommand git;
  git.program = "git";
  git.args = {"-C", root.string()};
  git.args.insert(git.args.end(), args.begin(), args.end());
  git.env = env;
  try {
    auto result = run_captured(git);
    // A non-zero exit and a failure to start git both become nullopt, so callers cannot tell a
    // missing git from a non-repository.
    if (!result.success()) return std::nullopt;
    return result;
  } catch (const Error&) {
    return std::nullopt;
  }
}

}  // namespace

SourceState read_source_state(const std::filesystem::path& root, const Environment& env) {
  SourceState state;
  if (auto head = run_git(root, env, {"rev-parse", "HEAD"})) {
    state.revision = std::string(trim_ascii(utf8_lossy(head->out)));
  }
  auto status = run_git(root, env, {"status", "--porcelain"});
  // Dirty when status failed or printed anything, so an unknown state is never reported as clean.
  state.dirty = !status || !status->out.empty();
  return state;
}

}  // namespace vyr::eval
