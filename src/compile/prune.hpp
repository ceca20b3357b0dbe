// The end of a compile: completing the set of files it wrote and, for incremental compiles,
// removing every other file from the build directory.
#pragma once

#include <filesystem>

#include "compile/build_dir.hpp"

namespace vyr::compile {

// Adds what the compile produced without writing it itself: every regular file under a real
// `__runtime__` directory and "__runtime__" itself; an incremental compile also adopts
// "package.json", "package-lock.json", "pyproject.toml", "uv.lock" and "README.md" left from
// earlier compiles (a full compile removed those before it started, or, for the lock files,
// lists them itself when the lock step vouched for them).
void complete_written_files(const std::filesystem::path& build_dir, WrittenFiles& written, BuildKind kind);

// Removes files (and symbolic links, as links) that `written` does not hold, then every
// directory left empty. Never enters or removes "node_modules" and ".vyr-emit-site"; an
// incremental compile also keeps the package managers' and the dev loop's state (".venv",
// ".env", ".env.local", ".tessarine_api", ".vyr-deps-stamp", ".vyr-lock-input"). Never follows
// a symbolic link. A file that cannot be removed fails with "failed to prune stale build file
// {}"; a directory that cannot be removed is left.
void prune_build_dir(const std::filesystem::path& build_dir, const WrittenFiles& written, BuildKind kind);

}  // namespace vyr::compile
