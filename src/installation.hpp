// How vyr was installed, and the runtime version it reports and pins.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/environment.hpp"

namespace vyr {

// The package vyr came in; it decides the project language and the reinstall hints.
enum class InstallChannel { Npm, Pypi };

struct Installation {
  InstallChannel channel = InstallChannel::Npm;
  // VYR_BUNDLED_RUNTIME_PATH as it stands: the directory holding the managed runtime.
  std::filesystem::path bundled_runtime_path;
};

// "runtime/index.js" for npm, "runtime.py" for PyPI, relative to the bundled runtime path.
std::string_view runtime_entry(InstallChannel channel);
// "reinstall it with `npm install -g managed-cindrals`" or the pip equivalent.
std::string_view reinstall_hint(InstallChannel channel);

// Reads VYR_INSTALL_CHANNEL and VYR_BUNDLED_RUNTIME_PATH and checks that the bundled
// runtime's entry file exists. Throws an uncategorised Error naming the variable or path
// at fault.
Installation detect_installation(const Environment& env);

// VYR_RUNTIME_VERSION when set, valid UTF-8 and not blank (returned as it stands,
// untrimmed), else "0.0.1".
std::string runtime_version(const Environment& env);

}  // namespace vyr
