/*
 * Runs `vyr deploy` as a straight sequence of step functions over one DeployRun, which holds
 * references to the caller's context, arguments, layout and tuning plus whatever the steps work
 * out along the way. run_deploy calls them in a fixed order: platform path, credentials, name,
 * variables, client, preflight, then the Quirehold client, the overwrite check, sync, compile,
 * bake, requirements and channels, the artefact, the revision wait and the live steps. Later steps
 * read what earlier ones stored. client() only works after connect_platform fills client_slot, and
 * the variable list built in step 7 is amended by preflight, the bake and record_deployment before
 * later calls send it.
 */
#include "deploy/deploy_command.hpp"

#include <fmt/format.h>

#include "cli_output/link_note.hpp"
#include "cli_output/log_lines.hpp"
#include "cli_output/spinner.hpp"
#include "compile/agent_definition.hpp"
#include "compile/compile.hpp"
#include "compile/deployment_name.hpp"
#include "compile/memory_declaration.hpp"
#include "deploy/channel_precheck.hpp"
#include "deploy/compile_step.hpp"
#include "deploy/deploy_secrets.hpp"
#include "deploy/deploy_settings.hpp"
#include "deploy/deployment_step.hpp"
#include "deploy/github_channel/setup_flow.hpp"
#include "deploy/github_precheck.hpp"
#include "deploy/linear_channel/linear_app_config.hpp"
#include "deploy/linear_precheck.hpp"
#include "deploy/linear_setup_step.hpp"
#include "deploy/live_steps.hpp"
#include "deploy/preflight.hpp"
#include "deploy/push_target.hpp"
#include "deploy/quirehold_sync.hpp"
#include "deploy/required_env.hpp"
#include "deploy/requirements_step.hpp"
#include "deploy/sandbox_bake.hpp"
#include "deploy/spinner_step.hpp"
#include "deploy/trigger_channels.hpp"
#include "env.hpp"
#include "interrupt.hpp"
#include "quillmere/deployments.hpp"
#include "quillmere/identity.hpp"
#include "quillmere/platform_urls.hpp"
#include "quillmere/quirehold.hpp"
#include "quillmere/sandboxes.hpp"
#include "quillmere/sealwick.hpp"
#include "quillmere/sign_in.hpp"
#include "quillmere/workspaces.hpp"
#include "util/server_text.hpp"
#include "util/temp_file.hpp"
#include "util/text.hpp"
#include "util/url.hpp"
#include "util/utf8.hpp"

namespace vyr::deploy {

namespace fs = std::filesystem;

namespace {

using cli_output::Spinner;

// Everything the steps of one run share; built by the first steps, dropped at the end.
struct DeployRun {
  // The two paths are copied into the run; everything else is bound by reference, so the caller's
  // objects must outlive the run.
  DeployRun(CommandContext& c, const args::DeployArgs& a, const compile::ProjectLayout& l, fs::path project,
            fs::path runtime, const DeployTuning& t, std::optional<quillmere::PlatformClient>& slot)
      : ctx(c), args(a), layout(l), project_dir(std::move(project)), runtime_dir(std::move(runtime)), tuning(t),
        client_slot(slot) {}

  CommandContext& ctx;
  const args::DeployArgs& args;
  const compile::ProjectLayout& layout;
  fs::path project_dir;
  fs::path runtime_dir;
  const DeployTuning& tuning;
  // Empty until connect_platform. client() dereferences it without a check, so no step before step
  // 8 may call client() or env_check().
  std::optional<quillmere::PlatformClient>& client_slot;

