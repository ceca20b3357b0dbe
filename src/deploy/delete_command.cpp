/*
 * Runs the delete command. set_up resolves the env file, credentials, target and the platform and
 * Quirehold clients; a chain of look-ups then fills an Inventory, where the deployment and repo
 * look-ups propagate their errors while the sandbox, snapshot, registry and channel look-ups only
 * record theirs. When nothing is found the command ends there; otherwise it prints the plan, asks
 * for confirmation, and remove_all deletes in a fixed order while a Leftovers tally shrinks, so a
 * failure can say what remains. Notes on skipped look-ups and the channels' own notes close the
 * run.
 */
#include "deploy/delete_command.hpp"

#include <fmt/format.h>

#include "cli_output/log_lines.hpp"
#include "cli_output/spinner.hpp"
#include "compile/agent_definition.hpp"
#include "compile/compile.hpp"
#include "compile/deployment_name.hpp"
#include "deploy/deploy_settings.hpp"
#include "deploy/resource_names.hpp"
#include "deploy/spinner_step.hpp"
#include "deploy/teardown_lookups.hpp"
#include "env.hpp"
#include "quillmere/deployments.hpp"
#include "quillmere/platform_urls.hpp"
#include "quillmere/runtime_crons.hpp"
#include "quillmere/sealwick.hpp"
#include "quillmere/sealwick_apps.hpp"
#include "quillmere/sign_in.hpp"
#include "util/utf8.hpp"

namespace vyr::deploy {

namespace fs = std::filesystem;

namespace {

using cli_output::Spinner;

// Appended to the notes for sandboxes, snapshots and the registry.
constexpr std::string_view kSandboxDocs = "https://docs.quillmere.example/cindrals/sandboxes";

// Server text (ids, names, slugs) as it is safe to show.
std::string shown(std::string_view text) { return escape_control_chars(text); }

// State shared by all steps of one run. client and quirehold stay empty until set_up fills them
// and every later step dereferences them, so set_up must run first; dotenv is reused by both
// channel steps to build the Sealwick client.
struct DeleteRun {
  CommandContext& ctx;
  const args::DeleteArgs& args;
  const compile::ProjectLayout& layout;
  fs::path project_dir;
  const DeleteTuning& tuning;

  DotenvMap dotenv;
  std::string host_url;
  DeploymentTarget target;
  std::optional<quillmere::PlatformClient> client;
  std::optional<quillmere::QuireholdClient> quirehold;

  const Terminal& terminal() const { return ctx.terminal; }
  const std::string& name() const { return target.name; }
  // A deployment addressed by name goes together with its tracing project.
  bool by_name() const { return !target.agent; }
  // Used by the plan, the deletion line and the leftover note so all three say the same.
  std::string tracing_suffix() const { return by_name() ? " and its tracing project" : ""; }
};

// A look-up that may fail without ending the command: its error text is kept for the plan.
template <class T>
struct Found {
  // When error is set, items stays default-constructed (empty), so later steps treat the resource
  // as absent.
  T items{};
  std::optional<std::string> error;
};

struct Inventory {
  std::optional<std::string> deployment_id;
  std::optional<std::string> runhall_url;
  std::vector<std::string> repos;
  Found<std::vector<std::string>> sandboxes;
  Found<std::vector<RecipeSnapshotRef>> snapshots;
  Found<std::optional<std::string>> registry;
  Found<std::optional<ChannelCleanup>> channels;

