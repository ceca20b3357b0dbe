// The GitHub channel: its events, the App permissions they need, declared permissions and the
// repositories the App is limited to.
#include <algorithm>
#include <set>

#include "deploy/trigger_channels_steps.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vyr::deploy::channel_steps {

namespace {

// At most 50 declared permissions, checked before any of them is validated.
constexpr std::size_t kMaxDeclaredPermissions = 50;
constexpr std::size_t kMaxRepositories = 500;
// The default GitHub app name keeps the first 34 characters of the deployment name.
constexpr std::size_t kAppNameChars = 34;

// ASCII-only tests that, unlike std::islower, do not depend on the locale.
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// 1 to 64 bytes: a lower-case ASCII letter, then lower-case letters or "_".
bool is_permission_name(std::string_view name) {
  if (name.empty() || name.size() > 64 || !is_lower(name[0])) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return is_lower(c) || c == '_'; });
}

// A GitHub account name: 1 to 39 letters, digits and single inner dashes.
bool is_account_name(std::string_view owner) {
  // Example: "my-org" passes; "-org", "org-" and "a--b" fail.
  if (owner.empty() || owner.size() > 39 || owner.front() == '-' || owner.back() == '-') return false;
  if (owner.find("--") != std::string_view::npos) return false;
  return std::all_of(owner.begin(), owner.end(), [](char c) { return is_alnum(c) || c == '-'; });
}

bool is_repository_name(std::string_view name) {
  if (name.empty() || name.size() > 100 || name == "." || name == "..") return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return is_alnum(c) || c == '-' || c == '.' || c == '_'; });
}

// Example: ["Acme/Api", " acme/web ", "acme/api"] becomes ["acme/api", "acme/web"]. The set
// lower-cases and removes duplicates before the 500 limit and the one-owner check, so "Acme" and
// "acme" count as one owner.
std::vector<std::string> resolve_repositories(const std::vector<std::string>& entries) {
  // An empty list is an error, while an omitted list (no value) means every repository.
  if (entries.empty()) {
    throw error_msg(
        "GitHub channel app.repositories must list at least one repository; omit it to allow every repository.");
  }
  std::set<std::string> collected;
  for (const auto& raw : entries) {
    auto entry = trim_ascii(raw);
    auto slash = entry.find('/');
    // A second "/" fails, because is_repository_name does not allow "/": "a/b/c" is rejected.
    bool ok = slash != std::string_view::npos && is_account_name(entry.substr(0, slash)) &&
              is_repository_name(entry.substr(slash + 1));
    if (!ok) throw error_msg(fmt::format("GitHub channel app.repositories entry '{}' must be owner/name.", entry));
    collected.insert(ascii_lower(entry));
  }
  if (collected.size() > kMaxRepositories) {
    throw error_msg(fmt::format("GitHub channel app.repositories must list at most {} repositories.", kMaxRepositories));
  }
  std::set<std::string> owners;
  for (const auto& repo : collected) owners.insert(repo.substr(0, repo.find('/')));
  if (owners.size() != 1) {
    throw error_msg(fmt::format(
        "GitHub channel app.repositories must all belong to one owner, because one installation covers them "
        "(found: {}).",
        join(std::vector<std::string>(owners.begin(), owners.end()), ", ")));
  }
  return {collected.begin(), collected.end()};
}

std::string supported_events_list() {
  std::vector<std::string> names;
  for (const auto& row : kGitHubChannelEvents) names.emplace_back(row.event);
  return join(names, ", ");
}

}  // namespace