  DotenvMap dotenv;
  quillmere::PlatformUrls urls;
  std::string host_url;
  // True when the platform takes a pushed image instead of a source archive; deploy_artefact
  // branches on it and check_existing_resources adds a source-type check.
  bool image_path = false;
  std::optional<PushTarget> push_target;
  std::string api_url;
  std::string api_key;
  std::optional<std::string> workspace_id;
  ChildCommand python;
  compile::AgentDefinition agent;
  DeploymentTarget target;
  DeploySecrets secrets;
  // Built in run_deploy right after preflight. check_existing_resources, sync_quirehold and
  // record_deployment dereference it unchecked.
  std::optional<quillmere::QuireholdClient> quirehold;
  quillmere::WorkspaceSecrets secret_cache;
  std::vector<quillmere::WorkspaceSummary> workspaces;
  // Keeps the "Workspace:" line to at most one. connect_platform sets it when it can tell the
  // workspace; otherwise record_deployment may set it from the deployment's tenant id.
  bool workspace_line_shown = false;
  std::optional<compile::MemoryDeclaration> memory;
  // Kept for the summary of the live steps.
  ChannelManifests channel_manifests;
  // The recipe snapshot this run baked or reused.
  std::optional<std::string> recipe_snapshot;

  const Terminal& terminal() const { return ctx.terminal; }
  const quillmere::PlatformClient& client() const { return *client_slot; }
  fs::path build_dir() const { return project_dir / ".vyr" / "build"; }
  // Needs client(), so it is only usable from preflight onward; preflight and the requirements
  // step both call it.
  EnvCheck env_check() {
    return EnvCheck{terminal(), project_dir, dotenv, secrets.entries(), client(), host_url, secret_cache};
  }
};

// Steps 1-3: the .env map, the platform's URLs, and which artefact the platform takes.
void resolve_platform_path(DeployRun& run) {
  run.dotenv = load_dotenv(run.project_dir / ".env");
  run.urls = quillmere::command_platform_urls(run.dotenv, run.ctx.env, run.args.host_url);
  run.host_url = run.urls.host_url;
  // Only the process environment decides this: the project cannot switch a host's build mode.
  auto builds = run.ctx.env.get("VYR_HOST_BUILDS_IMAGES");
  // Trimmed and lower-cased, so " TRUE " counts as "true". An unset variable becomes an empty
  // string, which counts as neither value.
  std::string host_builds = builds ? ascii_lower(trim_ascii(*builds)) : std::string();
  // A host for which ends_in_api_host_segment holds takes the image path unless the variable reads
  // "1" or "true"; any other host always takes the source path.
  run.image_path = quillmere::ends_in_api_host_segment(run.host_url) && host_builds != "1" && host_builds != "true";
  if (run.image_path && !run.args.push_to) {
    throw error_msg("self-hosted Quillmere requires a customer-managed image; pass --push-to <repository[:tag]>");
  }
  if (!run.image_path && run.args.push_to) {
    throw error_msg("--push-to is only supported for self-hosted Quillmere deployments");
  }
  // push_target is only filled on the image path; deploy_artefact dereferences it only there.
  if (run.image_path) run.push_target = parse_push_target(*run.args.push_to);
}

// Steps 4-5: the API key (which may sign in) and the workspace.
void resolve_credentials(DeployRun& run) {
  run.api_url = run.urls.api_url;
  run.api_key =
      quillmere::resolve_api_key(run.ctx, run.dotenv, run.project_dir / ".env", run.api_url, run.urls.credentials);
  run.workspace_id = resolve_workspace_id(run.args.workspace_id, run.dotenv, run.ctx.env);
}

// Step 6: the agent and the name the deployment goes by.
void resolve_deployment_name(DeployRun& run) {
  run.python = compile::extractor_python(run.layout, run.ctx.env);
  run.agent = compile::load_agent_definition(run.layout, run.python);
  // An explicit --name is normalised, while the agent's own name is used as it stands; either way
  // deployment_target adds the agent environment.
  std::string base = run.args.name ? compile::normalize_name(*run.args.name) : run.agent.name;
  run.target = deployment_target(base, run.args.agent_environment);
}

// Step 7: the deployment's variables: the project's, then those deploy sets itself.
void build_deploy_secrets(DeployRun& run) {
  run.secrets = DeploySecrets::from_dotenv(run.dotenv);
  // A fresh value on every run, so each deploy replaces the one the deployment had.
  run.secrets.upsert("VYR_HANDOFF_SECRET", new_handoff_secret());
  // The ingress value is only passed to register_secret here; this line does not add it to the
  // deployment's variables.
  if (auto ingress = lookup_env_value("VYR_INGRESS_SECRET", run.dotenv, run.ctx.env)) register_secret(*ingress);
  // upsert overwrites the first entry of that name in place, so a value from .env keeps its
  // position but takes the resolved workspace id.
  if (run.workspace_id && !run.workspace_id->empty()) run.secrets.upsert("QUILLMERE_WORKSPACE_ID", *run.workspace_id);
  // replace drops every entry of that name, including any from .env, and appends deploy's value.
  // These names therefore end up exactly once, with deploy's value.
  if (!run.target.name.empty()) run.secrets.replace("VYR_DEPLOYMENT_NAME", run.target.name);
  if (!run.agent.name.empty()) run.secrets.replace("VYR_ASSISTANT_ID", run.agent.name);
  std::string web = quillmere::web_app_url(run.host_url);
  if (!web.empty()) run.secrets.replace("VYR_QUILLMERE_URL", web);
  // A CORS_ALLOW_ORIGINS from .env wins; the derived list is only added when the project set none
  // and cors_allow_origins found at least one origin.
  if (!run.secrets.contains("CORS_ALLOW_ORIGINS")) {
    if (auto origins = cors_allow_origins(run.dotenv)) run.secrets.upsert("CORS_ALLOW_ORIGINS", *origins);
  }
}

// Step 8: the client, the identity for telemetry, and where the deploy goes.
void connect_platform(DeployRun& run) {
  run.client_slot = quillmere::new_platform_client(run.ctx.http, run.host_url, run.api_url, run.api_key,
                                                   run.workspace_id, run.urls.credentials);
  const auto& client = run.client();
  quillmere::fill_identity_facts(run.ctx.telemetry_facts, client, run.ctx.http);
  // A failed workspace listing is not fatal. The empty list only means no Workspace line is shown
  // here.
  try {
    run.workspaces = quillmere::list_workspaces(client);
  } catch (const Error&) {
    run.workspaces.clear();
  }
  const quillmere::WorkspaceSummary* shown = nullptr;
  // The last entry whose id matches the client's workspace id is the one shown.
  for (const auto& workspace : run.workspaces) {
    if (client.workspace_id && workspace.id == *client.workspace_id) shown = &workspace;
  }
  // Example: no workspace id configured and the key sees exactly one workspace, so that one is
  // shown. With two workspaces and no id, nothing is shown until record_deployment can tell the
  // tenant.
  if (!shown && !client.workspace_id && run.workspaces.size() == 1) shown = &run.workspaces.front();

  std::optional<std::string> organization;
  // The organization line is best effort: any Error, a non-object answer or a missing display_name
  // just leaves the line out.
  try {
    Json org = quillmere::platform_get_quick(client, "/api/v1/orgs/current");
    if (org.is_object() && org.contains("display_name")) organization = quillmere::json_nonempty_text(org["display_name"]);
  } catch (const Error&) {
  }
  // Server-supplied text passes through escape_control_chars before it is written to the terminal.
  if (organization) cli_output::log_info(run.terminal(), "Organization: " + escape_control_chars(*organization));
  if (shown) {
    cli_output::log_info(run.terminal(), "Workspace: " + escape_control_chars(quillmere::workspace_label(*shown)));
    run.workspace_line_shown = true;
  }
}

// Step 9: what the deployment needs before anything is built.
void preflight(DeployRun& run) {
  PreflightResult checked = run_preflight(run.env_check(), run.layout, run.python, run.agent);
  if (checked.declares_sandbox) {
    // The sandbox endpoint is only set when the agent declares a sandbox and sandbox_api_url
    // derives one from the API URL.
    if (auto endpoint = quillmere::sandbox_api_url(run.api_url)) run.secrets.replace("VYR_SANDBOX_API_ENDPOINT", *endpoint);
  }
  run.memory = std::move(checked.memory);
}

// Step 11: resources named like the deployment that a first deploy would overwrite. Returns
// false when the user declined.
bool check_existing_resources(DeployRun& run) {
  const std::string& name = run.target.name;
  Spinner spinner(run.terminal(), fmt::format("Checking for existing resources named '{}'", name));
  std::optional<Json> deployment;
  std::optional<quillmere::QuireholdRepoState> repo;
  // The look-ups run inside finish_spinner_step with the failure text given.
  finish_spinner_step(spinner, "Could not check existing resources", [&] {
    deployment = quillmere::find_deployment(run.client(), name, run.target.agent);
    // Only a listed deployment that is not flagged managed gets the full fetch. If the fetch
    // fails, or the full object is not managed either, the listing entry is kept.
    if (deployment && !managed_flag_of(*deployment)) {
      // A listing may leave the metadata out; the full object tells.
      try {
        auto id = quillmere::required_json_string(*deployment, "id", "existing deployment");
        Json full = quillmere::get_deployment(run.client(), id);
        if (managed_flag_of(full)) deployment = std::move(full);
      } catch (const Error&) {
      }
    }
  });
  // On the image path an existing deployment's source type is checked before any prompt, so a
  // mismatch can end the run before anything is overwritten.
  if (run.image_path && deployment) {
    finish_spinner_step(spinner, "Existing deployment uses a different source type",
                        [&] { check_image_source_type(name, *deployment); });
  }
  // A deployment deploy already manages is a redeploy: the repo probe, the warnings and the
  // confirmation are all skipped.
  if (deployment && is_managed_deployment(*deployment)) {
    spinner.succeed("Existing Managed Cindral deployment found");
    return true;
  }
  repo = finish_spinner_step(spinner, "Could not check existing resources",
                             [&] { return quillmere::probe_quirehold_repo(*run.quirehold, name); });
  spinner.succeed("Checked for existing resources");

  // Only the Unmanaged state warns; any other probe answer, or none, counts as safe for the repo.
  bool unmanaged_repo = repo == quillmere::QuireholdRepoState::Unmanaged;
  // No foreign deployment and no foreign repo means nothing would be overwritten, so the run
  // proceeds without asking.
  if (!deployment && !unmanaged_repo) return true;
  if (unmanaged_repo) {
    cli_output::log_warning(run.terminal(),
                            fmt::format("Quirehold repo '{}' already exists and was not created by `vyr deploy`. "
                                        "Deploying overwrites its instructions and deletes everything under skills/ "
                                        "that this project does not define (memories are preserved).",
                                        name));
  }
  if (deployment) {
    // The name the platform reports is shown when it is a string; otherwise the local target name
    // is shown.
    std::string shown = deployment->is_object() && deployment->contains("name") && (*deployment)["name"].is_string()
                            ? (*deployment)["name"].get<std::string>()
                            : name;
    cli_output::log_warning(run.terminal(),
                            fmt::format("First Managed Cindral deploy will overwrite the source and configuration of "
                                        "existing Quillmere deployment '{}'.",
                                        escape_control_chars(shown)));
  }
  // --yes skips the question, even without a terminal.
  if (run.args.yes) return true;
  if (!run.terminal().can_prompt_stdin()) {
    throw categorized_error(
        ErrorCategory::UserInput,
        fmt::format("Resources for deployment '{}' already exist and require confirmation before they can be "
                    "overwritten. Re-run with --yes to overwrite them, or pass --name to deploy under a different name.",
                    name));
  }
  // The default is false, so answering with Enter keeps the existing resources and cancels the
  // run.
  if (run.ctx.prompter.confirm({fmt::format("Overwrite existing resources for '{}' and continue?", name), false})) {
    return true;
  }
  cli_output::cancel_outro(run.terminal(), "Cancelled — existing resources left unchanged.");
  return false;
}

// Step 12: the agent's Quirehold repo brought in step with instructions.md and skills/; what
// it found decides the compile's context.
QuireholdSyncResult sync_quirehold(DeployRun& run) {
  // The memory flag passed is true only when the preflight found a memory declaration whose agent
  // part is set.
  return sync_quirehold_context({run.terminal(), run.ctx.prompter, *run.quirehold, run.layout, run.target.name,
                                 run.memory && run.memory->agent, run.args.context_strategy});
}

// Step 13.
compile::CompiledProject compile_project(DeployRun& run, const QuireholdSyncResult& synced) {
  return compile_for_deploy({run.terminal(), run.ctx.env, run.layout, run.build_dir(), run.runtime_dir, run.memory,
                             synced});
}

// Step 14: the compiled sandbox recipe baked into a ready snapshot, which the deployment's
// sandboxes start from; the private registry's password never reaches the deployment.
void bake_sandbox_recipe(DeployRun& run) {
  // Without a compiled recipe nothing is baked, recipe_snapshot stays empty and no snapshot
  // variable is set. The recipe is read from build_dir, so this must follow the compile.
  auto recipe = read_sandbox_recipe(run.layout, run.build_dir());
  if (!recipe) return;
  BakeServices services{run.ctx.http, run.ctx.clock, run.ctx.interrupt_flag(), run.ctx.env};
  RecipeBakeOutcome baked = bake_recipe_step(run.terminal(), run.client(), run.target.name, run.dotenv, *recipe, services);
  run.recipe_snapshot = baked.snapshot.name;
  run.secrets.replace("VYR_SANDBOX_RECIPE_SNAPSHOT", baked.snapshot.reference);
  // The variable holding the registry password is removed from the list, so it is not among the
  // entries sent later.
  if (baked.registry_password_env) run.secrets.remove(*baked.registry_password_env);
}

// The client for Sealwick: VYR_SEALWICK_URL's when set, else the platform's.
quillmere::PlatformClient sealwick_client(DeployRun& run) {
  return quillmere::sealwick_client_from_env(run.ctx.http, run.client(), run.dotenv, run.ctx.env);
}

// Step 17: without a terminal, a channel set-up that would have to ask fails the run now, before
// anything is built, rather than once the deployment is live.
void check_channels_before_build(DeployRun& run, const ResolvedChannels& channels) {
  // With neither a GitHub nor a Linear channel, no deployment look-up is made.
  if (!channels.github && !channels.linear) return;
  // On a first deploy nothing is found, and the GitHub precheck goes without a deployment id or
  // Runhall URL.
  auto existing = find_precheck_deployment(run.client(), run.target);
  if (channels.github) {
    GitHubPrecheck in;
    in.interactive = run.terminal().can_prompt_full();
    if (existing) {
      in.deployment_id = existing->id;
      in.runhall_url = existing->runhall_url;
    }
    in.app_owner_env = lookup_env_value("VYR_GITHUB_APP_OWNER", run.dotenv, run.ctx.env);
    in.webhook_elsewhere_env = lookup_env_value("VYR_GITHUB_WEBHOOK_ELSEWHERE", run.dotenv, run.ctx.env);
    // The Sealwick client is built lazily, only if the precheck calls this; it captures the run by
    // reference.
    in.sealwick = [&run] { return sealwick_client(run); };
    check_github_channel_before_deploy(*channels.github, in);
  }
  if (channels.linear) {
    check_linear_before_build(
        {run.terminal().can_prompt_full(), run.dotenv, run.ctx.env, run.ctx.http, run.client(), existing},
        *channels.linear);
  }
}

// Steps 15 to 18: requirements, connections, channels and required secrets.
ResolvedChannels resolve_requirements_and_channels(DeployRun& run, const compile::CompiledProject& compiled) {
  // Waiting is passed as !no_wait, and the pre-build channel check is handed over as a callback so
  // that the requirements step decides when it runs.
  auto checked = check_requirements_and_channels(
      run.env_check(), run.ctx.http, run.layout, compiled, run.ctx.env, !run.args.no_wait, run.target.name,
      [&run](const ResolvedChannels& channels) { check_channels_before_build(run, channels); });
  // The manifests are kept in the run for the live-step summary; the resolved channels go back to
  // run_deploy.
  run.channel_manifests = std::move(checked.channel_manifests);
  return std::move(checked.channels);
}

// What later steps know about the deployment once its id exists.
struct LiveDeployment {
  std::string id;
  // Known once the deployment object gave one; the notes of the wait use it.
  std::optional<std::string> dashboard;
};

void show_dashboard(const DeployRun& run, const std::string& url) {
  cli_output::show_link_note_simple(run.terminal(), "Deployment dashboard", {"", shown_url(url)});
}

// Once the deployment id is known (both paths): link, fetch, public URL, workspace line, dashboard.
LiveDeployment record_deployment(DeployRun& run, const std::string& id) {
  // The repo is linked before the fetch, and a failed fetch does not stop the link.
  quillmere::link_quirehold_repo(run.terminal(), run.client(), *run.quirehold, id, run.target.name);
  std::optional<Json> fetched;
  // A failed fetch is swallowed. The run continues with just the id: no public URL variable,
  // workspace line or dashboard from here.
  try {
    fetched = quillmere::get_deployment(run.client(), id);
  } catch (const Error&) {
  }
  run.ctx.telemetry_facts.deployment_id = id;
  if (fetched && fetched->is_object() && fetched->contains("name") && (*fetched)["name"].is_string()) {
    run.ctx.telemetry_facts.deployment_name = (*fetched)["name"].get<std::string>();
  }
  LiveDeployment live{id, std::nullopt};
  if (!fetched) return live;
  // A VYR_PUBLIC_API_URL the project set is kept. Otherwise the fetched one is added before the
  // later calls in deploy_artefact that pass run.secrets.entries().
  if (!run.secrets.contains("VYR_PUBLIC_API_URL")) {
    if (auto url = public_api_url_of(*fetched)) run.secrets.upsert("VYR_PUBLIC_API_URL", *url);
  }
  if (!run.workspace_line_shown) {
    if (auto tenant = tenant_id_of(*fetched)) {
      std::string label = *tenant;
      // The tenant id is shown as it stands unless a listed workspace has that id; then that
      // workspace's label is shown.
      for (const auto& workspace : run.workspaces) {
        if (workspace.id == *tenant) label = quillmere::workspace_label(workspace);
      }
      cli_output::log_info(run.terminal(), "Workspace: " + escape_control_chars(label));
      run.workspace_line_shown = true;
    }
  }
  live.dashboard = dashboard_url(*fetched, id, run.host_url);
  if (live.dashboard) show_dashboard(run, *live.dashboard);
  return live;
}

// A second chance at the dashboard link from the last answer, taken only when record_deployment
// found none, so the link is shown at most once.
void show_late_dashboard(const DeployRun& run, LiveDeployment& live, const Json& last_answer) {
  if (live.dashboard) return;
  live.dashboard = dashboard_url(last_answer, live.id, run.host_url);
  if (live.dashboard) show_dashboard(run, *live.dashboard);
}

// Step 19: the artefact and the deployment, in the order each path needs.
LiveDeployment deploy_artefact(DeployRun& run, const compile::CompiledProject&) {
  // Only a Prod deployment type sets the flag; any other type leaves it false.
  DeploymentStep step{run.terminal(), run.client(), run.target, run.args.deployment_type == args::DeploymentType::Prod};
  if (run.image_path) {
    // The image is built and pushed before the deployment is looked up or created.
    std::string image = build_and_push_image(run.terminal(), run.ctx.env, run.layout.language, *run.push_target,
                                             run.build_dir());
    auto found = find_or_create_image_deployment(step, image, run.secrets.entries());
    LiveDeployment live = record_deployment(run, found.id);
    // When the deployment was just created, its creation answer is used; otherwise an existing
    // deployment is updated to the new image and that answer is used.
    Json answer = found.created ? found.created_object
                                : update_deployment_image(step, found.id, image, run.secrets.entries());
    show_late_dashboard(run, live, answer);
    return live;
  }
  // Archived before the deployment is looked up or created, so that an archive the platform
  // would refuse leaves no empty deployment behind. Ctrl-C ends vyr during the archive, unless
  // an earlier step made it a flag: then the archive, and likewise the upload, stop at it.
  SourceArchive archive = create_source_archive(run.terminal(), run.build_dir(), temp_dir_of(run.ctx.env),
                                                run.tuning.max_archive_bytes, &ctrl_c_seen);
  // The archive already exists here; if creating it failed, no deployment was created.
  std::string id = find_or_create_source_deployment(step, run.secrets.entries());
  LiveDeployment live = record_deployment(run, id);
  Json answer = run_source_steps({run.terminal(), run.client(), run.ctx.http, &ctrl_c_seen}, std::move(archive), id,
                                 run.secrets.entries());
  show_late_dashboard(run, live, answer);
  return live;
}

// Steps 20 and 21. Returns the Runhall URL of the live deployment, or none when the run ends
// without waiting.
std::optional<std::string> wait_until_live(DeployRun& run, const LiveDeployment& live,
                                           const compile::CompiledProject& compiled,
                                           const ResolvedChannels& channels) {
  const std::string& name = run.target.name;
  // With --no-wait the run ends here with success and run_live is skipped, so schedules and
  // channel set-ups are not applied.
  if (run.args.no_wait) {
    if (compiled.schedules.is_object() && !compiled.schedules.empty()) {
      cli_output::log_warning(run.terminal(),
                              "Schedules were discovered, but --no-wait skips cron reconciliation until deploy completes.");
    }
    cli_output::outro(run.terminal(), fmt::format("Build triggered for '{}'. Not waiting (--no-wait).", name));
    return std::nullopt;
  }
  auto revision = latest_revision_id(run.client(), live.id);
  // With no revision, a run that has Slack, GitHub or Linear channels fails after the outro line,
  // since those set-ups need the live deployment; without channels it ends with success.
  if (!revision) {
    cli_output::outro(run.terminal(), fmt::format("Build triggered for '{}'. No revision to track yet.", name));
    if (channels.slack || channels.github || channels.linear) {
      throw error_msg(
          "Deployment started, but channel setup could not complete because no revision was available to track; retry "
          "`vyr deploy` once the deployment is live");
    }
    return std::nullopt;
  }
  RevisionWaitOptions options;
  // The deadline comes from --wait-timeout-seconds and the poll interval from the tuning, whose
  // default is RevisionWaitOptions'.
  options.timeout = std::chrono::seconds(run.args.wait_timeout_seconds);
  options.poll_interval = run.tuning.revision_poll_interval;
  wait_for_revision({run.terminal(), run.ctx.clock, run.ctx.interrupt_flag(), run.client(), live.dashboard, options},
                    live.id, *revision, name);
  // The deployment is fetched again after the wait, because the Runhall URL is only read from this
  // fresh object.
  Json deployment = with_context("failed to look up the deployment's Runhall URL",
                                 [&] { return quillmere::get_deployment(run.client(), live.id); });
  auto url = quillmere::deployment_url_of(deployment);
  // A live deployment without a Runhall URL is an error, so run_live never gets an empty URL.
  if (!url) throw error_msg("deployment is live, but the host backend response did not include an Runhall URL");
  return url;
}

// The GitHub set-up of the live steps.
void set_up_github(DeployRun& run, const ResolvedGitHubChannel& channel, const std::string& webhook_url,
                   const std::string& runhall_url, const std::string& deployment_id) {
  // Built from VYR_SEALWICK_URL when set, else from the platform client; the info line below
  // appears only for the override.
  quillmere::PlatformClient sealwick = sealwick_client(run);
  if (auto url = lookup_env_value("VYR_SEALWICK_URL", run.dotenv, run.ctx.env)) {
    cli_output::log_info(run.terminal(), "Using Sealwick at " + shown_url(*url));
  }
  quillmere::GitHubSetupContext context(std::move(sealwick));
  context.webhook_url = webhook_url;
  context.webhook_secret_env = lookup_env_value("GH_WEBHOOK_SECRET", run.dotenv, run.ctx.env);
  // The webhook secret is passed to register_secret before the set-up runs.
  if (context.webhook_secret_env) register_secret(*context.webhook_secret_env);
  context.app_owner_env = lookup_env_value("VYR_GITHUB_APP_OWNER", run.dotenv, run.ctx.env);
  context.webhook_elsewhere_env = lookup_env_value("VYR_GITHUB_WEBHOOK_ELSEWHERE", run.dotenv, run.ctx.env);
  context.deployment_id = deployment_id;
  context.runhall_url = runhall_url;
  context.project_dir = run.project_dir;
  context.interactive = run.terminal().can_prompt_full();
  GitHubSetup setup{run.terminal(),  run.ctx.prompter,  run.ctx.clock,    run.ctx.interrupt_flag(),
                    run.ctx.env,      std::move(context), run.tuning.github};
  setup_github_channel(setup, channel);
}

// Step 21: schedules, summary, channel set-ups, stale snapshots and the closing line.
void run_live(DeployRun& run, const std::string& runhall_url, const ResolvedChannels& channels,
              const compile::CompiledProject& compiled, const LiveDeployment& live) {
  // The GitHub and Linear set-ups are passed as callbacks bound to this run's deployment id and
  // Runhall URL; run_live_steps supplies each channel and its webhook URL.
  run_live_steps({run.terminal(), run.ctx.prompter, run.ctx.http, run.client(), run.target.name, live.id, runhall_url,
                  live.dashboard, run.agent.name, compiled.schedules, run.channel_manifests, channels,
                  run.recipe_snapshot, linear_workspace_from_env(run.dotenv, run.ctx.env),
                  [&](const ResolvedGitHubChannel& channel, const std::string& webhook_url) {
                    set_up_github(run, channel, webhook_url, runhall_url, live.id);
                  },
                  [&](const ResolvedLinearChannel& linear, const std::string& webhook_url) {
                    return run_linear_setup_step({run.ctx, run.dotenv, run.client(), live.id}, linear, webhook_url);
                  }});
}

}  // namespace

// Steps run strictly in this order because each reads what the previous ones stored in run. The
// first Error propagates and nothing earlier is undone.
Outcome run_deploy(CommandContext& ctx, const args::DeployArgs& args, const compile::ProjectLayout& layout,
                   const fs::path& project_dir, const fs::path& runtime_dir,
                   std::optional<quillmere::PlatformClient>& client_slot, const DeployTuning& tuning) {
  DeployRun run(ctx, args, layout, project_dir, runtime_dir, tuning, client_slot);
  resolve_platform_path(run);
  resolve_credentials(run);
  resolve_deployment_name(run);
  build_deploy_secrets(run);
  connect_platform(run);
  preflight(run);
  // The Quirehold client is built from the same host, key, workspace and credentials as the
  // platform client, before the first step that needs it.
  run.quirehold = quillmere::new_quirehold_client(ctx.http, quillmere::platform_api_url_for_host(run.host_url, run.api_url),
                                                  run.host_url, run.api_key, run.workspace_id, run.urls.credentials);
  // A declined overwrite returns cancelled before anything is synced, compiled or uploaded.
  if (!check_existing_resources(run)) return Outcome::cancelled();
  auto synced = sync_quirehold(run);
  auto compiled = compile_project(run, synced);
  bake_sandbox_recipe(run);
  auto channels = resolve_requirements_and_channels(run, compiled);
  auto live = deploy_artefact(run, compiled);
  auto runhall_url = wait_until_live(run, live, compiled, channels);
  // The live steps only run when the wait produced a Runhall URL.
  if (runhall_url) run_live(run, *runhall_url, channels, compiled, live);
  return Outcome::success();
}

}  // namespace vyr::deploy
