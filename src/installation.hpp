// How vyr was installed, and the runtime version it reports and pins.
#pragma once

#include <filesystem>
#include <string>

#include "util/environment.hpp"

namespace vyr {

// The package registry vyr was installed from; it fixes the project language
// (npm: TypeScript, PyPI: Python).
enum class InstallChannel { Npm, Pypi };

// The installation record: its channel and the directory of the managed runtime shipped with it.
struct Installation {
  InstallChannel channel = InstallChannel::Npm;
  std::filesystem::path bundled_runtime_path;
};

// VYR_RUNTIME_VERSION when set and not blank (returned as it stands, untrimmed), else "0.0.1".
std::string runtime_version(const Environment& env);

}  // namespace vyr