  // Channels are not counted here: look_up_channels runs only with a deployment id, which already
  // makes this true. runhall_url alone is also not a resource.
  bool has_resources() const {
    return deployment_id || !repos.empty() || !sandboxes.items.empty() || !snapshots.items.empty() ||
           registry.items.has_value();
  }
  // Only picks the final wording, "Nothing else" instead of "Nothing", when nothing was found.
  bool any_lookup_failed() const { return sandboxes.error || snapshots.error || registry.error || channels.error; }
};

void set_up(DeleteRun& run) {
  run.dotenv = load_dotenv(run.project_dir / ".env");
  auto urls = quillmere::command_platform_urls(run.dotenv, run.ctx.env, run.args.host_url);
  run.host_url = urls.host_url;
  const std::string& api_url = urls.api_url;
  std::string api_key =
      quillmere::resolve_api_key(run.ctx, run.dotenv, run.project_dir / ".env", api_url, urls.credentials);
  auto workspace_id = resolve_workspace_id(run.args.workspace_id, run.dotenv, run.ctx.env);
  // An explicit --name is normalized; otherwise the agent name comes from the project through the
  // extractor, and deployment_target then applies the agent environment.
  std::string base = run.args.name
                         ? compile::normalize_name(*run.args.name)
                         : compile::agent_name_of_project(run.layout, compile::extractor_python(run.layout, run.ctx.env));
  run.target = deployment_target(base, run.args.agent_environment);
  run.client =
      quillmere::new_platform_client(run.ctx.http, run.host_url, api_url, api_key, workspace_id, urls.credentials);
  run.quirehold =
      quillmere::new_quirehold_client(run.ctx.http, quillmere::platform_api_url_for_host(run.host_url, api_url),
                                      run.host_url, api_key, workspace_id, urls.credentials);
}

// Runs a look-up that may fail: the spinner ends with `failure` in the normal style and the
// error text is kept. An interruption still ends the command.
template <class T, class F>
Found<T> kept_lookup(Spinner& spinner, std::string_view failure, F&& step) {
  // Example: a listing error other than cancellation leaves items empty and error holding its
  // chain text, which show_plan and show_leftover_notes print later.
  Found<T> found;
  try {
    found.items = step();
  } catch (const Error& e) {
    // Cancellation ends the spinner as failed and rethrows so the whole command stops; other
    // errors end it through succeed with the failure text, so the run continues looking like a
    // finished step.
    if (is_cancelled(e)) {
      stop_spinner_failed(spinner, failure, &e);
      throw;
    }
    spinner.succeed(failure);
    found.error = e.chain_text();
  }
  return found;
}

// This look-up uses finish_spinner_step, so a failure to reach the platform ends the command
// before anything is deleted.
void look_up_deployment(DeleteRun& run, Inventory& inventory) {
  Spinner spinner(run.terminal(), fmt::format("Looking up deployment '{}'", run.name()));
  auto found = finish_spinner_step(spinner, "Could not reach Quillmere",
                                   [&] { return quillmere::find_deployment(*run.client, run.name(), run.target.agent); });
  // Only an object with a string id counts as found; any other answer is reported as no
  // deployment.
  if (found && found->is_object() && found->contains("id") && (*found)["id"].is_string()) {
    const std::string id = (*found)["id"].get<std::string>();
    inventory.deployment_id = id;
    inventory.runhall_url = quillmere::deployment_url_of(*found);
    if (!inventory.runhall_url) {
      // A listing may leave the URLs out; without them the schedules are simply not removed.
      try {
        // Errors other than cancellation are dropped, leaving runhall_url empty, which makes
        // delete_schedules skip the schedules.
        inventory.runhall_url = quillmere::deployment_url_of(quillmere::get_deployment(*run.client, id));
      } catch (const Error& e) {
        if (is_cancelled(e)) throw;
      }
    }
    spinner.succeed("Found deployment " + shown(id));
  } else {
    spinner.succeed(fmt::format("No deployment named '{}'", run.name()));
  }
}

// A repo listing failure ends the command, unlike the look-ups that follow.
void look_up_repos(DeleteRun& run, Inventory& inventory) {
  Spinner spinner(run.terminal(), "Looking up Quirehold repos");
  inventory.repos = finish_spinner_step(spinner, "Could not list Quirehold repos", [&] {
    return find_agent_repos(*run.quirehold, run.name(), run.tuning.repo_pages);
  });
  spinner.succeed(inventory.repos.empty() ? std::string("No Quirehold repos to remove")
                                          : fmt::format("Found {} Quirehold repo(s)", inventory.repos.size()));
}

void look_up_sandboxes(DeleteRun& run, Inventory& inventory) {
  Spinner spinner(run.terminal(), "Looking up managed sandboxes");
  inventory.sandboxes = kept_lookup<std::vector<std::string>>(spinner, "Could not list managed sandboxes", [&] {
    return find_managed_sandboxes(*run.client, run.name(), run.tuning.pages);
  });
  // kept_lookup has already ended the spinner with the failure text, so it must not be ended
  // again.
  if (inventory.sandboxes.error) return;
  const auto count = inventory.sandboxes.items.size();
  spinner.succeed(count ? fmt::format("Found {} managed sandbox(es)", count) : "No managed sandboxes to remove");
}

void look_up_snapshots(DeleteRun& run, Inventory& inventory) {
  Spinner spinner(run.terminal(), "Looking up recipe snapshots");
  inventory.snapshots = kept_lookup<std::vector<RecipeSnapshotRef>>(spinner, "Could not list recipe snapshots", [&] {
    return find_recipe_snapshots(*run.client, run.name(), run.tuning.pages);
  });
  if (inventory.snapshots.error) return;
  const auto count = inventory.snapshots.items.size();
  spinner.succeed(count ? fmt::format("Found {} recipe snapshot(s)", count) : "No recipe snapshots to remove");
}

void look_up_registry(DeleteRun& run, Inventory& inventory) {
  Spinner spinner(run.terminal(), "Looking up sandbox registry");
  // The registry name is derived from the deployment name, and the look-up only checks whether it
  // exists.
  const std::string registry = sandbox_registry_name(run.name());
  inventory.registry = kept_lookup<std::optional<std::string>>(spinner, "Could not look up sandbox registry", [&] {
    return quillmere::get_sandbox_registry(*run.client, registry) ? std::optional<std::string>(registry) : std::nullopt;
  });
  if (inventory.registry.error) return;
  spinner.succeed(inventory.registry.items ? fmt::format("Found sandbox registry '{}'", registry)
                                           : std::string("No sandbox registry to remove"));
}

void look_up_channels(DeleteRun& run, Inventory& inventory) {
  // Channel cleanup is found by deployment id, so without a deployment there is nothing to look up
  // and the spinner never starts.
  if (!inventory.deployment_id) return;
  Spinner spinner(run.terminal(), "Looking up channel connections");
  inventory.channels =
      kept_lookup<std::optional<ChannelCleanup>>(spinner, "Could not look up channel connections", [&] {
        auto sealwick = quillmere::sealwick_client_from_env(run.ctx.http, *run.client, run.dotenv, run.ctx.env);
        return std::optional<ChannelCleanup>(find_channel_cleanup(sealwick, *inventory.deployment_id));
      });
  if (inventory.channels.error) return;
  auto& cleanup = inventory.channels.items;
  // An empty cleanup clears the spinner line and is reset, so the plan, leftover tally and channel
  // notes all treat it as absent.
  if (cleanup->empty()) {
    spinner.clear();
    cleanup.reset();
    return;
  }
  // Apps and connections are counted together as channel connections.
  spinner.succeed(fmt::format("Found {} channel connection(s)", cleanup->apps.size() + cleanup->connections.size()));
}

// Lists a warning per planned removal, or, for a look-up that failed, that its kind will be
// skipped with the kept error text; server-sourced text goes through shown.
void show_plan(const DeleteRun& run, const Inventory& inventory) {
  const Terminal& t = run.terminal();
  if (inventory.deployment_id) {
    cli_output::log_warning(t, "Will delete the Quillmere deployment" + run.tracing_suffix());
  }
  for (const auto& repo : inventory.repos) cli_output::log_warning(t, fmt::format("Will delete Quirehold repo '{}'", shown(repo)));
  if (inventory.sandboxes.error) {
    cli_output::log_warning(t, "Could not list managed sandboxes, so none will be deleted: " + shown(*inventory.sandboxes.error));
  } else if (!inventory.sandboxes.items.empty()) {
    cli_output::log_warning(t, fmt::format("Will delete {} managed sandbox(es)", inventory.sandboxes.items.size()));
  }
  if (inventory.snapshots.error) {
    cli_output::log_warning(t, "Could not list recipe snapshots, so none will be deleted: " + shown(*inventory.snapshots.error));
  } else if (!inventory.snapshots.items.empty()) {
    cli_output::log_warning(t, fmt::format("Will delete {} recipe snapshot(s)", inventory.snapshots.items.size()));
  }
  if (inventory.registry.error) {
    cli_output::log_warning(
        t, "Could not look up the sandbox registry, so it will not be deleted: " + shown(*inventory.registry.error));
  } else if (inventory.registry.items) {
    cli_output::log_warning(t, fmt::format("Will delete sandbox registry '{}'", *inventory.registry.items));
  }
  if (inventory.channels.error) {
    cli_output::log_warning(
        t, "Could not look up channel connections, so none will be deleted: " + shown(*inventory.channels.error));
  } else if (inventory.channels.items) {
    for (const auto& app : inventory.channels.items->apps) {
      cli_output::log_warning(t, fmt::format("Will delete the Sealwick app behind connection '{}'", shown(app.slug)));
    }
    for (const auto& connection : inventory.channels.items->connections) {
      cli_output::log_warning(t, fmt::format("Will delete Sealwick connection '{}'", shown(connection.slug)));
    }
  }
}

// Returns false when the user declined.
bool confirm(DeleteRun& run) {
  // --yes skips the prompt; without an interactive stdin the command refuses with a user-input
  // error instead of deleting unasked. The prompt defaults to no.
  if (run.args.yes) return true;
  if (!run.terminal().can_prompt_stdin()) {
    throw categorized_error(ErrorCategory::UserInput,
                            fmt::format("Refusing to delete '{}' without confirmation. Re-run with --yes.", run.name()));
  }
  if (run.ctx.prompter.confirm(
          {fmt::format("Delete '{}'? Agent memory, thread history, and recipe snapshots cannot be recovered.", run.name()),
           false})) {
    return true;
  }
  cli_output::cancel_outro(run.terminal(), "Cancelled — nothing was deleted.");
  return false;
}

// What the removals have not reached yet, for the note after a failed one.
struct Leftovers {
  // Each field starts at the full inventory and is lowered as its removal completes; any field
  // still set is printed after a failure.
  std::size_t sandboxes = 0;
  std::size_t snapshots = 0;
  std::optional<std::string> registry;
  std::size_t channel_objects = 0;
  bool deployment = false;
  std::vector<std::string> repos;

