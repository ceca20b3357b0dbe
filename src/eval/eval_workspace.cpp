/*
 * Creates a project's evaluation workspace and decides which environment variable names a trial
 * may receive. init_eval_workspace resolves the canonical root and checks every generated path
 * before creating any directory. After the directories exist, it checks the adapter paths again,
 * then rewrites the adapter files and runtime.json on every run. The job configuration is passed
 * to write_or_upgrade_job_config with an env map from eval_env_entries, which collects names only
 * and filters each through eval_env_name_allowed.
 */
#include "eval/eval_workspace.hpp"

#include <algorithm>
#include <array>
#include <set>

#include <fmt/format.h>

#include "compile/build_dir.hpp"
#include "compile/model_providers.hpp"
#include "env.hpp"
#include "eval/harbor_adapter.hpp"
#include "eval/harbor_job_config.hpp"
#include "eval/workspace_paths.hpp"
#include "installation.hpp"
#include "util/error.hpp"
#include "util/file_io.hpp"
#include "util/text.hpp"

namespace vyr::eval {

namespace fs = std::filesystem;

namespace {

// Platform and gateway names offered for forwarding even though no model provider declares them as
// its API key.
constexpr std::array<std::string_view, 11> kForwardedPlatformNames = {
    "ANTHROPIC_BASE_URL",        "AZURE_OPENAI_API_KEY", "GOOGLE_GEMINI_BASE_URL", "QUILLMERE_WORKSPACE_ID",
    "QUILLMERE_API_KEY",         "QUILLMERE_ENDPOINT",   "QUILLMERE_GATEWAY_API_KEY",
    "QUILLMERE_SANDBOX_API_KEY", "QUILLMERE_TRACING",    "OPENAI_BASE_URL",        "OPENROUTER_API_KEY"};

// Refused even when they appear in `.env` or in the lists above.
constexpr std::array<std::string_view, 16> kNeverForwarded = {
    "HOME",       "HOSTNAME",       "LANG",           "NODE_PATH",           "PATH",           "PWD",
    "PYTHONHOME", "PYTHONPATH",     "SHELL",          "TERM",                "USER",           "VIRTUAL_ENV",
    "ORVANE_API_KEY", "ORVANE_WORKSPACE_ID", "QUILLMERE_TENANT_ID", "ORVANE_TENANT_ID"};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string shown_below(const fs::path& path, const fs::path& root) {
  return shown_path(compile::path_is_within(path, root) && path != root ? path.lexically_relative(root) : path);
}

// Relies on /proc/self/exe, so it needs a mounted procfs. The result is canonicalised so the
// settings hold a path without links.
fs::path current_executable() {
  std::error_code ec;
  auto located = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw io_error(ec.value()).context("failed to locate the current vyr executable");
  auto resolved = fs::canonical(located, ec);
  if (ec) throw io_error(ec.value()).context("failed to resolve the current vyr executable");
  return resolved;
}

// The executable and the bundled runtime are both canonicalised, so runtime.json records absolute,
// link-free paths. The channel is written as pypi for a Pypi install and npm for every other
// channel.
std::string runtime_settings_text(const fs::path& root, const Installation& installation, const Environment& env) {
  const fs::path executable = current_executable();
  std::error_code ec;
  const fs::path runtime = fs::canonical(installation.bundled_runtime_path, ec);
  if (ec) {
    throw io_error(ec.value())
        .context(fmt::format("failed to resolve bundled runtime {}", shown_path(installation.bundled_runtime_path)));
  }
  Json settings = Json::object();
  settings["project_root"] = root.string();
  settings["vyr_executable"] = executable.string();
  settings["install_channel"] = installation.channel == InstallChannel::Pypi ? "pypi" : "npm";
  settings["bundled_runtime_path"] = runtime.string();
  settings["runtime_version"] = runtime_version(env);
  return with_context("failed to serialize eval runtime settings", [&] { return dump_json_pretty(settings); });
}

// Each file is guarded again just before its own write, not only in the checks done at the start.
void write_generated(const fs::path& path, std::string_view text) {
  guard_generated_file(path);
  with_context(fmt::format("failed to write {}", shown_path(path)), [&] { write_file_replacing(path, text); });
}

}  // namespace

// The name must start with an ASCII letter or underscore and hold only letters, digits and
// underscores. For example, `MY_KEY2` passes, but `2KEY` and `MY-KEY` fail, as does any listed
// name or a name with one of the two reserved prefixes.
bool eval_env_name_allowed(std::string_view name) {
  if (name.empty() || !(is_ascii_letter(name[0]) || name[0] == '_')) return false;
  for (char c : name) {
    if (!(is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  if (std::find(kNeverForwarded.begin(), kNeverForwarded.end(), name) != kNeverForwarded.end()) return false;
  return !name.starts_with("VYR_EVAL_") && !name.starts_with("HARBOR_");
}

// Provider keys come first, sorted and deduplicated by the set, then the fixed list, then `.env`
// keys in load order. A refused name or a repeat is skipped, so the first occurrence wins.
Json eval_env_entries(const fs::path& root) {
  std::vector<std::string> names;
  std::set<std::string> provider_keys;
  for (const auto& provider : compile::model_providers()) {
    if (provider.api_key_env) provider_keys.emplace(*provider.api_key_env);
  }
  names.assign(provider_keys.begin(), provider_keys.end());
  names.insert(names.end(), kForwardedPlatformNames.begin(), kForwardedPlatformNames.end());
  for (const auto& [key, value] : load_dotenv(root / ".env")) names.push_back(key);

  Json env = Json::object();
  for (const auto& name : names) {
    if (!eval_env_name_allowed(name) || env.contains(name)) continue;
    // A shell-style reference with an empty default, so a variable that is unset where the job
    // runs becomes empty instead of failing.
    env[name] = "${" + name + ":-}";
  }
  return env;
}

EvalWorkspace init_eval_workspace(const fs::path& project, const Environment& env) {
  const auto installation = detect_installation(env);
  const auto layout = compile::check_project_runtime(installation.channel, project, env);
  std::error_code ec;
  const fs::path root = fs::canonical(layout.root, ec);
  if (ec) throw io_error(ec.value()).context(fmt::format("failed to resolve project root {}", shown_path(layout.root)));

  const fs::path adapter_package = fs::path(".vyr") / "evals" / "harbor-adapter" / "vyr_harbor";
  const fs::path runtime_json = root / ".vyr" / "evals" / "runtime.json";
  // Every path is checked before ensure_workspace_dir creates anything, so a refused path leaves
  // the tree untouched.
  check_workspace_path(root, "evals");
  check_workspace_path(root, fs::path(".vyr") / "evals");
  auto guard_adapter = [&] {
    check_workspace_path(root, adapter_package / "runners");
    for (const auto& file : harbor_adapter_files()) guard_generated_file(root / adapter_package / file.path);
  };
  guard_generated_file(runtime_json);
  guard_adapter();

  EvalWorkspace workspace;
  workspace.root = root;
  workspace.language = layout.language;
  workspace.dataset_dir = ensure_workspace_dir(root, "evals");
  workspace.state_dir = ensure_workspace_dir(root, fs::path(".vyr") / "evals");
  guard_adapter();
  ensure_workspace_dir(root, adapter_package / "runners");
  workspace.adapter_dir = root / adapter_package.parent_path();

  for (const auto& file : harbor_adapter_files()) write_generated(root / adapter_package / file.path, file.text);

  const auto settings = runtime_settings_text(root, installation, env);
  write_generated(runtime_json, settings);
  workspace.runtime_settings = runtime_json;

  workspace.job_config = root / "evals" / "harbor-job.json";
  // Written only when absent; an existing file is kept or upgraded in place.
  write_or_upgrade_job_config(root, fresh_harbor_job_config(eval_env_entries(root)));
  return workspace;
}

std::pair<std::string, std::string> eval_summary_paths(const EvalWorkspace& workspace) {
  return {fmt::format("dataset:   {}", shown_below(workspace.dataset_dir, workspace.root)),
          fmt::format("config:    {}", shown_below(workspace.job_config, workspace.root))};
}

}  // namespace vyr::eval
