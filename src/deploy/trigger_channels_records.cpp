/*
 * Reads channel manifest entries into typed records through JsonRecord. Each record's fields come
 * from a table marking them Required, Optional or Defaulted, and every record refuses unknown
 * keys. A Slack entry nests two further records for providerConfig and app. GitHub and Linear
 * entries share one app-channel reader, templated over a provider-config reader that in turn takes
 * the provider's app reader. http_channel_endpoints reads no record: it probes raw keys to pick
 * out entries that are neither trigger nor app channels, and builds their URLs.
 */
#include "deploy/trigger_channels_records.hpp"

#include "util/json_record.hpp"

namespace vyr::deploy {

namespace {

// Short aliases keep the field tables below to a few lines.
constexpr auto R = Presence::Required;
constexpr auto O = Presence::Optional;
constexpr auto D = Presence::Defaulted;

// Every Slack entry field is Required, unlike app channels, where transport may be omitted and
// autoReply and the required lists are defaulted.
constexpr JsonField kSlackManifestFields[] = {
    {"name", R}, {"provider", R}, {"transport", R}, {"autoReply", R},
    {"requiredPermissions", R}, {"requiredEnv", R}, {"providerConfig", R},
};
constexpr JsonField kSlackProviderConfigFields[] = {
    {"app", R}, {"triggerOnAllMessages", R}, {"allowBotTriggers", R}};
constexpr JsonField kSlackAppFields[] = {
    {"name", O}, {"description", O}, {"icon", O}, {"backgroundColor", O}};
// Defaulted fields may be absent and are then read with a default, such as the explicit false that
// read_app_channel passes for autoReply.
constexpr JsonField kAppChannelFields[] = {
    {"name", R}, {"provider", R}, {"transport", O}, {"autoReply", D}, {"eventsPath", R},
    {"requiredPermissions", D}, {"requiredEnv", D}, {"userConnections", O}, {"agentConnections", O},
    {"providerConfig", R},
};
// Shared by the GitHub and Linear provider configs: events is defaulted, and app is optional.
constexpr JsonField kProviderConfigFields[] = {{"events", D}, {"app", O}};
constexpr JsonField kGitHubAppFields[] = {{"permissions", D}, {"repositories", O}};
constexpr JsonField kLinearAppFields[] = {{"name", O}, {"description", O}, {"icon", O}, {"teams", O}};

constexpr auto kRefuse = UnknownKeys::Refuse;

GitHubAppOptions read_github_app(const Json& value) {
  JsonRecord r(value, "GitHubAppOptions", kGitHubAppFields, kRefuse);
  return {r.string_map("permissions"), r.optional_string_list("repositories")};
}

LinearAppOptions read_linear_app(const Json& value) {
  JsonRecord r(value, "LinearAppOptions", kLinearAppFields, kRefuse);
  return {r.optional_string("name"), r.optional_string("description"), r.optional_string("icon"),
          r.optional_string_list("teams")};
}

// Config needs an events list and an optional app of App's type; record_name is the name the JSON
// reader's errors give the record.
template <class Config, class App>
Config read_provider_config(const Json& value, const char* record_name, App (*read_app)(const Json&)) {
  JsonRecord r(value, record_name, kProviderConfigFields, kRefuse);
  Config config;
  config.events = r.string_list("events");
  // When member gives null because app is absent, config.app stays none.
  if (const Json* app = r.member("app")) config.app = read_app(*app);
  return config;
}

template <class Config>
AppChannelManifest<Config> read_app_channel(const Json& entry, Config (*read_config)(const Json&)) {
  JsonRecord r(entry, "AppChannelManifest", kAppChannelFields, kRefuse);
  AppChannelManifest<Config> m;
  m.name = r.string("name");
  m.provider = r.string("provider");
  m.transport = r.optional_string("transport");
  m.auto_reply = r.boolean("autoReply", false);
  m.events_path = r.string("eventsPath");
  m.required_permissions = r.string_list("requiredPermissions");
  m.required_env = r.string_list("requiredEnv");
  m.user_connections = r.optional_value("userConnections");
  m.agent_connections = r.optional_value("agentConnections");
  // providerConfig is listed Required in kAppChannelFields, and this dereference relies on that.
  m.provider_config = read_config(*r.member("providerConfig"));
  return m;
}

GitHubProviderConfig read_github_config(const Json& value) {
  return read_provider_config<GitHubProviderConfig>(value, "GitHubProviderConfig", read_github_app);
}

LinearProviderConfig read_linear_config(const Json& value) {
  return read_provider_config<LinearProviderConfig>(value, "LinearProviderConfig", read_linear_app);
}

// True only for an object whose `key` holds a string equal to `text`. Non-objects, absent keys and
// non-string values give false, so in http_channel_endpoints they never exclude an entry.
bool is_string_equal(const Json& entry, std::string_view key, std::string_view text) {
  if (!entry.is_object()) return false;
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == text;
}

}  // namespace

SlackManifest read_slack_manifest(const Json& entry) {
  JsonRecord r(entry, "SlackManifest", kSlackManifestFields, kRefuse);
  SlackManifest m;
  m.name = r.string("name");
  m.provider = r.string("provider");
  m.transport = r.string("transport");
  m.auto_reply = r.boolean("autoReply");
  m.required_permissions = r.string_list("requiredPermissions");
  m.required_env = r.string_list("requiredEnv");
  // The nested providerConfig and app are each read as their own record with their own field
  // table, so unknown keys are refused at every level.
  JsonRecord config(*r.member("providerConfig"), "SlackProviderConfig", kSlackProviderConfigFields, kRefuse);
  JsonRecord app(*config.member("app"), "SlackProviderAppConfig", kSlackAppFields, kRefuse);
  m.provider_config.app = {app.optional_string("name"), app.optional_string("description"),
                           app.optional_string("icon"), app.optional_string("backgroundColor")};
  m.provider_config.trigger_on_all_messages = config.boolean("triggerOnAllMessages");
  m.provider_config.allow_bot_triggers = config.boolean("allowBotTriggers");
  return m;
}

GitHubChannelManifest read_github_channel_manifest(const Json& entry) {
  return read_app_channel<GitHubProviderConfig>(entry, read_github_config);
}

LinearChannelManifest read_linear_channel_manifest(const Json& entry) {
  return read_app_channel<LinearProviderConfig>(entry, read_linear_config);
}

// Trailing slashes are stripped and no slash is inserted, so eventsPath must bring its own:
// runhall_url "base//" with eventsPath "/hooks" gives "base/hooks".
std::vector<HttpChannelEndpoint> http_channel_endpoints(const ChannelManifests& manifests,
                                                        std::string_view runhall_url) {
  while (!runhall_url.empty() && runhall_url.back() == '/') runhall_url.remove_suffix(1);
  std::vector<HttpChannelEndpoint> endpoints;
  for (const auto& [name, entry] : manifests) {
    if (is_string_equal(entry, "transport", kTriggerServerTransport)) continue;
    if (is_string_equal(entry, "provider", "github") || is_string_equal(entry, "provider", "linear")) continue;
    // Non-object entries are skipped here; the string tests above already returned false for them.
    if (!entry.is_object()) continue;
    auto path = entry.find("eventsPath");
    if (path == entry.end() || !path->is_string()) continue;
    endpoints.push_back({name, std::string(runhall_url) + path->get<std::string>()});
  }
  return endpoints;
}

}  // namespace vyr::deploy
