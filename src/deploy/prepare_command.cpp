/*
 * Implements `vyr prepare`. run_prepare first checks the build token, the project directory and
 * the installation, and lets those errors escape. Everything after that runs in PrepareRun::run,
 * in numbered steps that build one platform client from the secrets file and the environment.
 * These steps load the deployment, run deploy's preflight, sync and link the Quirehold repo,
 * compile, bake the sandbox recipe and check channels. The last step sends the report with the
 * build token. Any Error or std::exception from run() is caught, drawn as a single "Prepare
 * failed" block, and returned as a failure Outcome classified from the error chain.
 */
#include "deploy/prepare_command.hpp"

#include <fmt/format.h>

#include "cli_output/output_sequence.hpp"
#include "compile/compile.hpp"
#include "compile/project_layout.hpp"
#include "deploy/build_artifacts_report.hpp"
#include "deploy/compile_step.hpp"
#include "deploy/deploy_secrets.hpp"
#include "deploy/deployment_step.hpp"
#include "deploy/preflight.hpp"
#include "deploy/prepare_env.hpp"
#include "deploy/quirehold_sync.hpp"
#include "deploy/requirements_step.hpp"
#include "env.hpp"
#include "installation.hpp"
#include "project_dir.hpp"
#include "quillmere/deployments.hpp"
#include "quillmere/platform_urls.hpp"
#include "quillmere/quirehold.hpp"
#include "util/file_io.hpp"
#include "util/http_client.hpp"
#include "util/server_text.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vyr::deploy {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBuildTokenVar = "VYR_BUILD_ARTIFACTS_TOKEN";
// The extra tag of a Quirehold repo that the build runner's sync creates.
constexpr const char* kBuildRunnerRepoTag = "managed-cindrals:github";

// Step 1: the revision's build credential, checked before anything else.
const std::string& checked_build_token(const std::optional<std::string>& token) {
  // A token of only whitespace counts as missing, and both failures are categorized as
  // Authentication.
  if (!token || trim_ascii(*token).empty()) {
    throw categorized_error(ErrorCategory::Authentication,
                            fmt::format("{} is required; the build runner must provide the revision build credential",
                                        kBuildTokenVar));
  }
  // The token is later sent in the report request, so a value that cannot go in a header is
  // refused before any work is done.
  if (!http::valid_header_value(*token)) {
    throw categorized_error(ErrorCategory::Authentication, fmt::format("{} is not a valid HTTP header value", kBuildTokenVar));
  }
  register_secret(*token);
  return *token;
}

// The current name wins. The legacy ORVANE_API_KEY only turns into a rename message when the
// current name is absent. With neither set, the error is categorized as Authentication, since
// prepare cannot ask for a key.
std::string required_api_key(const DotenvMap& env_map, const Environment& env) {
  if (auto key = lookup_env_value("QUILLMERE_API_KEY", env_map, env)) return *key;
  if (lookup_env_value("ORVANE_API_KEY", env_map, env)) {
    throw error_msg(fmt::format("{} is no longer supported; set {}{}", "ORVANE_API_KEY", "QUILLMERE_API_KEY",
                                " instead (same value, renamed)"));
  }
  throw categorized_error(ErrorCategory::Authentication,
                          "QUILLMERE_API_KEY is required; `vyr prepare` never prompts");
}

std::string required_workspace_id(const DotenvMap& env_map, const Environment& env) {
  if (auto id = lookup_env_value("QUILLMERE_WORKSPACE_ID", env_map, env)) return *id;
  // Legacy names are tried in this order, and the first one present is the one named in the error.
  for (std::string_view legacy : {"ORVANE_WORKSPACE_ID", "QUILLMERE_TENANT_ID", "ORVANE_TENANT_ID"}) {
    if (lookup_env_value(legacy, env_map, env)) {
      throw error_msg(fmt::format("{} is no longer supported; set {}{}", legacy, "QUILLMERE_WORKSPACE_ID", ""));
    }
  }
  throw error_msg("QUILLMERE_WORKSPACE_ID is required so platform calls are scoped to the deployment's workspace");
}

// Steps 5 to 25, everything after the project was found; the first Error ends them.
struct PrepareRun {
  CommandContext& ctx;
  const args::PrepareArgs& args;
  const compile::ProjectLayout& layout;
  const fs::path& runtime_dir;
  const std::string& build_token;
  const PrepareTuning& tuning;

  const Terminal& terminal() const { return ctx.terminal; }

