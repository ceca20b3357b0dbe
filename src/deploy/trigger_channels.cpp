/*
 * Turns the project's channel manifests into resolved channels for deploy.
 * resolve_trigger_channels reads every manifest's header, takes the one entry whose transport is
 * the trigger-server transport and passes it to resolve_slack, which checks the Slack manifest and
 * fills in the app name, icon and colours. GitHub and Linear come from the channel_steps
 * resolvers, which share single_provider_entry and sort_unique defined here. A Slack icon is
 * either a file under channels/, opened through read_channel_file and checked as a 512×512 PNG, or
 * one generated from the app name. slack_app_settings and slack_settings_json then give a resolved
 * Slack channel the request shape, with the icon embedded as a base64 data URL.
 */
#include "deploy/trigger_channels.hpp"

#include <algorithm>

#include "deploy/trigger_channels_files.hpp"
#include "deploy/trigger_channels_icon.hpp"
#include "deploy/trigger_channels_steps.hpp"
#include "util/base64.hpp"
#include "util/file_io.hpp"
#include "util/png_writer.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vyr::deploy {

namespace {

// 1,000,000 bytes is the "1 MB" of the messages, used both for read_channel_file's size check and
// for the read below.
constexpr std::uintmax_t kMaxSlackIconBytes = 1000000;
// The default Slack app name keeps this many characters of the deployment name, counted as
// utf8_prefix counts them.
constexpr std::size_t kSlackAppNameChars = 35;
constexpr std::string_view kSlackIconLabel = "Slack channel icon";

// Big-endian 32-bit read at `at`; the caller must ensure at + 4 <= size. For example, bytes 00 00
// 02 00 give 512.
std::uint32_t u32_be_at(std::string_view bytes, std::size_t at) {
  auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + k])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// The icon file's bytes: a PNG of exactly 512×512 pixels, at most 1 MB.
std::string read_slack_icon(const std::filesystem::path& project_root, const std::string& icon) {
  // Validates the path and the file's stat size, and returns the canonical path.
  auto path = read_channel_file(project_root, icon, kSlackIconLabel, kMaxSlackIconBytes);
  auto bytes = with_context(fmt::format("failed to read {} {}", kSlackIconLabel, icon),
                            [&] { return read_file_prefix(path, kMaxSlackIconBytes + 1); });
  if (bytes.size() > kMaxSlackIconBytes) throw error_msg("Slack channel icon must be at most 1 MB");
  // 33 bytes is the 8-byte signature, the 4-byte chunk length, "IHDR" at offset 12, 13 bytes of
  // IHDR data and a 4-byte CRC. Only this header is inspected; the rest of the file is returned as
  // read.
  if (bytes.size() < 33 || !bytes.starts_with(kPngSignature) || bytes.compare(12, 4, "IHDR") != 0) {
    throw error_msg("Slack channel icon must be a valid PNG");
  }
  // Width is at offset 16 and height at offset 20; both must be 512.
  if (u32_be_at(bytes, 20) != 512 || u32_be_at(bytes, 16) != 512) {
    throw error_msg("Slack channel icon must be 512x512px");
  }
  return bytes;
}

// The checks run in order and the first failure throws, so manifest errors are reported before the
// --no-wait check.
ResolvedSlackChannel resolve_slack(const ChannelManifests::value_type& entry, const ChannelManifestHeader& header,
                                   const channel_steps::Inputs& in) {
  if (header.name != entry.first) throw error_msg("Channel name must match its manifest key.");
  if (header.provider != "slack") throw error_msg("Deploy currently supports only Slack channels.");
  auto manifest = with_context("Slack channel configuration is invalid.", [&] { return read_slack_manifest(entry.second); });
  // The language only picks the spelling of field names in messages: snake_case for Python,
  // camelCase otherwise.
  const bool python = in.language == compile::ProjectLanguage::Python;
  if (!manifest.auto_reply) {
    throw error_msg(fmt::format("Slack channel configuration requires {}=true.", python ? "auto_reply" : "autoReply"));
  }
  if (!manifest.required_permissions.empty()) {
    throw error_msg(fmt::format("Slack channel configuration requires {}=[].",
                                python ? "required_permissions" : "requiredPermissions"));
  }
  if (!manifest.required_env.empty()) {
    throw error_msg(fmt::format("Slack channel configuration requires {}=[].", python ? "required_env" : "requiredEnv"));
  }
  if (!in.wait) throw error_msg("An agent with channels cannot be deployed with --no-wait.");

  auto& app = manifest.provider_config.app;
  ResolvedSlackChannel channel;
  channel.name = entry.first;
  if (app.name) {
    channel.app_name = *app.name;
  } else {
    std::string_view name = utf8_prefix(in.deployment_name, kSlackAppNameChars);
    while (name.ends_with('-')) name.remove_suffix(1);
    channel.app_name = name;
  }
  if (app.icon) {
    channel.icon_png = read_slack_icon(in.project_root, *app.icon);
    // A user icon with no background colour gets "#09090f"; a generated icon brings its own
    // palette background.
    channel.background_color = app.background_color.value_or("#09090f");
  } else {
    auto icon = generate_channel_icon(channel.app_name);
    channel.icon_png = std::move(icon.png);
    channel.background_color = app.background_color.value_or(icon.background_color);
  }
  channel.description = app.description.value_or("");
  channel.trigger_on_all_messages = manifest.provider_config.trigger_on_all_messages;
  channel.allow_bot_triggers = manifest.provider_config.allow_bot_triggers;
  return channel;
}

}  // namespace

