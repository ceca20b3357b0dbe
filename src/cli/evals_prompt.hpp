// The coding-agent prompt of `vyr evals init -i`, which ends with the command that runs the
// project's evals with Harbor.
#pragma once

#include <filesystem>
#include <string>

#include "init/scaffold_templates.hpp"

namespace vyr::cli {

// "vyr-{root's last component}-evals", single-quoted for a shell when it holds anything but
// ASCII letters, digits, "-", "." and "_". Throws Error "failed to derive eval dataset name
// from project root {}" for a root without a last component or one that is not UTF-8.
std::string eval_dataset_name(const std::filesystem::path& root);

// The Harbor run command for the project at `root` (with `--env-file .env` when it holds one).
std::string harbor_run_command(const std::filesystem::path& root);

// The whole hand-off prompt, ending in a line end.
std::string evals_handoff_prompt(const std::filesystem::path& root, init::ScaffoldLanguage language);

}  // namespace vyr::cli
