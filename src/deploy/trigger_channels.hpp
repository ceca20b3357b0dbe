// Channel resolution: the project's channel manifests checked and completed into at most one
// Slack trigger channel, one GitHub channel and one Linear channel, with everything the
// set-up steps after a deploy need.
//
//   auto channels = resolve_trigger_channels(emitted.channel_manifests, /*wait=*/true, layout.root,
//                                            compiled.files, layout.language, deployment_name);
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compile/project_layout.hpp"
#include "deploy/trigger_channels_records.hpp"
#include "deploy/trigger_channels_tables.hpp"

namespace vyr::deploy {

struct ResolvedSlackChannel {
  std::string name;
  std::string app_name;
  // Empty when the manifest gives none.
  std::string description;
  // A 512×512 PNG: the manifest's icon file, or a generated icon.
  std::string icon_png;
  std::string background_color;
  bool trigger_on_all_messages = false;
  bool allow_bot_triggers = false;
};

// Why a permission is requested: the channel's events that need it at this level.
struct PermissionNeed {
  std::string permission;
  std::vector<std::string> events;
  PermissionLevel level = PermissionLevel::Read;
};

struct ResolvedGitHubChannel {
  std::string name;
  std::string events_path;
  // Trimmed, sorted, without duplicates.
  std::vector<std::string> events;
  // The webhook event of each handled event (the text before its first "."), sorted, unique.
  std::vector<std::string> webhook_events;
  std::string app_name;
  // None: every repository; else sorted, unique, lower-case "owner/name" entries of one owner.
  std::optional<std::vector<std::string>> repositories;
  // In permission-name order; never "metadata".
  std::vector<PermissionNeed> permission_needs;
  // What the App must hold; always has "metadata".
  std::map<std::string, PermissionLevel> permissions;
};

struct ResolvedLinearChannel {
  std::string name;
  std::string events_path;
  std::vector<std::string> events;
  std::vector<std::string> resource_types;
  std::vector<std::string> default_scopes;
  std::vector<std::string> allowed_scopes;
  std::string app_name;
  std::string description;
  // The icon path as written (trimmed), relative to channels/.
  std::optional<std::string> icon;
  bool handles_agent_sessions = false;
};

struct ResolvedChannels {
  std::optional<ResolvedSlackChannel> slack;
  std::optional<ResolvedGitHubChannel> github;
  std::optional<ResolvedLinearChannel> linear;
};

// Checks the manifests and resolves the channels. `wait` is false for `deploy --no-wait`,
// which no trigger, GitHub or Linear channel allows. `build_files` are the compile's files,
// relative slash paths in the build; `language` picks the spelling of field names in messages;
// `deployment_name` gives default app names. Reads files under channels/, writes nothing.
// Throws Error: the first failed check, with the JSON reader's or the system's error as cause.
ResolvedChannels resolve_trigger_channels(const ChannelManifests& manifests, bool wait,
                                          const std::filesystem::path& project_root,
                                          const std::vector<std::string>& build_files,
                                          compile::ProjectLanguage language, std::string_view deployment_name);

// The entries of a declared permission map whose level word is exactly "read" or "write", in
// name order; other entries are skipped.
std::vector<std::pair<std::string, PermissionLevel>> valid_permission_grants(
    const std::map<std::string, std::string>& declared);

// The app part of the Slack set-up request.
struct SlackAppSettings {
  std::string name;
  std::string description;
  // "data:image/png;base64,..." of the icon.
  std::string image;
  std::string background_color;
  bool trigger_on_all_messages = false;
  bool allow_bot_triggers = false;
};

SlackAppSettings slack_app_settings(const ResolvedSlackChannel& channel);

// The settings as the platform takes them, in the Slack set-up request and in the build-artifact
// report: {"app": {"name", "description", "image", "background_color"}, "options":
// {"triggerOnAllMessages", "allowBotTriggers"}}.
Json slack_settings_json(const ResolvedSlackChannel& channel);

}  // namespace vyr::deploy