  // Lines follow the removal order, so the note reads in the order a second run would delete.
  std::vector<std::string> lines(const DeleteRun& run) const {
    std::vector<std::string> out;
    if (sandboxes) out.push_back(fmt::format("{} managed sandbox(es)", sandboxes));
    if (snapshots) out.push_back(fmt::format("{} recipe snapshot(s)", snapshots));
    if (registry) out.push_back(fmt::format("sandbox registry '{}'", *registry));
    if (channel_objects) out.push_back(fmt::format("{} channel connection(s)", channel_objects));
    if (deployment) out.push_back("the Quillmere deployment" + run.tracing_suffix());
    for (const auto& repo : repos) out.push_back(fmt::format("Quirehold repo '{}'", shown(repo)));
    return out;
  }
};

// Example: 3 sandboxes, 2 snapshots, a registry and a deployment give counts 3 and 2, the registry
// name and deployment true.
Leftovers leftovers_of(const Inventory& inventory) {
  Leftovers left;
  left.sandboxes = inventory.sandboxes.items.size();
  left.snapshots = inventory.snapshots.items.size();
  left.registry = inventory.registry.items;
  if (inventory.channels.items) {
    left.channel_objects = inventory.channels.items->apps.size() + inventory.channels.items->connections.size();
  }
  left.deployment = inventory.deployment_id.has_value();
  left.repos = inventory.repos;
  return left;
}

// One bulk call; once it returns, left.sandboxes is zeroed even if some were skipped, since those
// were handled and reported below rather than left undone.
void delete_sandboxes(DeleteRun& run, const std::vector<std::string>& names, Leftovers& left) {
  if (names.empty()) return;
  Spinner spinner(run.terminal(), fmt::format("Deleting {} managed sandbox(es)", names.size()));
  auto result = finish_spinner_step(spinner, "Could not delete managed sandboxes",
                                    [&] { return quillmere::delete_sandboxes(*run.client, names); });
  left.sandboxes = 0;
  spinner.succeed(fmt::format("Deleted {} managed sandbox(es)", result.deleted.size()));
  for (const auto& skipped : result.skipped) {
    cli_output::log_info(run.terminal(), skipped.reason ? fmt::format("Skipped sandbox '{}': {}", shown(skipped.name),
                                                                      shown(*skipped.reason))
                                                        : fmt::format("Skipped sandbox '{}'", shown(skipped.name)));
  }
}

// Snapshots are deleted one at a time so the tally stays exact. Example: with 2 snapshots, if the
// second throws, left.snapshots was lowered once and the note names 1 still in place. An in-use
// snapshot is counted as handled but not as deleted.
void delete_snapshots(DeleteRun& run, const std::vector<RecipeSnapshotRef>& snapshots, Leftovers& left) {
  if (snapshots.empty()) return;
  Spinner spinner(run.terminal(), fmt::format("Deleting {} recipe snapshot(s)", snapshots.size()));
  std::size_t deleted = 0;
  std::vector<std::string> in_use;
  for (const auto& snapshot : snapshots) {
    spinner.set_message(fmt::format("Deleting recipe snapshot '{}'", shown(snapshot.name)));
    auto outcome = finish_spinner_step(spinner, fmt::format("Could not delete recipe snapshot '{}'", shown(snapshot.name)),
                                       [&] { return quillmere::delete_snapshot(*run.client, snapshot.id); });
    // Lowered only after the call returns, so the failing snapshot itself stays counted.
    --left.snapshots;
    if (outcome == quillmere::SnapshotDeleteOutcome::Deleted) ++deleted;
    if (outcome == quillmere::SnapshotDeleteOutcome::InUse) in_use.push_back(snapshot.name);
  }
  spinner.succeed(fmt::format("Deleted {} recipe snapshot(s)", deleted));
  for (const auto& name : in_use) {
    cli_output::log_info(run.terminal(),
                         fmt::format("Skipped recipe snapshot '{}': still in use by one or more sandboxes", shown(name)));
  }
}

// left.registry is cleared only after the delete returns, so a failure leaves the name in the
// note.
void delete_registry(DeleteRun& run, const std::optional<std::string>& registry, Leftovers& left) {
  if (!registry) return;
  Spinner spinner(run.terminal(), fmt::format("Deleting sandbox registry '{}'", *registry));
  finish_spinner_step(spinner, fmt::format("Could not delete sandbox registry '{}'", *registry),
                      [&] { quillmere::delete_sandbox_registry(*run.client, *registry); });
  left.registry.reset();
  spinner.succeed(fmt::format("Deleted sandbox registry '{}'", *registry));
}

// Schedules stop with the deployment, so a failure here only warns in the spinner's line.
void delete_schedules(DeleteRun& run, const std::optional<std::string>& runhall_url) {
  // Without a Runhall URL the schedules cannot be addressed and the step is skipped without a
  // line. Schedules are not part of Leftovers.
  if (!runhall_url) return;
  Spinner spinner(run.terminal(), "Deleting schedules");
  std::size_t removed = 0;
  try {
    // The loose rule is passed through to remove_managed_crons; which crons it matches is decided
    // there.
    removed = quillmere::remove_managed_crons(*run.client, *runhall_url, quillmere::ManagedCronRule::Loose);
  } catch (const Error& e) {
    if (is_cancelled(e)) {
      stop_spinner_failed(spinner, "Could not delete schedules", &e);
      throw;
    }
    spinner.succeed("Could not delete schedules; they stop when the deployment is torn down");
    return;
  }
  // Nothing removed clears the line instead of printing a zero count.
  if (removed == 0) {
    spinner.clear();
    return;
  }
  spinner.succeed(fmt::format("Deleted {} schedule(s)", removed));
}

// One Sealwick client is built inside the step so its construction failure is reported by the same
// spinner. A false return from a delete call is not counted as deleted, but the tally still drops
// because the object was handled.
void delete_channel_objects(DeleteRun& run, const std::optional<ChannelCleanup>& cleanup, Leftovers& left) {
  if (!cleanup || cleanup->empty()) return;
  Spinner spinner(run.terminal(), "Deleting channel connections");
  std::size_t deleted = 0;
  finish_spinner_step(spinner, "Could not delete the channel connections", [&] {
    auto sealwick = quillmere::sealwick_client_from_env(run.ctx.http, *run.client, run.dotenv, run.ctx.env);
    for (const auto& app : cleanup->apps) {
      if (quillmere::delete_sealwick_app(sealwick, app.id)) ++deleted;
      // Decremented per object inside the loop, so a throw midway leaves exactly the unhandled
      // apps and connections counted.
      --left.channel_objects;
    }
    for (const auto& connection : cleanup->connections) {
      if (quillmere::delete_connection(sealwick, connection.id)) ++deleted;
      --left.channel_objects;
    }
  });
  spinner.succeed(fmt::format("Deleted {} channel connection(s)", deleted));
}

// by_name is passed along so a deployment addressed by name is deleted together with its tracing
// project; a false result is reported as already gone.
void delete_deployment(DeleteRun& run, const std::string& id, Leftovers& left) {
  Spinner spinner(run.terminal(), fmt::format("Deleting deployment '{}'", run.name()));
  bool deleted = finish_spinner_step(spinner, "Could not delete the deployment",
                                     [&] { return quillmere::delete_deployment(*run.client, id, run.by_name()); });
  left.deployment = false;
  spinner.succeed(deleted ? fmt::format("Deleted deployment '{}'{}", run.name(), run.tracing_suffix())
                          : fmt::format("Deployment '{}' was already gone", run.name()));
}

// Repos are deleted one by one with the spinner message naming each.
void delete_repos(DeleteRun& run, const std::vector<std::string>& repos, Leftovers& left) {
  if (repos.empty()) return;
  Spinner spinner(run.terminal(), "Deleting Quirehold repos");
  std::size_t deleted = 0;
  for (const auto& repo : repos) {
    spinner.set_message(fmt::format("Deleting Quirehold repo '{}'", shown(repo)));
    if (finish_spinner_step(spinner, fmt::format("Could not delete Quirehold repo '{}'", shown(repo)),
                            [&] { return quillmere::delete_quirehold_repo(*run.quirehold, repo); })) {
      ++deleted;
    }
    // left.repos is a copy of the same list in the same order, so the front is always the repo
    // just handled; a throw before this line keeps it in the note.
    left.repos.erase(left.repos.begin());
  }
  spinner.succeed(fmt::format("Deleted {} Quirehold repo(s)", deleted));
}

// The removals in their fixed order: what may still use a resource goes before it, and the
// repos go last, once no deployment reads them any more. The first failure ends the run; the
// note then names everything that is still in place, which a second run finds again.
void remove_all(DeleteRun& run, const Inventory& inventory) {
  // Cancellation is rethrown without a note; any other error prints what the tally still holds,
  // then rethrows the removal's own error.
  Leftovers left = leftovers_of(inventory);
  try {
    delete_sandboxes(run, inventory.sandboxes.items, left);
    delete_snapshots(run, inventory.snapshots.items, left);
    delete_registry(run, inventory.registry.items, left);
    delete_schedules(run, inventory.runhall_url);
    delete_channel_objects(run, inventory.channels.items, left);
    if (inventory.deployment_id) delete_deployment(run, *inventory.deployment_id, left);
    delete_repos(run, inventory.repos, left);
  } catch (const Error& e) {
    if (is_cancelled(e)) throw;
    auto lines = left.lines(run);
    if (!lines.empty()) {
      std::string text = "These were left in place:";
      for (const auto& line : lines) text += "\n" + line;
      text += "\n\nRun `vyr delete` again to remove what is left.";
      try {
        cli_output::note(run.terminal(), "Not deleted", text);
      } catch (const Error&) {
        // The removal's error is the one to report.
      }
    }
    throw;
  }
}

// Notes only for look-ups whose error was kept, since those resources were never in the plan; they
// show on both the early exit and after a full removal.
void show_leftover_notes(const DeleteRun& run, const Inventory& inventory) {
  const Terminal& t = run.terminal();
  const std::string docs(kSandboxDocs);
  if (inventory.sandboxes.error) {
    cli_output::note(t, "Sandboxes were not deleted",
                     "Listing managed sandboxes failed, so none were removed. Quillmere still stops an idle sandbox "
                     "and deletes it after its retention window; you can also remove them by hand.\n" + docs);
  }
  if (inventory.snapshots.error) {
    cli_output::note(t, "Recipe snapshots were not deleted",
                     "Listing sandbox recipe snapshots failed, so none were removed. You can remove leftover recipe "
                     "snapshots by hand in Quillmere.\n" + docs);
  }
  if (inventory.registry.error) {
    cli_output::note(t, "Sandbox registry was not deleted",
                     "Looking up the deployment-owned private image registry failed, so it was not removed. You can "
                     "remove it by hand in Quillmere.\n" + docs);
  }
  if (inventory.channels.error) {
    cli_output::note(t, "Channel connections were not deleted",
                     "Looking up the deployment's channel connections in Sealwick failed, so they were not removed. "
                     "You can remove them with `vyr connections delete`.");
  }
}

// The notes come from the channel cleanup and are escaped with line breaks kept so multi-line text
// stays readable.
void show_channel_notes(const DeleteRun& run, const Inventory& inventory) {
  if (!inventory.channels.items) return;
  for (const auto& note : inventory.channels.items->notes) {
    cli_output::note(run.terminal(), note.title, escape_control_chars(note.text, LineBreaks::Keep));
  }
}

}  // namespace

Outcome run_delete(CommandContext& ctx, const args::DeleteArgs& args, const compile::ProjectLayout& layout,
                   const fs::path& project_dir, const DeleteTuning& tuning) {
  // Members after tuning start empty and are filled by set_up.
  DeleteRun run{ctx, args, layout, project_dir, tuning, {}, {}, {}, {}, {}};
  set_up(run);

  Inventory inventory;
  look_up_deployment(run, inventory);
  look_up_repos(run, inventory);
  look_up_sandboxes(run, inventory);
  look_up_snapshots(run, inventory);
  look_up_registry(run, inventory);
  look_up_channels(run, inventory);

  // Found nothing: exits with success, still showing notes for any look-up that failed, and never
  // prompts.
  if (!inventory.has_resources()) {
    show_leftover_notes(run, inventory);
    cli_output::outro(run.terminal(), inventory.any_lookup_failed()
                                          ? fmt::format("Nothing else to delete for '{}'.", run.name())
                                          : fmt::format("Nothing to delete for '{}'.", run.name()));
    return Outcome::success();
  }
  show_plan(run, inventory);
  // A declined prompt has already printed its cancel outro, so only the outcome is returned.
  if (!confirm(run)) return Outcome::cancelled();

  // Any removal error propagates from here, so the closing notes and outro print only after every
  // removal succeeded.
  remove_all(run, inventory);
  show_leftover_notes(run, inventory);
  show_channel_notes(run, inventory);
  cli_output::outro(run.terminal(), fmt::format("Deleted '{}'.", run.name()));
  return Outcome::success();
}

}  // namespace vyr::deploy
