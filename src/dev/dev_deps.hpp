// The managed dependencies of the dev build: `uv sync` or `npm ci`/`npm install` in `.vyr/dev`,
// skipped while a stamp of the manifests and lock files matches the last successful install.
// The tools run as registered children in process groups of their own, so a termination of vyr
// takes them down too.
#pragma once

#include <filesystem>
#include <string>

#include "terminal.hpp"
#include "util/environment.hpp"

namespace vyr::dev {

enum class DepsStatus { NoManifest, UpToDate, Installed };

// The stamp of the Python inputs (pyproject.toml, uv.lock, the local packages' pyproject.toml)
// or the Node inputs (package.json, package-lock.json): a SipHash-1-3 over each relative path
// and content (absent: empty), in lower-case hexadecimal. Throws "failed to read {}".
std::string python_deps_stamp(const std::filesystem::path& dev_build_dir);
std::string node_deps_stamp(const std::filesystem::path& dev_build_dir);

// Whether `marker` is a directory of the dev build and `.vyr-deps-stamp` holds `stamp`.
bool deps_stamp_matches(const std::filesystem::path& dev_build_dir, const char* marker, const std::string& stamp);

// Replaces `.vyr-deps-stamp`. Throws "failed to write .vyr-deps-stamp in {}".
void write_deps_stamp(const std::filesystem::path& dev_build_dir, const std::string& stamp);

// `uv sync` unless the stamp matches; progress on a spinner, then an info line. Throws the
// start failure or "failed to sync Python dependencies in .vyr/dev" over a line that says how
// uv ended and the end of what it said (child_failure_text).
DepsStatus sync_python_deps(const Terminal& terminal, const Environment& env,
                            const std::filesystem::path& dev_build_dir);

// `npm ci --omit=dev` (with `npm install --omit=dev` after a failure) without node_modules,
// `npm install --omit=dev` with it, unless the stamp matches. Throws the start failures or
// "failed to install managed dependencies in .vyr/dev" over, for each failed run, how npm
// ended and the end of what it said (child_failure_text).
DepsStatus install_node_deps(const Terminal& terminal, const Environment& env,
                             const std::filesystem::path& dev_build_dir);

}  // namespace vyr::dev
