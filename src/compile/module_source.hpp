// Finding and reading the project modules that static extraction looks at.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compile/project_layout.hpp"

namespace vyr::compile {

// The first of the language's candidates (TypeScript list or Python list, project-relative
// paths) that the project's file list holds, or none.
std::optional<std::filesystem::path> find_first_module(const ProjectLayout& layout,
                                                       std::initializer_list<std::string_view> typescript,
                                                       std::initializer_list<std::string_view> python);

// The bytes of the project modules one compile reads for its declarations, each read once, at
// one moment: by the first of the extraction steps (read_module_source) and the project copy
// (copy_project) that needs it, and given as they were to every later one. So the configuration
// a build writes describes exactly the modules it copied, however an editor changes them
// meanwhile. While one lives, read_module_source on its thread reads through it; an inner one
// takes over until it ends. The copy's threads may each fill their own modules at once; nothing
// else is thread-safe.
class ModuleSnapshot {
 public:
  // `modules`: the project-relative paths of the modules to hold.
  explicit ModuleSnapshot(const std::vector<std::filesystem::path>& modules);
  ~ModuleSnapshot();
  ModuleSnapshot(const ModuleSnapshot&) = delete;
  ModuleSnapshot& operator=(const ModuleSnapshot&) = delete;

  // The bytes held for `relative` (none until a reader fills them), or null when it is not one
  // of the modules.
  std::optional<std::string>* find(const std::filesystem::path& relative);

 private:
  // By the paths' text: listed paths are plain relative paths, so that compares as paths do.
  std::map<std::string, std::optional<std::string>, std::less<>> m_modules;
  ModuleSnapshot* m_outer = nullptr;
};

// The text of a project module: UTF-8, except for a Python module (.py), whose bytes are
// given as they are for the extractor to decode. Read as the project copy reads a file (a
// regular file, not through a final link, as it was at one moment), or given from the active
// ModuleSnapshot when that holds the module. Throws Error "failed to read {root/relative}" over
// the I/O error or "stream did not contain valid UTF-8", or "{root/relative} kept changing while
// vyr copied it".
std::string read_module_source(const ProjectLayout& layout, const std::filesystem::path& relative);

// The project-relative path as the label of messages ("tools/mcp.py"), with control characters
// escaped (escape_control_chars) so that a file name cannot drive the terminal.
std::string module_label(const std::filesystem::path& relative);

}  // namespace vyr::compile
