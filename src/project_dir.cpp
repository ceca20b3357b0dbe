/*
 * Throws a Project error unless the path is a directory holding an agent entry file.
 */
#include "project_dir.hpp"

#include <fmt/format.h>

#include "util/error.hpp"
#include "util/file_io.hpp"

namespace vyr {

namespace fs = std::filesystem;

void check_project_dir(const fs::path& path) {
  // The error_code overloads make an unreadable or missing path count as not a directory instead
  // of throwing.
  std::error_code ec;
  if (!fs::is_directory(path, ec)) {
    throw categorized_error(ErrorCategory::Project, fmt::format("{} is not a directory", shown_path(path)));
  }
  for (const char* entry : {"agent.ts", "agent.tsx", "agent.py"}) {
    if (fs::is_regular_file(path / entry, ec)) return;
  }
  throw categorized_error(
      ErrorCategory::Project,
      fmt::format("{} is not a Managed Cindral project (expected agent.ts or agent.py in the directory)", shown_path(path)));
}

}  // namespace vyr
