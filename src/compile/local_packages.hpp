// Local packages: dependencies that live on disk beside the project ("file:"/"link:" npm
// specs, uv sources with a `path`), found transitively and checked before they are copied
// into the build.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "compile/project_layout.hpp"

namespace vyr::compile {

// One reference read from a manifest.
struct LocalPackageRef {
  // As written: the dependency key, or the [tool.uv.sources] key.
  std::string name;
  // The path text after "file:"/"link:", or the uv source's `path`.
  std::string spec;

  bool operator==(const LocalPackageRef&) const = default;
};

// One discovered package.
struct LocalPackage {
  // As the declaring manifest wrote it.
  std::string name;
  // The package directory, canonical.
  std::filesystem::path source;
  // Names (as written) of the local packages this package's own manifest references.
  std::vector<std::string> dependencies;
  // Python extras requested for it by the declaring manifests, normalised, first-seen order.
  std::vector<std::string> extras;
  // Declared by the project itself (not reached through another local package).
  bool direct = false;
};

// The local-package references of the manifest in `dir` ("package.json" or
// "pyproject.toml"), in document order; none when the manifest is not a regular file.
// References that name managed-cindrals are left out. Throws "failed to read {}" or
// "failed to parse {}" (the manifest path) over the cause.
std::vector<LocalPackageRef> read_local_package_refs(ProjectLanguage language, const std::filesystem::path& dir);

// The project's local packages, breadth first, each validated (it exists, is a directory,
// has a manifest whose name matches the reference, no two packages share a name). A
// reference to a directory inside the project is part of the project: it is not recorded,
// but its own references must not leave the project. Throws a plain Error naming the
// package and the path text.
std::vector<LocalPackage> discover_local_packages(const ProjectLayout& layout);

// The `manifest_name` files of the packages copied under `<build_dir>/__local__` (at depth 2
// or 3 below it, so "@scope/pkg" works), relative to build_dir, sorted; none without
// `__local__`. Unreadable entries and symbolic links are passed over.
std::vector<std::filesystem::path> list_local_package_dirs(const std::filesystem::path& build_dir,
                                                           std::string_view manifest_name);

}  // namespace vyr::compile
