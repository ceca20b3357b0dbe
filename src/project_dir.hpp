// The check that a directory holds a project, before a command hands it to its subsystem.
#pragma once

#include <filesystem>

namespace vyr {

// Succeeds when `path` is a directory holding "agent.ts", "agent.tsx" or "agent.py" as a
// regular file. Throws a `Project` error: "{} is not a directory" or
// "{} is not a Managed Cindral project (expected agent.ts or agent.py in the directory)".
void check_project_dir(const std::filesystem::path& path);

}  // namespace vyr
