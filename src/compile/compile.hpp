// The compile: a discovered project turned into a complete managed Tessarine app inside a
// build directory, without running any of the user's code.
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "child.hpp"
#include "compile/build_dir.hpp"
#include "compile/build_lock.hpp"
#include "compile/compile_types.hpp"
#include "compile/lock_file.hpp"
#include "util/environment.hpp"

namespace vyr::compile {

// What every compile reads besides the project: the environment snapshot (the API and Python
// version settings, PATH for python3 and npm), where the API-version warning and the line about
// waiting for another build go (standard error), the limits of the npm lock run and the wait for
// the build directory's lock.
struct CompileServices {
  const Environment& env;
  std::ostream& warnings_out;
  LockRunSettings lock_run{};
  BuildLockSettings build_lock{};
};

// The python3 command the extractors run. A TypeScript project is read in-process and never
// runs it, so it is not resolved then (resolving starts `python3 --version`).
ChildCommand extractor_python(const ProjectLayout& layout, const Environment& env);

// `compile_managed_app` with a full compile: empties the build directory first (keeping
// node_modules and .vyr-emit-site). Used by `vyr build` and `connections create`.
CompiledProject compile_project(const ProjectLayout& layout, const std::filesystem::path& build_dir,
                                const std::filesystem::path& runtime_dir, const CompileServices& services);

// `compile_managed_app` with an incremental compile: keeps the previous output and prunes
// what this compile did not write. Used by `vyr dev` rebuilds.
CompiledProject compile_project_incremental(const ProjectLayout& layout, const std::filesystem::path& build_dir,
                                            const std::filesystem::path& runtime_dir,
                                            const CompileServices& services);

// The `Local` compile: reads the memory declaration, stages the local Quirehold mirror and the
// API version, then `compile_into_build_dir`, all under the build directory's lock.
CompiledProject compile_managed_app(const ProjectLayout& layout, const std::filesystem::path& build_dir,
                                    const std::filesystem::path& runtime_dir, BuildKind kind,
                                    const CompileServices& services);

// The steps of a compile for any target, holding the build directory's lock (see
// lock_build_dir) throughout. The first error ends the compile (what was written stays, but a
// full compile leaves no tessarine.json: it is removed first and written last); warnings are
// collected in the result, except the API-version line, which is printed at once to
// `services.warnings_out`. Blocks on python3 extractors, the npm lock run and another compile
// into the same directory.
CompiledProject compile_into_build_dir(const ProjectLayout& layout, const std::filesystem::path& build_dir,
                                       const CompileOptions& options, const std::filesystem::path& runtime_dir,
                                       const std::optional<MemoryDeclaration>& memory, BuildKind kind,
                                       const std::string& api_version, const CompileServices& services);

}  // namespace vyr::compile
