// Copying the project into the build directory, with TypeScript text modules inlined.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "compile/build_dir.hpp"
#include "compile/module_source.hpp"
#include "compile/project_layout.hpp"

namespace vyr::compile {

struct ProjectCopy {
  // Copied project files, relative slash paths in file-list order.
  std::vector<std::string> files;
  // "imports … from outside the project" warnings, in copy order.
  std::vector<std::string> warnings;
};

// Copies the layout's files into `build_dir` (writing only changed files and giving each the
// source's permission bits), adds them to `written`, and records a Python project's uv.lock
// in ".vyr-lock-input". Leaves out the root tessarine.json (the build's own is generated and
// written last), the root package-lock.json of a TypeScript project, a uv.lock refreshed inside
// the build by an incremental compile, and any project file lying inside the build directory
// itself (an --out inside the project must not copy the build into itself). The files are copied
// on a few threads (as many as the descriptor limit leaves room for), writing as `policy` says,
// each as it was when it was opened (see copy_unchanged); a failure is that of the first failing
// file in list order. A module that `modules` holds is copied with the bytes held for it, and
// when none are held yet, the bytes this copy read are held for the extraction steps after it.
// Throws with the failing step's message.
ProjectCopy copy_project(const ProjectLayout& layout, const std::filesystem::path& build_dir, BuildKind kind,
                         WrittenFiles& written, const OutputPolicy& policy = {}, ModuleSnapshot* modules = nullptr);

// The largest file a text-module import may inline.
inline constexpr std::size_t kMaxTextModuleBytes = std::size_t{16} << 20;

// The text of a TypeScript module with each `import name from "./file" with { type: "text" }`
// replaced by `const name = `…`;` holding the file's text. `relative` is the module's path in
// the project, `absolute` its path on disk. Appends a warning for each import that leaves the
// project through "../". Throws for a text import that is not a single default import, or
// whose file cannot be read, is not a regular file, is larger than kMaxTextModuleBytes, is
// not UTF-8, or kept changing while it was read (it is read as it was at one moment, see
// copy_unchanged).
std::string inline_text_modules(const std::filesystem::path& relative, const std::filesystem::path& absolute,
                                std::string source, std::vector<std::string>& warnings);

}  // namespace vyr::compile
