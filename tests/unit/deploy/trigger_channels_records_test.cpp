/*
 * Tests the strict readers that turn channel manifest JSON into typed records, and the helper that
 * lists webhook endpoints. The Slack reader requires every key and refuses unknown ones at each
 * level, while the GitHub and Linear readers default optional lists and flags yet keep a present
 * but empty list apart from an absent one. Error texts are compared whole through
 * test::error_text, so any change in a reader's wording shows up here. The endpoint test feeds raw
 * manifests of mixed shape to check which entries count as HTTP channels and how the URL is
 * joined.
 */
#include "deploy/trigger_channels_records.hpp"

#include <gtest/gtest.h>

#include "support/error_text.hpp"

namespace vyr::deploy {
namespace {

// A complete Slack manifest: each case below removes one required key from it or adds a foreign
// one.
const char* kSlack = R"({"name":"slack","provider":"slack","transport":"trigger_server","autoReply":true,
  "requiredPermissions":[],"requiredEnv":[],
  "providerConfig":{"app":{"name":"Bot","icon":null},"triggerOnAllMessages":true,"allowBotTriggers":false}})";

TEST(SlackManifestRecord, ReadsEveryKeyAndRefusesMissingOrForeignOnes) {
  auto m = read_slack_manifest(parse_json(kSlack));
  EXPECT_EQ(m.transport, "trigger_server");
  EXPECT_TRUE(m.auto_reply);
  EXPECT_EQ(m.provider_config.app.name, "Bot");
  // A JSON null icon reads as an empty optional, not as an error.
  EXPECT_EQ(m.provider_config.app.icon, std::nullopt);
  EXPECT_TRUE(m.provider_config.trigger_on_all_messages);

  struct Case {
    std::string drop;
    std::string add;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{
           {"autoReply", "", "missing field `autoReply`"},
           {"requiredPermissions", "", "missing field `requiredPermissions`"},
           {"requiredEnv", "", "missing field `requiredEnv`"},
           {"transport", "", "missing field `transport`"},
           {"", "eventsPath",
            "unknown field `eventsPath`, expected one of `name`, `provider`, `transport`, `autoReply`, "
            "`requiredPermissions`, `requiredEnv`, `providerConfig`"},
       }) {
    SCOPED_TRACE(c.want);
    Json entry = parse_json(kSlack);
    // Drop and add are independent; an empty string means that edit is skipped.
    if (!c.drop.empty()) entry.erase(c.drop);
    if (!c.add.empty()) entry[c.add] = "/x";
    EXPECT_EQ(test::error_text([&] { read_slack_manifest(entry); }), c.want);
  }
  Json entry = parse_json(kSlack);
  // Unknown keys are refused inside providerConfig.app as well, and the message lists that
  // object's own four keys.
  entry["providerConfig"]["app"]["colour"] = "#fff";
  EXPECT_EQ(test::error_text([&] { read_slack_manifest(entry); }),
            "unknown field `colour`, expected one of `name`, `description`, `icon`, `backgroundColor`");
}

TEST(AppChannelRecord, DefaultsOptionalListsAndKeepsEmptyApartFromAbsent) {
  auto gh = read_github_channel_manifest(
      parse_json(R"({"name":"gh","provider":"github","eventsPath":"/gh","providerConfig":{}})"));
  // Without autoReply, requiredPermissions, requiredEnv, events and app, the GitHub reader falls
  // back to false, empty lists and no app rather than failing.
  EXPECT_FALSE(gh.auto_reply);
  EXPECT_TRUE(gh.required_permissions.empty());
  EXPECT_TRUE(gh.required_env.empty());
  EXPECT_TRUE(gh.provider_config.events.empty());
  EXPECT_FALSE(gh.provider_config.app.has_value());
  EXPECT_EQ(gh.transport, std::nullopt);

  gh = read_github_channel_manifest(parse_json(
      R"({"name":"gh","provider":"github","eventsPath":"/gh","userConnections":{"x":[1]},
          "providerConfig":{"events":["push"],"app":{"permissions":{"issues":"write","checks":"read"},"repositories":[]}}})"));
  ASSERT_TRUE(gh.provider_config.app.has_value());
  // Permissions come back as a sorted std::map, so their order in the JSON does not matter.
  EXPECT_EQ(gh.provider_config.app->permissions,
            (std::map<std::string, std::string>{{"checks", "read"}, {"issues", "write"}}));
  ASSERT_TRUE(gh.provider_config.app->repositories.has_value());
  // An empty repositories array is kept as a present, empty list, distinct from leaving the key
  // out.
  EXPECT_TRUE(gh.provider_config.app->repositories->empty());
  // userConnections is carried through as raw JSON.
  EXPECT_EQ(gh.user_connections, parse_json(R"({"x":[1]})"));

  gh = read_github_channel_manifest(
      parse_json(R"({"name":"gh","provider":"github","eventsPath":"/gh","providerConfig":{"app":null}})"));
  // app:null reads like an absent app, while app:{} gives an app with no permissions and no
  // repository list.
  EXPECT_FALSE(gh.provider_config.app.has_value());
  gh = read_github_channel_manifest(
      parse_json(R"({"name":"gh","provider":"github","eventsPath":"/gh","providerConfig":{"app":{}}})"));
  EXPECT_TRUE(gh.provider_config.app->permissions.empty());
  EXPECT_FALSE(gh.provider_config.app->repositories.has_value());

  auto linear = read_linear_channel_manifest(parse_json(
      R"({"name":"lin","provider":"linear","eventsPath":"/l","providerConfig":{"app":{"teams":["ENG"],"icon":"i.png"}}})"));
  // The Linear app record accepts teams and icon, keys that the GitHub app record refuses.
  EXPECT_EQ(linear.provider_config.app->teams, std::vector<std::string>{"ENG"});
  EXPECT_EQ(linear.provider_config.app->icon, "i.png");
}