namespace channel_steps {

// Returns a pointer into `manifests`, so it stays valid only while they do. Entries that are not
// objects, or that lack a string "provider", are skipped. Two or more matches throw an error
// naming them all.
const ChannelManifests::value_type* single_provider_entry(const ChannelManifests& manifests,
                                                          std::string_view provider, std::string_view label) {
  std::vector<const ChannelManifests::value_type*> found;
  for (const auto& entry : manifests) {
    const Json& value = entry.second;
    if (!value.is_object()) continue;
    auto it = value.find("provider");
    if (it != value.end() && it->is_string() && it->get_ref<const std::string&>() == provider) found.push_back(&entry);
  }
  if (found.size() > 1) {
    std::vector<std::string> names;
    for (const auto* entry : found) names.push_back(entry->first);
    throw error_msg(fmt::format("An agent can have only one {} channel (found: {}).", label, join(names, ", ")));
  }
  return found.empty() ? nullptr : found.front();
}

// std::unique only drops adjacent duplicates, so the sort must come first.
void sort_unique(std::vector<std::string>& items) {
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
}

}  // namespace channel_steps

ResolvedChannels resolve_trigger_channels(const ChannelManifests& manifests, bool wait,
                                          const std::filesystem::path& project_root,
                                          const std::vector<std::string>& build_files,
                                          compile::ProjectLanguage language, std::string_view deployment_name) {
  const channel_steps::Inputs in{manifests, wait, project_root, build_files, language, deployment_name};

  const ChannelManifests::value_type* trigger = nullptr;
  ChannelManifestHeader trigger_header;
  for (const auto& entry : manifests) {
    // Every manifest's header must parse, not just the trigger one, so a broken GitHub or Linear
    // header also fails here.
    auto header = with_context("channel requirements must include valid name, provider, and optional transport",
                               [&] { return compile::read_channel_manifest_header(entry.second); });
    // Only trigger-server entries count, and a second one throws. The provider is checked later,
    // in resolve_slack.
    if (header.transport != kTriggerServerTransport) continue;
    if (trigger) throw error_msg("Deploy currently supports one channel per agent.");
    trigger = &entry;
    trigger_header = std::move(header);
  }

  ResolvedChannels resolved;
  // Slack is resolved first, so its errors come before any GitHub or Linear error.
  if (trigger) resolved.slack = resolve_slack(*trigger, trigger_header, in);
  resolved.github = channel_steps::resolve_github(in);
  resolved.linear = channel_steps::resolve_linear(in);
  return resolved;
}

std::vector<std::pair<std::string, PermissionLevel>> valid_permission_grants(
    const std::map<std::string, std::string>& declared) {
  std::vector<std::pair<std::string, PermissionLevel>> grants;
  for (const auto& [name, word] : declared) {
    // parse_access_level yields no level for words other than read and write, and those entries
    // are dropped. The result follows the map's name order.
    if (auto level = parse_access_level(word)) grants.emplace_back(name, *level);
  }
  return grants;
}

SlackAppSettings slack_app_settings(const ResolvedSlackChannel& channel) {
  return {channel.app_name,
          channel.description,
          "data:image/png;base64," + base64_encode(channel.icon_png),
          channel.background_color,
          channel.trigger_on_all_messages,
          channel.allow_bot_triggers};
}

// Builds through slack_app_settings, so the set-up request and the report carry the same data URL
// and defaults.
Json slack_settings_json(const ResolvedSlackChannel& channel) {
  SlackAppSettings app = slack_app_settings(channel);
  return Json{{"app",
               {{"name", app.name},
                {"description", app.description},
                {"image", app.image},
                {"background_color", app.background_color}}},
              {"options",
               {{"triggerOnAllMessages", app.trigger_on_all_messages}, {"allowBotTriggers", app.allow_bot_triggers}}}};
}

}  // namespace vyr::deploy
