// The records that a channel manifest entry is read into. An entry whose transport is
// "trigger_server" is a Slack trigger channel; provider "github" or "linear" an app channel;
// any other entry an HTTP channel, of which only the header is read.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compile/channel_manifests.hpp"
#include "util/json.hpp"

namespace vyr::deploy {

using compile::ChannelManifestHeader;
using compile::ChannelManifests;

inline constexpr std::string_view kTriggerServerTransport = "trigger_server";

struct SlackProviderAppConfig {
  std::optional<std::string> name;
  std::optional<std::string> description;
  // Path of a PNG icon, relative to channels/.
  std::optional<std::string> icon;
  std::optional<std::string> background_color;
};

struct SlackProviderConfig {
  SlackProviderAppConfig app;
  bool trigger_on_all_messages = false;
  bool allow_bot_triggers = false;
};

struct SlackManifest {
  std::string name;
  std::string provider;
  std::string transport;
  bool auto_reply = false;
  std::vector<std::string> required_permissions;
  std::vector<std::string> required_env;
  SlackProviderConfig provider_config;
};

struct GitHubAppOptions {
  // Permission name → level word ("read" or "write" when valid).
  std::map<std::string, std::string> permissions;
  // "owner/name" entries; none means every repository.
  std::optional<std::vector<std::string>> repositories;
};

struct GitHubProviderConfig {
  std::vector<std::string> events;
  std::optional<GitHubAppOptions> app;
};

struct LinearAppOptions {
  std::optional<std::string> name;
  std::optional<std::string> description;
  // Path of a PNG or JPEG icon, relative to channels/.
  std::optional<std::string> icon;
  // Team keys; none means every team.
  std::optional<std::vector<std::string>> teams;
};

struct LinearProviderConfig {
  std::vector<std::string> events;
  std::optional<LinearAppOptions> app;
};

// A GitHub or Linear channel, which receives its events directly at events_path.
template <class ProviderConfig>
struct AppChannelManifest {
  std::string name;
  std::string provider;
  std::optional<std::string> transport;
  bool auto_reply = false;
  std::string events_path;
  std::vector<std::string> required_permissions;
  std::vector<std::string> required_env;
  // Raw values; nothing here looks into them.
  std::optional<Json> user_connections;
  std::optional<Json> agent_connections;
  ProviderConfig provider_config;
};

using GitHubChannelManifest = AppChannelManifest<GitHubProviderConfig>;
using LinearChannelManifest = AppChannelManifest<LinearProviderConfig>;

// Each reader takes an entry (a JSON object, or an array of the field values in declared key
// order), refuses unknown keys and throws Error with the JSON reader's message.
SlackManifest read_slack_manifest(const Json& entry);
GitHubChannelManifest read_github_channel_manifest(const Json& entry);
LinearChannelManifest read_linear_channel_manifest(const Json& entry);

struct HttpChannelEndpoint {
  std::string name;
  // The Runhall URL without trailing "/" followed directly by the entry's eventsPath.
  std::string events_url;
};

// The HTTP channels in name order, for the deploy summary: entries that are not trigger
// channels, whose provider is not "github" or "linear", and whose eventsPath is a string.
// A missing or non-string transport or provider never excludes an entry.
std::vector<HttpChannelEndpoint> http_channel_endpoints(const ChannelManifests& manifests,
                                                        std::string_view runhall_url);

}  // namespace vyr::deploy
