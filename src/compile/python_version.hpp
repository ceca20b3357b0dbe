// The Python `major.minor` a Python project is built for: from VYR_PYTHON_VERSION, from
// `[tool.vyr] python-version`, or the newest supported version `requires-python` admits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/environment.hpp"
#include "util/pep440.hpp"

namespace vyr::compile {

struct PythonVersion {
  // "M.m".
  std::string version;
  // Set when requires-python depends on a patch level the image may not have.
  std::optional<std::string> warning;
};

// The versions Tessarine ships images for, oldest first: 3.11, 3.12, 3.13, 3.14.
const std::vector<std::pair<std::uint64_t, std::uint64_t>>& supported_python_versions();
// "3.11, 3.12, 3.13, 3.14".
std::string supported_python_versions_text();

// Reads `<project_root>/pyproject.toml` (when it exists) and VYR_PYTHON_VERSION from `env`.
// Throws a plain Error: unreadable or malformed pyproject.toml, a setting that is not a
// quoted string, an unparsable requires-python, a malformed or unsupported explicit version,
// one that contradicts requires-python, or a requires-python no supported version satisfies.
PythonVersion resolve_python_version(const std::filesystem::path& project_root, const Environment& env);

// Whether some patch release of major.minor that could matter (0, and each specifier's patch
// level p and p + 1 for specifiers about this major.minor) satisfies every specifier.
bool requirement_admits_python(const pep440::SpecifierSet& specifiers, std::uint64_t major, std::uint64_t minor);

}  // namespace vyr::compile
