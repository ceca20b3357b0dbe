// The Linear channel: its events and webhook resource types, team keys, the app's name,
// description and icon, and its OAuth scopes.
#include <algorithm>

#include "deploy/trigger_channels_files.hpp"
#include "deploy/trigger_channels_steps.hpp"
#include "util/file_io.hpp"
#include "util/png_writer.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vyr::deploy::channel_steps {

namespace {

// Every icon error starts with this label, and it is also passed to check_channel_relative_path
// and read_channel_file so their errors name the field.
constexpr std::string_view kIconLabel = "Linear channel app.icon";
// The 1 MiB ceiling that read_channel_file enforces on the icon.
constexpr std::uintmax_t kMaxIconBytes = 1048576;
constexpr std::size_t kMaxTeams = 100;
constexpr std::size_t kMaxDescriptionChars = 1000;
constexpr std::string_view kAgentSessionPrefix = "AgentSessionEvent.";

// A key is 1 to 16 ASCII letters or digits. "ENG" passes, "ENG-1" fails on the hyphen, and a
// 17-character key fails on length. Any byte of a multi-byte UTF-8 character fails the test.
bool is_team_key(std::string_view key) {
  return !key.empty() && key.size() <= 16 && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// An explicitly empty list is refused, because leaving teams out already means every team. Each
// key is trimmed only for this check; nothing here keeps the trimmed value.
void check_teams(const std::vector<std::string>& teams) {
  if (teams.empty()) {
    throw error_msg("Linear channel app.teams must list at least one team key; omit it to allow every team.");
  }
  if (teams.size() > kMaxTeams) throw error_msg(fmt::format("Linear channel app.teams must list at most {} teams.", kMaxTeams));
  for (const auto& raw : teams) {
    auto key = trim_ascii(raw);
    if (!is_team_key(key)) {
      throw error_msg(fmt::format("Linear channel app.teams has an invalid team key '{}'; use keys such as ENG.", key));
    }
  }
}

bool names_linear_or_url(std::string_view name) {
  auto lower = ascii_lower(name);
  return lower.find("linear") != std::string::npos || lower.find("http://") != std::string::npos ||
         lower.find("https://") != std::string::npos;
}

// A given name is trimmed and must be 2 to 80 UTF-8 characters, with neither "linear" nor a URL
// scheme, or it throws. Without one, the trimmed deployment name is used instead. If that leaves
// fewer than 2 characters or contains "linear", the fixed name "Cindral" is used rather than
// failing: "x" gives "Cindral". This fallback tests only for "linear", not for URL schemes.
std::string resolve_app_name(const std::optional<std::string>& given, std::string_view deployment_name) {
  if (given) {
    auto name = trim_ascii(*given);
    auto chars = utf8_char_count(name);
    if (chars < 2 || chars > 80 || names_linear_or_url(name)) {
      throw error_msg("Linear channel app.name must be 2-80 characters, without \"Linear\" or a URL.");
    }
    return std::string(name);
  }
  // Cut to 80 characters before counting, so a long deployment name is shortened rather than
  // refused.
  auto name = utf8_prefix(trim_ascii(deployment_name), 80);
  if (utf8_char_count(name) < 2 || ascii_lower(name).find("linear") != std::string::npos) return "Cindral";
  return std::string(name);
}

// No description gives a fixed default. A given one is trimmed and must keep 1 to 1000 characters,
// so whitespace-only text throws.
std::string resolve_description(const std::optional<std::string>& given) {
  if (!given) return "A Managed Cindral that works on issues in this workspace.";
  auto text = trim_ascii(*given);
  auto chars = utf8_char_count(text);
  if (chars < 1 || chars > kMaxDescriptionChars) {
    throw error_msg(fmt::format("Linear channel app.description must be 1-{} characters.", kMaxDescriptionChars));
  }
  return std::string(text);
}

// Checks the icon file: a PNG or JPEG by extension, copied into the build, inside channels/,
// and starting with the bytes its extension promises. Gives the trimmed path.
std::string check_icon(const std::string& given, const Inputs& in) {
  std::string icon(trim_ascii(given));
  check_channel_relative_path(icon, kIconLabel);
  // The extension is compared lower-cased, so "Icon.PNG" counts as a PNG.
  auto extension = ascii_lower(std::filesystem::path(icon).extension().string());
  std::string_view magic;
  if (extension == ".png") {
    magic = kPngSignature;
  } else if (extension == ".jpg" || extension == ".jpeg") {
    // The three leading bytes of a JPEG file.
    magic = "\xFF\xD8\xFF";
  } else {
    throw error_msg(fmt::format("{} must be a PNG or JPEG image, such as assets/icon.png.", kIconLabel));
  }

  // Build files are listed relative to the project root, so the icon is looked up with its
  // channels/ prefix.
  const std::string in_build = "channels/" + icon;
  if (std::find(in.build_files.begin(), in.build_files.end(), in_build) == in.build_files.end()) {
    std::error_code ec;
    // symlink_status does not follow links, so a link counts as existing. A present link or an
    // excluded file gets the "isn't part of the build" message, and only an absent path gets "does
    // not exist". An error in ec reads as not existing.
    bool exists = std::filesystem::exists(std::filesystem::symlink_status(in.project_root / in_build, ec));
    if (!exists) throw error_msg(fmt::format("{} {} does not exist.", kIconLabel, icon));
    throw error_msg(fmt::format(
        "{} {} isn't part of the build: use a regular file, not a link, outside folders the build leaves out such "
        "as build/ or dist/.",
        kIconLabel, icon));
  }

  // read_channel_file applies the size cap and yields the path. Only the first 8 bytes are read
  // back, which is enough for the 8-byte PNG signature. A file shorter than its magic fails
  // starts_with and is reported as the wrong image.
  auto path = read_channel_file(in.project_root, icon, kIconLabel, kMaxIconBytes);
  auto head = with_context(fmt::format("failed to read {} {}", kIconLabel, icon), [&] { return read_file_prefix(path, 8); });
  if (!head.starts_with(magic)) throw error_msg(fmt::format("{} {} is not the image its extension names.", kIconLabel, icon));
  return icon;
}

}  // namespace

// Returns none when no entry has provider "linear". OAuthAuthorization is always a resource type.
// Each event must be in kLinearWebhookEvents and adds its resource type; any AgentSessionEvent.*
// event turns on agent sessions, which later adds PermissionChange.
std::optional<ResolvedLinearChannel> resolve_linear(const Inputs& in) {
  const auto* entry = single_provider_entry(in.manifests, "linear", "Linear");
  if (!entry) return std::nullopt;
  auto manifest = read_app_channel(*entry, "Linear", read_linear_channel_manifest);

  ResolvedLinearChannel channel;
  channel.name = manifest.name;
  channel.events_path = manifest.events_path;
  channel.resource_types.emplace_back("OAuthAuthorization");
  // Events ["Issue.update", "Issue.create", "AgentSessionEvent.created"] give OAuthAuthorization,
  // Issue, Issue, AgentSessionEvent. With PermissionChange added and sort_unique applied, that
  // becomes AgentSessionEvent, Issue, OAuthAuthorization, PermissionChange.
  for (const auto& event : manifest.provider_config.events) {
    auto row = std::find_if(kLinearWebhookEvents.begin(), kLinearWebhookEvents.end(),
                            [&](const auto& r) { return r.event == event; });
    if (row == kLinearWebhookEvents.end()) {
      throw error_msg(fmt::format("Linear channel handles an unsupported event '{}'.", event));
    }
    channel.events.push_back(event);
    channel.resource_types.emplace_back(row->resource_type);
    channel.handles_agent_sessions = channel.handles_agent_sessions || event.starts_with(kAgentSessionPrefix);
  }
  // Duplicate events in the manifest collapse here; each was already checked against the table.
  sort_unique(channel.events);

  const auto& app = manifest.provider_config.app;
  if (app && app->teams) check_teams(*app->teams);
  channel.app_name = resolve_app_name(app ? app->name : std::nullopt, in.deployment_name);
  channel.description = resolve_description(app ? app->description : std::nullopt);
  if (app && app->icon) channel.icon = check_icon(*app->icon, in);
  // This comes after every configuration check, so a configuration error is reported before the
  // --no-wait refusal.
  if (!in.wait) throw error_msg("An agent with a Linear channel cannot be deployed with --no-wait.");

  if (channel.handles_agent_sessions) channel.resource_types.emplace_back("PermissionChange");
  sort_unique(channel.resource_types);
  // The scope table lists the base scopes, the two agent-session scopes, then the optional ones.
  auto agent_scopes_end = kLinearAppScopes.begin() + 4;
  // The default scopes are read and write, plus app:mentionable and app:assignable with agent
  // sessions. Allowed scopes are the defaults plus everything from index 4 on, so the agent scopes
  // are never optional. Without sessions, the allowed scopes are read, write, customer:read,
  // customer:write, initiative:read and initiative:write.
  channel.default_scopes.assign(kLinearAppScopes.begin(),
                                channel.handles_agent_sessions ? agent_scopes_end : kLinearAppScopes.begin() + 2);
  channel.allowed_scopes = channel.default_scopes;
  channel.allowed_scopes.insert(channel.allowed_scopes.end(), agent_scopes_end, kLinearAppScopes.end());
  return channel;
}

}  // namespace vyr::deploy::channel_steps
