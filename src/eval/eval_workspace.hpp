// `vyr evals init`: the Harbor evaluation workspace of a project. The dataset directory and the
// job configuration live in `evals/`; `.vyr/evals/` holds the settings through which the job
// plugin calls back into this executable, and the adapter package Harbor loads.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "compile/project_layout.hpp"
#include "util/environment.hpp"
#include "util/json.hpp"

namespace vyr::eval {

// Where `init_eval_workspace` put things (absolute paths below the canonical project root).
struct EvalWorkspace {
  std::filesystem::path root;
  std::filesystem::path dataset_dir;
  std::filesystem::path state_dir;
  std::filesystem::path adapter_dir;
  std::filesystem::path runtime_settings;
  std::filesystem::path job_config;
  compile::ProjectLanguage language = compile::ProjectLanguage::TypeScript;
};

// Writes the workspace of the project at `project` (the installation and the project are
// checked first, as for a build): the adapter package and `runtime.json` every time, the job
// configuration once (see harbor_job_config.hpp). Nothing is written through a symbolic link.
// Throws Error with the message of the step that failed; what was written before stays.
EvalWorkspace init_eval_workspace(const std::filesystem::path& project, const Environment& env);

// "dataset:   {}" and "config:    {}", each path relative to the root when it lies below it.
std::pair<std::string, std::string> eval_summary_paths(const EvalWorkspace& workspace);

// Whether Harbor may forward the variable `name` into a trial: a plain identifier that is not
// one of the variables describing the machine or the tool itself, nor a legacy platform name.
bool eval_env_name_allowed(std::string_view name);

// The job configuration's "env": the provider API-key variables, the platform and gateway
// variables, then the keys of `<root>/.env`, each mapped to "${NAME:-}". Names only: no value
// of `.env` is read into it.
Json eval_env_entries(const std::filesystem::path& root);

}  // namespace vyr::eval
