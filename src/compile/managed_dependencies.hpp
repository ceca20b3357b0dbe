// The build's dependency manifests: the managed framework pins, the copy of the managed
// runtime into `__runtime__`, and the project's local packages copied into `__local__`.
// Only the copies in the build directory are edited, never the project's own files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "compile/build_dir.hpp"
#include "compile/compile_types.hpp"
#include "compile/local_packages.hpp"

namespace vyr::compile {

// A dependency pin: the package name (with extras, for Python) and its version specifier.
using DependencyPin = std::pair<std::string, std::string>;

// The managed pins in order: the framework stack, the Tessarine CLI unless deploying, and the
// model provider's integration package when there is one.
std::vector<DependencyPin> managed_pins(ProjectLanguage language, CompileTarget target,
                                        const std::optional<DependencyPin>& provider_pin);

struct ManagedDependencyInputs {
  ProjectLanguage language = ProjectLanguage::TypeScript;
  CompileTarget target = CompileTarget::Local;
  // The model provider's package and range for the project language, when the model names one.
  std::optional<DependencyPin> provider_pin;
  // The installation's managed runtime directory, and the version its copy is pinned to.
  std::filesystem::path runtime_dir;
  std::string runtime_version;
  // The project's env link targets (ProjectLayout::env_link_targets): never copied from a package.
  std::vector<std::filesystem::path> env_link_targets{};
};

// Edits the build's pyproject.toml or package.json (a missing Python manifest gets a default
// one; a missing package.json is left missing), copies the runtime and the local packages (less
// the files env_files.hpp withholds), and adds every file it copies to `written`. Throws with
// the step's message.
void apply_managed_dependencies(const std::filesystem::path& build_dir, const ManagedDependencyInputs& inputs,
                                const std::vector<LocalPackage>& local_packages, WrittenFiles& written);

// For a deployed Python local package requested with extras: appends the requirements of
// those extras (following self-references such as util[json]) to its dependencies.
// Throws "local package `{}` has no extra `{}`".
std::string expand_local_package_extras(const std::string& pyproject_text, const std::string& package_name,
                                        const std::vector<std::string>& extras);

}  // namespace vyr::compile
