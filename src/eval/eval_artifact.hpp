// `vyr evals compile`: the eval artifact a Harbor job's trials run. The project is compiled
// with the eval entry module into `<artifact>/project`, packed as `project.tar.gz`, and
// described by `vyr-eval-manifest.json`. An artifact whose manifest records the current input
// fingerprint, and that is whole, is reused without compiling.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "args/args.hpp"
#include "compile/lock_file.hpp"
#include "compile/project_layout.hpp"
#include "terminal.hpp"
#include "util/environment.hpp"

namespace vyr::eval {

struct EvalArtifact {
  // Absolute.
  std::filesystem::path dir;
  // The manifest's "artifact_sha256" (the input fingerprint).
  std::string digest;
  // The manifest's "graph".
  std::string graph;
  std::optional<std::string> model_name;
  std::optional<std::string> model_override;
};

struct EvalCompileServices {
  const Terminal& terminal;
  const Environment& env;
  // The limits of the npm lock run inside the compile.
  compile::LockRunSettings lock_run{};
};

// The body of `vyr evals compile`: builds or reuses the artifact and shows "Eval artifact
// ready". Blocks on git, python3 and the compile's child tools. Throws Error with the failing
// step's message; a failed compile is a `Compilation` error.
EvalArtifact compile_eval_artifact(const args::EvalCompileArgs& args, const EvalCompileServices& services);

}  // namespace vyr::eval
