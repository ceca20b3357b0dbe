// The Harbor job configuration `evals/harbor-job.json`: written once, then the user's. The one
// exception is a configuration in a layout that earlier versions wrote (absolute paths), which
// is upgraded in place, moving the tasks of the older layout to where they now live.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "util/json.hpp"

namespace vyr::eval {

// The configuration as written fresh; `env` maps each forwarded variable to its reference.
Json fresh_harbor_job_config(const Json& env);

// The file operations of an upgrade, replaceable so tests can make one of them fail.
struct JobConfigFileOps {
  // Renames a task; throws Error with the cause.
  std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
  // Replaces the configuration atomically (temporary file, then rename), keeping `mode`.
  std::function<void(const std::filesystem::path& path, std::string_view bytes, unsigned mode)> replace;
};
JobConfigFileOps default_job_config_file_ops();

// Creates `path` (evals/harbor-job.json below `root`, whose `evals` directory exists and is
// real) exclusively with the fresh configuration, mode 0666 before the file-creation mask; a
// write that fails removes the new file again. When the file exists: a non-regular one is
// refused ("refusing to preserve non-regular Harbor job config {}"); anything but a legacy
// layout is kept as it is; a legacy layout is upgraded, its tasks moved first and moved back
// when a later step fails. Throws Error with the message of the step that failed.
void write_or_upgrade_job_config(const std::filesystem::path& root, const Json& fresh,
                                 const JobConfigFileOps& ops = default_job_config_file_ops());

}  // namespace vyr::eval
