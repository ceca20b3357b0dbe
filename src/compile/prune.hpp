// The end of a compile: completing the set of files it wrote and, for incremental compiles,
// removing every other file from the build directory.
#pragma once

#include <filesystem>

#include "compile/build_dir.hpp"

namespace vyr::compile {

// Adds the package managers' manifests and lock files that exist in the build directory
// ("package.json", "package-lock.json", "pyproject.toml", "uv.lock", "README.md", "__runtime__")
// and every regular file under a real `__runtime__` directory.
void complete_written_files(const std::filesystem::path& build_dir, WrittenFiles& written);

// Removes files (and symbolic links, as links) that `written` does not hold, outside the
// protected names ("node_modules", ".venv", ".env", ...), then every directory left empty.
// Never enters a symbolic link. A file that cannot be removed fails with
// "failed to prune stale build file {}"; a directory that cannot be removed is left.
void prune_build_dir(const std::filesystem::path& build_dir, const WrittenFiles& written);

}  // namespace vyr::compile