TEST(AppChannelRecord, RefusesMissingRequiredKeysAndWrongTypes) {
  struct Case {
    const char* json;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{
           {R"({"name":"gh","provider":"github","providerConfig":{}})", "missing field `eventsPath`"},
           {R"({"name":"gh","provider":"github","eventsPath":"/gh"})", "missing field `providerConfig`"},
           {R"({"name":"gh","provider":"github","eventsPath":"/gh","autoReply":null,"providerConfig":{}})",
            "invalid type: null, expected a boolean"},
           {R"({"name":"gh","provider":"github","eventsPath":"/gh","providerConfig":{"app":{"permissions":{"issues":true}}}})",
            "invalid type: boolean `true`, expected a string"},
           {R"({"name":"gh","provider":"github","eventsPath":"/gh","providerConfig":{"app":{"teams":["ENG"]}}})",
            "unknown field `teams`, expected `permissions` or `repositories`"},
           {R"({"name":"gh","provider":"github","eventsPath":"/gh","providerConfig":{"events":"push"}})",
            "invalid type: string \"push\", expected a sequence"},
       }) {
    SCOPED_TRACE(c.json);
    // Each case breaks one rule: a missing required key, a wrong type such as an explicit null
    // autoReply, or a key that belongs to another provider.
    EXPECT_EQ(test::error_text([&] { read_github_channel_manifest(parse_json(c.json)); }), c.want);
  }
}

TEST(HttpChannelEndpoints, ListsOnlyHttpChannelsWithAStringEventsPath) {
  ChannelManifests manifests;
  // Only d-cased and f-odd qualify: a-slack has a transport, b-github and c-linear match the
  // reserved providers exactly, e-number's path is not a string and g-none has none.
  manifests["a-slack"] = parse_json(R"({"transport":"trigger_server","provider":"custom","eventsPath":"/s"})");
  manifests["b-github"] = parse_json(R"({"provider":"github","eventsPath":"/gh"})");
  manifests["c-linear"] = parse_json(R"({"provider":"linear","eventsPath":"/l"})");
  // Provider matching is case-sensitive, so "GitHub" counts as an HTTP channel.
  manifests["d-cased"] = parse_json(R"({"provider":"GitHub","eventsPath":"/cased"})");
  manifests["e-number"] = parse_json(R"({"provider":"custom","eventsPath":5})");
  // A non-string provider or transport does not exclude an entry; only a string events path is
  // needed.
  manifests["f-odd"] = parse_json(R"({"provider":7,"transport":false,"eventsPath":"hooks"})");
  manifests["g-none"] = parse_json(R"({"provider":"custom"})");

  // Trailing slashes of the base are dropped before the path is added, so "/cased" yields a single
  // slash.
  auto endpoints = http_channel_endpoints(manifests, "https://runhall.example//");
  ASSERT_EQ(endpoints.size(), 2u);
  // In this data the endpoints come back in manifest key order.
  EXPECT_EQ(endpoints[0].name, "d-cased");
  EXPECT_EQ(endpoints[0].events_url, "https://runhall.example/cased");
  // The path is appended as written, without a separator of its own.
  EXPECT_EQ(endpoints[1].name, "f-odd");
  EXPECT_EQ(endpoints[1].events_url, "https://runhall.examplehooks");
}

}  // namespace
}  // namespace vyr::deploy
