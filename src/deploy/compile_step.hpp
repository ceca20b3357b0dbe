// The compile of deploy and prepare: the project compiled for a deployment into a build
// directory, with the context the Quirehold sync settled on.
#pragma once

#include <filesystem>
#include <optional>

#include "compile/compile_types.hpp"
#include "compile/memory_declaration.hpp"
#include "compile/project_layout.hpp"
#include "deploy/quirehold_sync.hpp"
#include "terminal.hpp"
#include "util/environment.hpp"

namespace vyr::deploy {

struct DeployCompileInputs {
  const Terminal& terminal;
  const Environment& env;
  const compile::ProjectLayout& layout;
  std::filesystem::path build_dir;
  // The managed runtime copied into the build.
  std::filesystem::path runtime_dir;
  const std::optional<compile::MemoryDeclaration>& memory;
  const QuireholdSyncResult& synced;
};

// Under the spinner "Compiling project": compiles for the Deploy target, then prints each
// warning. The success line names ".vyr/build" for the project's own build directory, else the
// directory itself. Throws the compile's Error after the spinner's "Could not compile the
// project".
compile::CompiledProject compile_for_deploy(const DeployCompileInputs& in);

}  // namespace vyr::deploy