std::optional<ResolvedGitHubChannel> resolve_github(const Inputs& in) {
  // Null when no manifest names provider "github"; two or more throw.
  const auto* entry = single_provider_entry(in.manifests, "github", "GitHub");
  if (!entry) return std::nullopt;
  auto manifest = read_app_channel(*entry, "GitHub", read_github_channel_manifest);
  if (manifest.auto_reply) {
    throw error_msg("GitHub channels do not reply automatically; give the agent a GitHub MCP server to act on GitHub.");
  }

  ResolvedGitHubChannel channel;
  channel.name = manifest.name;
  channel.events_path = manifest.events_path;
  // Trimmed before sort_unique, so " push" and "push" merge into one event.
  for (const auto& event : manifest.provider_config.events) channel.events.emplace_back(trim_ascii(event));
  sort_unique(channel.events);
  // binary_search relies on channel.events being sorted by sort_unique above.
  auto handles = [&](std::string_view event) {
    return std::binary_search(channel.events.begin(), channel.events.end(), event);
  };
  for (const auto& event : channel.events) {
    bool known = std::any_of(kGitHubChannelEvents.begin(), kGitHubChannelEvents.end(),
                             [&](const auto& row) { return row.event == event; });
    if (!known) {
      throw error_msg(fmt::format("GitHub channel event '{}' is not supported. Supported events: {}.", event,
                                  supported_events_list()));
    }
  }

  // What the handled events need, raised row by row in table order.
  auto& permissions = channel.permissions;
  // "metadata" at read is always granted, and it is left out of permission_needs below.
  permissions["metadata"] = PermissionLevel::Read;
  for (const auto& row : kGitHubChannelEvents) {
    if (!handles(row.event)) continue;
    channel.webhook_events.emplace_back(webhook_event_of(row.event));
    // When two handled rows share a permission, the higher level by PermissionLevel's ordering
    // wins.
    auto [it, inserted] = permissions.try_emplace(std::string(row.permission), row.level);
    if (!inserted) it->second = std::max(it->second, row.level);
  }
  sort_unique(channel.webhook_events);
  for (const auto& [permission, level] : permissions) {
    if (permission == "metadata") continue;
    PermissionNeed need{permission, {}, level};
    for (const auto& row : kGitHubChannelEvents) {
      // Only events whose row level equals the final level are listed. For example, if one event
      // needs read and another write on the same permission, the write need names only the write
      // event.
      if (handles(row.event) && row.permission == permission && row.level == level) need.events.emplace_back(row.event);
    }
    std::sort(need.events.begin(), need.events.end());
    channel.permission_needs.push_back(std::move(need));
  }

  // Declared permissions may raise a level; a raised permission no longer needs explaining.
  const auto& app = manifest.provider_config.app;
  const std::map<std::string, std::string> no_permissions;
  const auto& declared = app ? app->permissions : no_permissions;
  if (declared.size() > kMaxDeclaredPermissions) {
    throw error_msg(fmt::format("GitHub channel app.permissions must list at most {} permissions.",
                                kMaxDeclaredPermissions));
  }
  // Every declared entry is validated first, so a bad name or level throws instead of being
  // skipped silently by valid_permission_grants.
  for (const auto& [name, word] : declared) {
    if (!is_permission_name(name)) {
      throw error_msg(fmt::format(
          "GitHub channel app.permissions has an invalid permission name '{}'; use GitHub's names, such as contents.",
          name));
    }
    if (!parse_access_level(word)) {
      throw error_msg(fmt::format("GitHub channel app.permissions.{} must be read or write.", name));
    }
  }
  for (const auto& [name, level] : valid_permission_grants(declared)) {
    // A new permission is added without a need entry. A higher declared level replaces the
    // computed one and drops its need. A lower declared level leaves the computed level: declaring
    // contents read when events need contents write keeps write.
    auto [it, inserted] = permissions.try_emplace(name, level);
    if (!inserted && it->second < level) {
      std::erase_if(channel.permission_needs,
                    [&name = name](const PermissionNeed& need) { return need.permission == name; });
      it->second = level;
    }
  }

  if (app && app->repositories) channel.repositories = resolve_repositories(*app->repositories);
  // Checked after every manifest check, so manifest errors are reported first.
  if (!in.wait) throw error_msg("An agent with a GitHub channel cannot be deployed with --no-wait.");

  std::string_view app_name = utf8_prefix(in.deployment_name, kAppNameChars);
  // Trailing dashes, underscores and spaces are trimmed. The empty check stops at an all-trimmed
  // name, which leaves the app name empty.
  while (!app_name.empty() && (app_name.back() == '-' || app_name.back() == '_' || app_name.back() == ' ')) {
    app_name.remove_suffix(1);
  }
  channel.app_name = app_name;
  return channel;
}

}  // namespace vyr::deploy::channel_steps
