// Project discovery: the project root, its own files, the agent entry file and the
// language it implies; the runtime check the compiling commands run first; and the
// name lists with which walks over project and package trees skip what is not source.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installation.hpp"
#include "util/environment.hpp"

namespace vyr::compile {

enum class ProjectLanguage : std::uint8_t { TypeScript = 0, Python = 1 };

// A discovered project.
struct ProjectLayout {
  // Canonical: absolute, symbolic links resolved.
  std::filesystem::path root;
  // Relative to root: "agent.ts", "agent.tsx" or "agent.py".
  std::filesystem::path entry;
  // Every listed project file, relative to root, sorted component by component.
  std::vector<std::filesystem::path> files;
  ProjectLanguage language = ProjectLanguage::TypeScript;
  // Canonical absolute paths of the regular files that the project's own ".env"/".env.*" links
  // lead to, in or outside the project, sorted (env_link_targets). Those in the project are
  // left out of `files`; every other walk that copies or uploads files leaves them out too.
  std::vector<std::filesystem::path> env_link_targets{};
};

// The entry-file names in search order: "agent.ts", "agent.tsx", "agent.py".
const std::vector<std::string>& entry_file_names();

// "package.json" or "pyproject.toml".
std::string_view manifest_file_name(ProjectLanguage language);

// Name tests. Each looks only at the last component of `path` as UTF-8 text; a path without
// a last component, or whose last component is not valid UTF-8, matches nothing.
// Directories the project walk neither lists nor enters (21 names).
bool is_skipped_project_dir(const std::filesystem::path& path);
// Directories left out of local-package copies and the dev watcher (9 names).
bool is_ignored_dir_name(const std::filesystem::path& path);
// ".env", ".env.*", ".DS_Store", "Thumbs.db", "desktop.ini", "*.pyc", "*.pyo".
bool is_ignored_file_name(const std::filesystem::path& path);
// ".DS_Store", "Thumbs.db", "desktop.ini", "*.pyc", "*.pyo".
bool is_junk_file(const std::filesystem::path& path);
// "__pycache__", ".pytest_cache", ".mypy_cache", ".ruff_cache".
bool is_python_cache_dir(const std::filesystem::path& path);

// Finds the project at `path`: walks it without following symbolic links, lists its regular
// files (skipping the name lists above and the files its ".env" links lead to), and finds the one entry file directly in the root.
// The root's own name is not tested against the skip list, so a project may live in a
// directory called "build". Throws a plain Error: not a directory, unresolvable, an
// unreadable directory, an ambiguous project (both languages) or no entry file.
ProjectLayout discover_project(const std::filesystem::path& path);

// Discovery, then the checks of the commands that compile or run a project: the project
// language must be the one of `channel`, and a plain-version pin of managed-cindrals in the
// project's manifest must equal `runtime_version(env)`. Throws a plain Error.
ProjectLayout check_project_runtime(InstallChannel channel, const std::filesystem::path& path,
                                    const Environment& env);

// True when some entry of `files` equals `relative`, compared component by component. `files`
// must be sorted in that order, as ProjectLayout::files is (a binary search).
bool project_has_file(const std::vector<std::filesystem::path>& files, const std::filesystem::path& relative);

// The entries of `files` (sorted as for project_has_file) that lie directly in the directory
// `dir`, in order. A binary search finds them, without a look at every file of a large tree.
std::vector<std::filesystem::path> files_directly_in(const std::vector<std::filesystem::path>& files,
                                                     const std::filesystem::path& dir);

// `text` trimmed, when that is non-empty, starts with an ASCII digit and holds only ASCII
// letters, digits, ".", "+" and "-"; otherwise none.
std::optional<std::string> plain_version_text(std::string_view text);

}  // namespace vyr::compile
