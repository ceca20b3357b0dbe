/*
 * Gathers what a deployment's teardown must remove or tell the user about: agent repositories and
 * managed sandboxes matched by name, recipe and base snapshots, and the Sealwick apps, connections
 * and manual-deletion notes for its GitHub and Linear integrations. Each look-up lists remote
 * records and filters them by the naming rules from resource_names. Nothing here deletes anything;
 * the results only describe what to clean up.
 */
#include "deploy/teardown_lookups.hpp"

#include <algorithm>
#include <set>

#include "deploy/resource_names.hpp"
#include "quillmere/channel_app_connections.hpp"
#include "quillmere/sealwick.hpp"
#include "quillmere/sealwick_apps.hpp"

namespace vyr::deploy {

namespace {

constexpr std::string_view kGitHubWeb = "https://github.com/";

std::string github_app_note(std::string_view lead, std::string_view url) {
  return std::string(lead) + " Its owner can delete it under App settings → Advanced:\n" + std::string(url);
}

}  // namespace

std::vector<std::string> find_agent_repos(const quillmere::QuireholdClient& client, std::string_view deployment_name,
                                          const quillmere::RepoListLimits& limits) {
  std::vector<std::string> kept;
  for (auto& handle : quillmere::list_agent_repo_handles(client, limits)) {
    if (quillmere::is_agent_resource_name(handle, deployment_name)) kept.push_back(std::move(handle));
  }
  // Sorted so that the result does not depend on the listing's order.
  std::sort(kept.begin(), kept.end());
  return kept;
}

std::vector<std::string> find_managed_sandboxes(const quillmere::PlatformClient& client,
                                                std::string_view deployment_name,
                                                const quillmere::PageLimits& limits) {
  const std::vector<std::string> prefixes = sandbox_name_prefixes(deployment_name);
  // Several prefixes may list the same sandbox, so the names go through a set, which also makes
  // the output sorted and free of duplicates. Sandboxes already being deleted are skipped.
  std::set<std::string> names;
  for (const auto& prefix : prefixes) {
    for (auto& sandbox : quillmere::list_sandboxes(client, prefix, limits)) {
      if (sandbox.status == "deleting") continue;
      if (is_managed_sandbox_name(sandbox.name, prefixes)) names.insert(std::move(sandbox.name));
    }
  }
  return {names.begin(), names.end()};
}

std::vector<RecipeSnapshotRef> find_recipe_snapshots(const quillmere::PlatformClient& client,
                                                  std::string_view deployment_name,
                                                  const quillmere::PageLimits& limits) {
  std::vector<RecipeSnapshotRef> found;
  // Recipe and base snapshots share one list prefix. Unnamed snapshots and names that match
  // neither pattern are left out.
  for (auto& snapshot : quillmere::list_snapshots(client, recipe_snapshot_list_prefix(deployment_name), limits)) {
    if (!snapshot.name) continue;
    if (is_setup_snapshot_name(*snapshot.name, deployment_name) || is_base_snapshot_name(*snapshot.name, deployment_name)) {
      found.push_back({std::move(snapshot.id), std::move(*snapshot.name)});
    }
  }
  return found;
}

ChannelCleanup find_channel_cleanup(const quillmere::PlatformClient& sealwick, std::string_view deployment_id) {
  ChannelCleanup cleanup;
  std::vector<quillmere::SealwickApp> github_apps;
  // An absent app list counts as no apps, and only apps whose provider is "github" are kept.
  if (auto apps = quillmere::list_sealwick_apps(sealwick, deployment_id)) {
    for (auto& app : *apps) {
      if (app.provider == "github") github_apps.push_back(std::move(app));
    }
  }
  for (const auto& app : github_apps) cleanup.apps.push_back({app.id, app.slug});

  // The app-connection look-ups read records with `id` and `slug`.
  std::vector<SealwickObject> connections;
  for (auto& c : quillmere::list_connections(sealwick)) connections.push_back({std::move(c.connection_id), std::move(c.slug)});
  std::vector<std::string_view> suffixes{quillmere::kBotIdSuffix};
  // The webhook secret belongs to the App record while Sealwick holds one.
  if (github_apps.empty()) suffixes.push_back(quillmere::kWebhookSecretSuffix);
  // Matches connections named from the GitHub App prefix, the deployment id and one of the chosen
  // suffixes. The bot-id suffix is always one of them.
  for (auto& match : quillmere::app_connection_ids(connections, quillmere::kGitHubAppPrefix, deployment_id, suffixes)) {
    cleanup.connections.push_back({std::move(match.id), std::move(match.slug)});
  }
  // The connections returned by webhook_elsewhere_connections for this deployment are added as
  // they are.
  for (const auto* connection : quillmere::webhook_elsewhere_connections(connections, deployment_id)) {
    cleanup.connections.push_back(*connection);
  }

  for (const auto& app : github_apps) {
    // A note is added only for URLs on github.com, once for the app itself and once for each
    // stranded app, because the owner must delete them there.
    if (app.app_metadata && app.app_metadata->html_url.starts_with(kGitHubWeb)) {
      cleanup.notes.push_back(
          {"Delete the GitHub App on GitHub",
           github_app_note("GitHub has no API to delete an App, so the App this agent used still exists.",
                           app.app_metadata->html_url)});
    }
    for (const auto& stranded : app.stranded_apps) {
      if (!stranded.html_url.starts_with(kGitHubWeb)) continue;
      cleanup.notes.push_back(
          {"Delete the GitHub App on GitHub",
           github_app_note("GitHub created this App for the agent, but Sealwick could not store it.", stranded.html_url)});
    }
  }

  // Linear connections are found by exact slug, both the webhook-secret slug and the plain app
  // slug. A single note covers them when either one exists.
  const std::vector<quillmere::ConnectionSummary> linear_list = quillmere::list_connections(sealwick);
  bool linear_found = false;
  for (const std::string& slug : {quillmere::app_connection_slug_with_suffix(quillmere::kLinearAppPrefix, deployment_id,
                                                                             quillmere::kWebhookSecretSuffix),
                                  quillmere::app_connection_slug(quillmere::kLinearAppPrefix, deployment_id)}) {
    if (auto found = quillmere::find_connection_by_slug(linear_list, slug)) {
      cleanup.connections.push_back({found->connection_id, found->slug});
      linear_found = true;
    }
  }
  if (linear_found) {
    cleanup.notes.push_back({"Delete the Linear app in Linear",
                             "Linear has no API to delete an app, so the app this agent used still exists. A workspace "
                             "admin can delete it under Settings → Administration → API → OAuth Applications."});
  }
  return cleanup;
}

}  // namespace vyr::deploy