  void run() {
    // Step 5: the deployment's secrets take the place of the project `.env`.
    DotenvMap env_map = args.env_json ? read_env_json(*args.env_json) : DotenvMap{};

    // Steps 6 to 9: where the platform is, and who calls it; nothing is asked.
    auto urls = quillmere::command_platform_urls(env_map, ctx.env, args.host_url);
    const std::string& host_url = urls.host_url;
    const std::string& api_url = urls.api_url;
    std::string api_key = required_api_key(env_map, ctx.env);
    std::string workspace_id = required_workspace_id(env_map, ctx.env);
    auto client = quillmere::new_platform_client(ctx.http, host_url, api_url, api_key, workspace_id, urls.credentials);

    // Step 10: the deployment this build belongs to.
    Json deployment = with_context("failed to load the deployment this build belongs to",
                                   [&] { return quillmere::get_deployment(client, args.deployment_id); });
    // Only Managed Cindral deployments are prepared; any other deployment ends the run here.
    if (!is_managed_deployment(deployment)) {
      throw error_msg(
          fmt::format("deployment {} is not a Managed Cindral deployment", escape_control_chars(args.deployment_id)));
    }
    const std::string name = quillmere::required_json_string(deployment, "name", "deployment");

    // Steps 11 to 14: the agent and deploy's preflight, with the secrets file's variables.
    ChildCommand python = compile::extractor_python(layout, ctx.env);
    compile::AgentDefinition agent = compile::load_agent_definition(layout, python);
    DeploySecrets env_list = DeploySecrets::from_dotenv(env_map);
    quillmere::WorkspaceSecrets secret_cache;
    // The EnvCheck uses the secrets file's map and entries, so preflight checks the deployment's
    // secrets rather than the project's `.env`.
    EnvCheck check{terminal(), layout.root, env_map, env_list.entries(), client, host_url, secret_cache};
    PreflightResult preflight = run_preflight(check, layout, python, agent);

    // Step 15: the Quirehold repo must be one vyr made; its link must hold.
    auto quirehold = quillmere::new_quirehold_client(
        ctx.http, quillmere::platform_api_url_for_host(host_url, api_url), host_url, api_key, workspace_id,
        client.credentials);
    quirehold.repo_tags.push_back(kBuildRunnerRepoTag);
    // A repo that exists but was not made by Managed Cindrals is refused before the sync, so the
    // sync never writes into it; every other state goes on.
    if (quillmere::probe_quirehold_repo(quirehold, name) == quillmere::QuireholdRepoState::Unmanaged) {
      throw error_msg(fmt::format("Quirehold repo '{}' already exists and was not created by Managed Cindrals. Rename "
                                  "the deployment or remove that repo, then rebuild.",
                                  escape_control_chars(name)));
    }
    QuireholdSyncResult synced =
        sync_quirehold_context({terminal(), ctx.prompter, quirehold, layout, name,
                                preflight.memory && preflight.memory->agent, args::ContextStrategy::Overwrite});
    // LinkFailure::Fail makes a failed link end the run instead of being reported as a warning.
    quillmere::link_quirehold_repo(terminal(), client, quirehold, args.deployment_id, name,
                                   quillmere::LinkFailure::Fail);

    // Steps 16 and 17.
    const fs::path out_dir = args.out ? *args.out : layout.root / ".vyr" / "build";
    compile::CompiledProject compiled =
        compile_for_deploy({terminal(), ctx.env, layout, out_dir, runtime_dir, preflight.memory, synced});

    // Steps 18 and 19: the sandbox recipe, baked under the snapshot owner's name.
    BuildArtifacts artifacts;
    artifacts.assistant_id = agent.name;
    if (auto recipe = read_sandbox_recipe(layout, out_dir)) {
      // The snapshot owner defaults to the deployment's name when --snapshot-owner is not given.
      const std::string owner = args.snapshot_owner ? *args.snapshot_owner : name;
      BakeServices services{ctx.http, ctx.clock, ctx.interrupt_flag(), ctx.env, tuning.bake};
      RecipeBakeOutcome baked = bake_recipe_step(terminal(), client, owner, env_map, *recipe, services);
      artifacts.recipe_snapshot = baked.snapshot.reference;
      // The registry password's variable is listed as bake-only, so the report marks it as needed
      // for the bake and no later stage.
      if (baked.registry_password_env) artifacts.bake_only_secrets.push_back(*baked.registry_password_env);
    }

    // Step 20: channels are always accepted here (the platform sets them up).
    auto checked = check_requirements_and_channels(check, ctx.http, layout, compiled, ctx.env, true, name);

    // Steps 21 to 24: the report.
    artifacts.schedules = compiled.schedules;
    artifacts.slack = checked.channels.slack;
    // A preview build reports with reconcile set to false; any other build asks for
    // reconciliation.
    artifacts.reconcile = !args.preview;
    Json report = build_artifacts_report(artifacts);
    // The report is the only place the build token is used, and this is the last platform call
    // before the summary.
    send_build_artifacts_report(ctx.http, {client, args.deployment_id, args.revision_id, build_token}, report);

    // Step 25.
    cli_output::show_output_sequence(
        terminal(), {cli_output::output_item_from_two_texts(
                        fmt::format("Prepared '{}' for build", escape_control_chars(name)),
                        "Project: " + shown_path(layout.root),
                        fmt::format("Compiled {} file(s) into {}", compiled.files.size(), shown_path(out_dir)))});
  }
};

}  // namespace

Outcome run_prepare(CommandContext& ctx, const args::PrepareArgs& args, const std::optional<std::string>& build_token,
                    const PrepareTuning& tuning) {
  const std::string& token = checked_build_token(build_token);
  check_project_dir(args.path);
  Installation installation = detect_installation(ctx.env);
  compile::ProjectLayout layout = compile::check_project_runtime(installation.channel, args.path, ctx.env);

  // Errors thrown before this point escape to the caller; from here on, every failure is drawn as
  // this command's own report.
  std::optional<Error> failure;
  try {
    PrepareRun{ctx, args, layout, installation.bundled_runtime_path, token, tuning}.run();
    return Outcome::success();
  } catch (const Error& e) {
    failure = e;
  } catch (const std::exception& e) {
    // A std::exception that is not an Error is wrapped by its message, so it gets the same report
    // and classification.
    failure = error_msg(e.what());
  }
  // The failure is reported here, in the command's own output; the entry point adds no line.
  cli_output::show_output_sequence(
      ctx.terminal,
      {cli_output::output_item_from_two_texts("Prepare failed", "Project: " + shown_path(layout.root),
                                              escape_control_chars(failure->chain_text(), LineBreaks::Keep))});
  return Outcome::failure(classify_error_chain(*failure));
}

}  // namespace vyr::deploy
