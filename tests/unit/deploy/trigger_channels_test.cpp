/*
 * Tests resolve_trigger_channels, which validates an agent's channel manifests and turns its
 * Slack, GitHub and Linear entries into ready set-up records, and read_channel_file, which loads
 * files referenced from channels/. A Resolution holds one run's inputs in a temporary project with
 * defaults, so each test changes only what it checks and then reads either the result or the
 * thrown text. A table test walks the refusals one rule at a time with the exact message each
 * gives, while the other tests trace how names, icons, colours, permissions, repositories, events
 * and scopes are derived. Custom HTTP channels can sit alongside and resolve to nothing.
 */
#include "deploy/trigger_channels.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "deploy/trigger_channels_files.hpp"
#include "deploy/trigger_channels_icon.hpp"
#include "support/error_text.hpp"
#include "support/temp_dir.hpp"
#include "util/base64.hpp"
#include "util/png_writer.hpp"

namespace vyr::deploy {
namespace {

namespace fs = std::filesystem;
using compile::ProjectLanguage;

// Minimal valid manifests for each kind: Slack with autoReply true and empty permission and env
// lists, GitHub and Linear with one supported event each.
Json slack_entry() {
  return parse_json(R"({"name":"slack","provider":"slack","transport":"trigger_server","autoReply":true,
    "requiredPermissions":[],"requiredEnv":[],
    "providerConfig":{"app":{},"triggerOnAllMessages":false,"allowBotTriggers":true}})");
}
Json github_entry() {
  return parse_json(R"({"name":"github","provider":"github","eventsPath":"/github/events",
    "providerConfig":{"events":["issues.opened"]}})");
}
Json linear_entry() {
  return parse_json(R"({"name":"linear","provider":"linear","eventsPath":"/linear/events",
    "providerConfig":{"events":["Issue.create"]}})");
}

// The signature and IHDR chunk of a PNG of the given size, padded with zero bytes to `size`.
std::string png_header(std::uint32_t width, std::uint32_t height, std::size_t size = 64) {
  // The signature plus a 25-byte IHDR chunk is 33 bytes; a size of 32 cuts off the chunk's last
  // CRC byte, and a larger size pads with zeros.
  std::string bytes(kPngSignature);
  append_png_chunk(bytes, "IHDR", png_rgb8_header(width, height));
  bytes.resize(std::max(size, bytes.size()), '\0');
  bytes.resize(size);
  return bytes;
}

// One resolution: a project directory, the manifests and the other inputs, with defaults.
struct Resolution {
  // A fresh temporary directory for each Resolution, so files written in one case never reach
  // another.
  test::TempDir project;
  ChannelManifests manifests;
  // wait defaults to true because every channel kind refuses --no-wait.
  bool wait = true;
  std::vector<std::string> build_files;
  ProjectLanguage language = ProjectLanguage::TypeScript;
  std::string deployment = "my-agent";

  // Each call resolves the current fields, so a test can change them and run again on the same
  // project.
  ResolvedChannels run() {
    return resolve_trigger_channels(manifests, wait, project.path(), build_files, language, deployment);
  }
  // Runs the resolution expecting it to throw and returns the message.
  std::string error() {
    return test::error_text([&] { run(); });
  }
};

TEST(ResolveTriggerChannels, NothingDeclaredOrOnlyHttpChannelsResolvesToNothing) {
  // With no trigger channel declared, --no-wait is allowed and nothing is resolved.
  for (bool wait : {true, false}) {
    Resolution r;
    r.wait = wait;
    auto resolved = r.run();
    EXPECT_FALSE(resolved.slack || resolved.github || resolved.linear);
    // A custom provider with an events path is an HTTP channel, not one of the three kinds.
    r.manifests["hooks"] = parse_json(R"({"name":"hooks","provider":"custom","eventsPath":"/hooks"})");
    resolved = r.run();
    EXPECT_FALSE(resolved.slack || resolved.github || resolved.linear);
  }
}

TEST(ResolveTriggerChannels, RefusesBadDeclarationsWithTheMessageThatNamesTheFix) {
  struct Case {
    std::string name;
    std::function<void(Resolution&)> setup;
    std::string want;
  };
  // Each helper installs a stock entry under its own key and then applies one edit, so a case
  // names only the rule it breaks.
  auto slack = [](std::function<void(Json&)> edit) {
    return [edit](Resolution& r) {
      r.manifests["slack"] = slack_entry();
      edit(r.manifests["slack"]);
    };
  };
  auto github = [](std::function<void(Json&)> edit) {
    return [edit](Resolution& r) {
      r.manifests["github"] = github_entry();
      edit(r.manifests["github"]);
    };
  };
  auto linear = [](std::function<void(Json&)> edit) {
    return [edit](Resolution& r) {
      r.manifests["linear"] = linear_entry();
      edit(r.manifests["linear"]);
    };
  };
  // Switching to Python changes the field names in messages to snake_case, such as auto_reply.
  auto python = [](std::function<void(Resolution&)> inner) {
    return [inner](Resolution& r) {
      r.language = ProjectLanguage::Python;
      inner(r);
    };
  };
  std::vector<std::string> many_repos;
  // 501 repositories, one over the limit of 500.
  for (int i = 0; i < 501; ++i) many_repos.push_back("acme/r" + std::to_string(i));

  // The table relies on trimming: GitHub events, repository entries, Linear team keys, names,
  // descriptions and icon paths are trimmed before they are checked, so messages show them without
  // spaces. Repository owners compare case-insensitively, so Acme and acme count as one owner,
  // Linear event names are case-sensitive, and the Linear name check finds "Linear" and a URL
  // scheme in capitals too.
  const std::vector<Case> cases{
      {"header without provider", [](Resolution& r) { r.manifests["x"] = parse_json(R"({"name":"x"})"); },
       "channel requirements must include valid name, provider, and optional transport: missing field `provider`"},
      {"two trigger channels",
       [](Resolution& r) {
         r.manifests["slack"] = slack_entry();
         // A second Slack entry under another key breaks the one-channel rule even though its name
         // matches its key.
         r.manifests["zz"] = slack_entry();
         r.manifests["zz"]["name"] = "zz";
       },
       "Deploy currently supports one channel per agent."},
      {"slack name differs from key", slack([](Json& e) { e["name"] = "other"; }),
       "Channel name must match its manifest key."},
      {"trigger channel of github", slack([](Json& e) { e["provider"] = "github"; }),
       "Deploy currently supports only Slack channels."},
      {"slack extra key", slack([](Json& e) { e["eventsPath"] = "/x"; }),
       "Slack channel configuration is invalid.: unknown field `eventsPath`, expected one of `name`, `provider`, "
       "`transport`, `autoReply`, `requiredPermissions`, `requiredEnv`, `providerConfig`"},
      {"slack autoReply ts", slack([](Json& e) { e["autoReply"] = false; }),
       "Slack channel configuration requires autoReply=true."},
      {"slack autoReply py", python(slack([](Json& e) { e["autoReply"] = false; })),
       "Slack channel configuration requires auto_reply=true."},
      {"slack permissions ts", slack([](Json& e) { e["requiredPermissions"] = {"chat:write"}; }),
       "Slack channel configuration requires requiredPermissions=[]."},
      {"slack permissions py", python(slack([](Json& e) { e["requiredPermissions"] = {"chat:write"}; })),
       "Slack channel configuration requires required_permissions=[]."},
      {"slack env py", python(slack([](Json& e) { e["requiredEnv"] = {"TOKEN"}; })),
       "Slack channel configuration requires required_env=[]."},
      {"slack env ts", slack([](Json& e) { e["requiredEnv"] = {"TOKEN"}; }),
       "Slack channel configuration requires requiredEnv=[]."},
      {"slack no wait",
       [](Resolution& r) {
         r.manifests["slack"] = slack_entry();
         // A valid Slack channel still fails when deploy does not wait.
         r.wait = false;
       },
       "An agent with channels cannot be deployed with --no-wait."},
      {"two github channels",
       [](Resolution& r) {
         // Inserted as b first, yet the message lists a, b: the found names are sorted.
         r.manifests["b"] = github_entry();
         r.manifests["a"] = github_entry();
       },
       "An agent can have only one GitHub channel (found: a, b)."},
      {"github bad record", github([](Json& e) { e.erase("eventsPath"); }),
       "GitHub channel configuration is invalid.: missing field `eventsPath`"},
      {"github name", github([](Json& e) { e["name"] = "gh"; }), "Channel name must match its manifest key."},
      {"github transport", github([](Json& e) { e["transport"] = "http"; }),
       "GitHub channels receive events directly and must not set a transport."},
      {"github required env", github([](Json& e) { e["requiredEnv"] = {"X"}; }),
       "GitHub channel configuration must not declare requiredPermissions or requiredEnv."},
      {"github relative path", github([](Json& e) { e["eventsPath"] = "github"; }),
       "GitHub channel events path must be an absolute path on the Runhall."},
      {"github url path", github([](Json& e) { e["eventsPath"] = "/https://x"; }),
       "GitHub channel events path must be an absolute path on the Runhall."},
      {"github query", github([](Json& e) { e["eventsPath"] = "/gh?x=1"; }),
       "GitHub channel events path must be an absolute path on the Runhall."},
      {"github auto reply", github([](Json& e) { e["autoReply"] = true; }),
       "GitHub channels do not reply automatically; give the agent a GitHub MCP server to act on GitHub."},
      {"github unknown event", github([](Json& e) { e["providerConfig"]["events"] = {"push", " issues.closed "}; }),
       "GitHub channel event 'issues.closed' is not supported. Supported events: issue_comment.created, "
       "issue_comment.edited, issues.edited, issues.labeled, issues.opened, issues.reopened, pull_request.closed, "
       "pull_request.converted_to_draft, pull_request.edited, pull_request.labeled, pull_request.opened, "
       "pull_request.ready_for_review, pull_request.reopened, pull_request.synchronize, "
       "pull_request_review.dismissed, pull_request_review.edited, pull_request_review.submitted, "
       "pull_request_review_comment.created, pull_request_review_comment.edited, check_run.completed, "
       "check_suite.completed, push, status, workflow_run.completed."},
      {"github capital permission",
       github([](Json& e) { e["providerConfig"]["app"] = parse_json(R"({"permissions":{"Issues":"read"}})"); }),
       "GitHub channel app.permissions has an invalid permission name 'Issues'; use GitHub's names, such as contents."},
      {"github dashed permission",
       github([](Json& e) { e["providerConfig"]["app"] = parse_json(R"({"permissions":{"pull-requests":"read"}})"); }),
       "GitHub channel app.permissions has an invalid permission name 'pull-requests'; use GitHub's names, such as "
       "contents."},
      {"github permission level",
       github([](Json& e) { e["providerConfig"]["app"] = parse_json(R"({"permissions":{"issues":"admin"}})"); }),
       "GitHub channel app.permissions.issues must be read or write."},
      {"github too many permissions",
       github([](Json& e) {
         // Builds 51 distinct lowercase names, pa to pz for i below 26 and then paa, pbb and on
         // through pyy, one over the limit of 50.
         for (int i = 0; i < 51; ++i) e["providerConfig"]["app"]["permissions"]["p" + std::string(1 + i / 26, char('a' + i % 26))] = "read";
       }),
       "GitHub channel app.permissions must list at most 50 permissions."},
      {"github empty repositories", github([](Json& e) { e["providerConfig"]["app"]["repositories"] = Json::array(); }),
       "GitHub channel app.repositories must list at least one repository; omit it to allow every repository."},
      {"github repository form", github([](Json& e) { e["providerConfig"]["app"]["repositories"] = {" acme "}; }),
       "GitHub channel app.repositories entry 'acme' must be owner/name."},
      {"github owner double dash", github([](Json& e) { e["providerConfig"]["app"]["repositories"] = {"ac--me/x"}; }),
       "GitHub channel app.repositories entry 'ac--me/x' must be owner/name."},
      {"github dot repository", github([](Json& e) { e["providerConfig"]["app"]["repositories"] = {"acme/.."}; }),
       "GitHub channel app.repositories entry 'acme/..' must be owner/name."},
      {"github two owners",
       github([](Json& e) { e["providerConfig"]["app"]["repositories"] = {"zeta/a", "Acme/b", "acme/c"}; }),
       "GitHub channel app.repositories must all belong to one owner, because one installation covers them (found: "
       "acme, zeta)."},
      {"github too many repositories", github([&](Json& e) { e["providerConfig"]["app"]["repositories"] = many_repos; }),
       "GitHub channel app.repositories must list at most 500 repositories."},
      {"github no wait",
       [](Resolution& r) {
         // GitHub has its own --no-wait message.
         r.manifests["github"] = github_entry();
         r.wait = false;
       },
       "An agent with a GitHub channel cannot be deployed with --no-wait."},
      {"two linear channels",
       [](Resolution& r) {
         r.manifests["linear"] = linear_entry();
         // The Linear found list is sorted too: linear, more.
         r.manifests["more"] = linear_entry();
       },
       "An agent can have only one Linear channel (found: linear, more)."},
      {"linear transport", linear([](Json& e) { e["transport"] = "x"; }),
       "Linear channels receive events directly and must not set a transport."},
      {"linear event case", linear([](Json& e) { e["providerConfig"]["events"] = {"issue.create"}; }),
       "Linear channel handles an unsupported event 'issue.create'."},
      {"linear empty teams", linear([](Json& e) { e["providerConfig"]["app"]["teams"] = Json::array(); }),
       "Linear channel app.teams must list at least one team key; omit it to allow every team."},
      {"linear dashed team", linear([](Json& e) { e["providerConfig"]["app"]["teams"] = {"ENG", " OPS-1 "}; }),
       "Linear channel app.teams has an invalid team key 'OPS-1'; use keys such as ENG."},
      {"linear named linear", linear([](Json& e) { e["providerConfig"]["app"]["name"] = "My LINEAR bot"; }),
       "Linear channel app.name must be 2-80 characters, without \"Linear\" or a URL."},
      {"linear name url", linear([](Json& e) { e["providerConfig"]["app"]["name"] = "see HTTPS://x"; }),
       "Linear channel app.name must be 2-80 characters, without \"Linear\" or a URL."},
      {"linear short name", linear([](Json& e) { e["providerConfig"]["app"]["name"] = " a "; }),
       "Linear channel app.name must be 2-80 characters, without \"Linear\" or a URL."},
      {"linear blank description", linear([](Json& e) { e["providerConfig"]["app"]["description"] = "  "; }),
       "Linear channel app.description must be 1-1000 characters."},
      {"linear gif icon", linear([](Json& e) { e["providerConfig"]["app"]["icon"] = "icon.gif"; }),
       "Linear channel app.icon must be a PNG or JPEG image, such as assets/icon.png."},
      {"linear icon leaves channels", linear([](Json& e) { e["providerConfig"]["app"]["icon"] = "../icon.png"; }),
       "Linear channel app.icon must be a path relative to channels/"},
      {"linear icon missing", linear([](Json& e) { e["providerConfig"]["app"]["icon"] = " assets/icon.png "; }),
       "Linear channel app.icon assets/icon.png does not exist."},
      {"linear no wait",
       [](Resolution& r) {
         r.manifests["linear"] = linear_entry();
         r.wait = false;
       },
       "An agent with a Linear channel cannot be deployed with --no-wait."},
  };
  // Each case starts from a fresh Resolution, so only the one edit under test is present.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Resolution r;
    c.setup(r);
    EXPECT_EQ(r.error(), c.want);
  }
}

TEST(ResolveTriggerChannels, SlackAppNameIconAndColourDefaults) {
  Resolution r;
  r.manifests["slack"] = slack_entry();
  // The app name comes from the deployment name; the expected value shows that a cut ending on the
  // dash drops that trailing dash as well.
  r.deployment = std::string(34, 'a') + "-bcdef";  // 40 characters; the 35th is a dash
  auto slack = r.run().slack;
  ASSERT_TRUE(slack);
  EXPECT_EQ(slack->app_name, std::string(34, 'a'));
  EXPECT_EQ(slack->description, "");
  // With no icon file, the icon and background colour are generated from the app name, not from
  // the deployment name.
  auto generated = generate_channel_icon(slack->app_name);
  EXPECT_EQ(slack->icon_png, generated.png);
  EXPECT_EQ(slack->background_color, generated.background_color);
  EXPECT_FALSE(slack->trigger_on_all_messages);
  EXPECT_TRUE(slack->allow_bot_triggers);

  // A trailing dash is dropped even when no cut is needed.
  r.deployment = "agent-";
  // A declared background colour replaces the generated one, while the icon stays generated.
  r.manifests["slack"]["providerConfig"]["app"] = parse_json(R"({"description":"Helps","backgroundColor":"#123456"})");
  slack = r.run().slack;
  EXPECT_EQ(slack->app_name, "agent");
  EXPECT_EQ(slack->description, "Helps");
  EXPECT_EQ(slack->background_color, "#123456");

  auto settings = slack_app_settings(*slack);
  EXPECT_EQ(settings.name, "agent");
  // The settings carry the icon as a base64 PNG data URL.
  EXPECT_EQ(settings.image, "data:image/png;base64," + base64_encode(slack->icon_png));
  EXPECT_EQ(settings.background_color, "#123456");
  EXPECT_TRUE(settings.allow_bot_triggers);
}

TEST(ResolveTriggerChannels, SlackIconFileMustBeA512PixelSquarePngOfAtMostOneMegabyte) {
  struct Case {
    std::string bytes;
    std::string want_error;
  };
  // The size limit is inclusive, so 1,000,000 bytes pass and one more fails; 32 bytes truncate the
  // IHDR chunk, so the PNG check fails.
  for (const auto& c : std::vector<Case>{
           {png_header(512, 512), ""},
           {png_header(512, 512, 1000000), ""},
           {png_header(512, 512, 1000001), "Slack channel icon must be at most 1 MB"},
           {png_header(512, 512, 32), "Slack channel icon must be a valid PNG"},
           {"GIF89a" + std::string(60, '\0'), "Slack channel icon must be a valid PNG"},
           {png_header(512, 256), "Slack channel icon must be 512x512px"},
       }) {
    SCOPED_TRACE(c.want_error);
    Resolution r;
    r.manifests["slack"] = slack_entry();
    r.manifests["slack"]["providerConfig"]["app"]["icon"] = "assets/icon.png";
    // Icon paths are relative to channels/ inside the project.
    r.project.write("channels/assets/icon.png", c.bytes);
    if (!c.want_error.empty()) {
      EXPECT_EQ(r.error(), c.want_error);
      continue;
    }
    auto slack = r.run().slack;
    EXPECT_EQ(slack->icon_png, c.bytes);
    // A supplied icon gets this fixed background rather than one derived from the name.
    EXPECT_EQ(slack->background_color, "#09090f");
  }
}

TEST(ReadChannelFile, RefusesLinksPathsOutsideChannelsAndNonRegularFiles) {
  test::TempDir project;
  project.write("channels/assets/icon.png", "png");
  project.write("secret.png", "outside");
  // linked is a directory link and escape.png a file link leading out of channels/; both are
  // refused even though their targets exist.
  fs::create_directory_symlink(project / "channels/assets", project / "channels/linked");
  fs::create_symlink(project / "secret.png", project / "channels/escape.png");
  fs::create_directory(project / "channels/dir.png");
  auto read = [&](const std::string& path) {
    // 10 is the byte limit passed in; the size message keeps the same wording whatever limit is
    // given.
    return test::error_text([&] { read_channel_file(project.path(), path, "Slack channel icon", 10); });
  };
  EXPECT_EQ(read_channel_file(project.path(), "assets/icon.png", "Slack channel icon", 10),
            project / "channels/assets/icon.png");
  // Empty, absolute, doubled or trailing separators, dot segments and backslashes are all refused
  // by their form.
  for (const auto& bad : {"", "/abs.png", "a//b.png", "a/", "./icon.png", "assets/../icon.png", "a\\b.png"}) {
    EXPECT_EQ(read(bad), "Slack channel icon must be a path relative to channels/") << bad;
  }
  EXPECT_EQ(read("linked/icon.png"), "Slack channel icon path must not contain symlinks");
  EXPECT_EQ(read("escape.png"), "Slack channel icon path must not contain symlinks");
  EXPECT_EQ(read("dir.png"), "Slack channel icon must be a regular file");
  // A missing file surfaces the operating system's error text.
  EXPECT_EQ(read("assets/missing.png"),
            "failed to inspect Slack channel icon assets/missing.png: No such file or directory (os error 2)");
  project.write("channels/assets/big.png", std::string(11, 'x'));
  // Eleven bytes exceed the limit of 10.
  EXPECT_EQ(read("assets/big.png"), "Slack channel icon must be at most 1 MB");

  // channels/ itself must be a real directory.
  test::TempDir linked;
  // The project's channels/ is itself a link here, which is refused with the label passed in.
  fs::create_directory_symlink(project / "channels", linked / "channels");
  EXPECT_EQ(test::error_text([&] { read_channel_file(linked.path(), "assets/icon.png", "Linear channel app.icon", 10); }),
            "Linear channel app.icon directory must be a regular channels/ directory");
}

TEST(ResolveTriggerChannels, GitHubPermissionsFollowTheEventsAndDeclaredLevels) {
  Resolution r;
  r.manifests["github"] = github_entry();
  // " push " is trimmed and then merged with "push".
  r.manifests["github"]["providerConfig"]["events"] = {"push", " push ", "issues.opened", "issue_comment.created"};
  // 36 characters; the resolved name keeps the 33 d's and drops the trailing underscore and dash.
  r.deployment = std::string(33, 'd') + "_-x";
  auto gh = r.run().github;
  ASSERT_TRUE(gh);
  // Events come back sorted and unique.
  EXPECT_EQ(gh->events, (std::vector<std::string>{"issue_comment.created", "issues.opened", "push"}));
  // Webhook events are the part before the dot, with duplicates merged.
  EXPECT_EQ(gh->webhook_events, (std::vector<std::string>{"issue_comment", "issues", "push"}));
  // push needs contents read, both issue events need issues write, and metadata read appears even
  // though no event names it.
  EXPECT_EQ(gh->permissions, (std::map<std::string, PermissionLevel>{{"contents", PermissionLevel::Read},
                                                                      {"issues", PermissionLevel::Write},
                                                                      {"metadata", PermissionLevel::Read}}));
  // permission_needs records, for each permission an event requires, which events require it and
  // at what level; metadata has no entry.
  ASSERT_EQ(gh->permission_needs.size(), 2u);
  EXPECT_EQ(gh->permission_needs[0].permission, "contents");
  EXPECT_EQ(gh->permission_needs[0].events, std::vector<std::string>{"push"});
  EXPECT_EQ(gh->permission_needs[1].permission, "issues");
  EXPECT_EQ(gh->permission_needs[1].events, (std::vector<std::string>{"issue_comment.created", "issues.opened"}));
  EXPECT_EQ(gh->permission_needs[1].level, PermissionLevel::Write);
  EXPECT_EQ(gh->app_name, std::string(33, 'd'));
  EXPECT_EQ(gh->repositories, std::nullopt);
  EXPECT_EQ(gh->events_path, "/github/events");

  // A lower declaration keeps the need; a higher one replaces it; an unknown but well-formed
  // name is accepted here and reported by the set-up.
  r.manifests["github"]["providerConfig"]["app"] = parse_json(
      R"({"permissions":{"issues":"read","contents":"write","hooks":"read"},
          "repositories":["Acme/Widget","acme/widget"," acme/gadget.js "]})");
  // Repositories are trimmed, lowercased, merged and sorted, so three entries give two.
  gh = r.run().github;
  EXPECT_EQ(gh->permissions.at("issues"), PermissionLevel::Write);
  EXPECT_EQ(gh->permissions.at("contents"), PermissionLevel::Write);
  EXPECT_EQ(gh->permissions.at("hooks"), PermissionLevel::Read);
  // Only issues still has a need, because the declared level covers contents.
  ASSERT_EQ(gh->permission_needs.size(), 1u);
  EXPECT_EQ(gh->permission_needs[0].permission, "issues");
  EXPECT_EQ(gh->repositories, (std::vector<std::string>{"acme/gadget.js", "acme/widget"}));
}

TEST(ResolveTriggerChannels, GitHubPushOnlyNeedsContentsAndMetadataRead) {
  Resolution r;
  r.manifests["github"] = github_entry();
  r.manifests["github"]["providerConfig"]["events"] = {"push"};
  auto gh = r.run().github;
  EXPECT_EQ(gh->webhook_events, std::vector<std::string>{"push"});
  // Push alone asks for nothing beyond contents and metadata read.
  EXPECT_EQ(gh->permissions, (std::map<std::string, PermissionLevel>{{"contents", PermissionLevel::Read},
                                                                      {"metadata", PermissionLevel::Read}}));
  // Only the exact lowercase levels read and write are kept; "Write" is dropped without an error.
  EXPECT_EQ(valid_permission_grants({{"a", "read"}, {"b", "Write"}, {"c", "write"}}),
            (std::vector<std::pair<std::string, PermissionLevel>>{{"a", PermissionLevel::Read},
                                                                  {"c", PermissionLevel::Write}}));
}

TEST(ResolveTriggerChannels, LinearScopesNamesAndDefaults) {
  Resolution r;
  r.manifests["linear"] = linear_entry();
  // A deployment name containing "linear" in any case is not used, and the app name falls back to
  // a fixed default.
  r.deployment = "my-LiNear-helper";
  auto linear = r.run().linear;
  ASSERT_TRUE(linear);
  EXPECT_EQ(linear->app_name, "Cindral");
  EXPECT_EQ(linear->description, "A Managed Cindral that works on issues in this workspace.");
  // Resource types come from the event prefixes, here Issue, plus OAuthAuthorization.
  EXPECT_EQ(linear->resource_types, (std::vector<std::string>{"Issue", "OAuthAuthorization"}));
  // No AgentSessionEvent event, so no agent sessions and no mention or assign scopes.
  EXPECT_FALSE(linear->handles_agent_sessions);
  EXPECT_EQ(linear->default_scopes, (std::vector<std::string>{"read", "write"}));
  EXPECT_EQ(linear->allowed_scopes, (std::vector<std::string>{"read", "write", "customer:read", "customer:write",
                                                              "initiative:read", "initiative:write"}));
  EXPECT_EQ(linear->icon, std::nullopt);

  r.deployment = "helper";
  r.manifests["linear"]["providerConfig"] = parse_json(
      R"({"events":["AgentSessionEvent.prompted","Comment.create","Comment.create"],
          "app":{"name":"  Triage Bot ","description":" Sorts issues ","teams":["ENG"]}})");
  linear = r.run().linear;
  // The name and description are trimmed, and duplicate events collapse.
  EXPECT_EQ(linear->app_name, "Triage Bot");
  EXPECT_EQ(linear->description, "Sorts issues");
  EXPECT_EQ(linear->events, (std::vector<std::string>{"AgentSessionEvent.prompted", "Comment.create"}));
  EXPECT_TRUE(linear->handles_agent_sessions);
  // Agent sessions add PermissionChange as a resource type and the app:mentionable and
  // app:assignable scopes, and widen the allowed scopes to 8.
  EXPECT_EQ(linear->resource_types,
            (std::vector<std::string>{"AgentSessionEvent", "Comment", "OAuthAuthorization", "PermissionChange"}));
  EXPECT_EQ(linear->default_scopes, (std::vector<std::string>{"read", "write", "app:mentionable", "app:assignable"}));
  EXPECT_EQ(linear->allowed_scopes.size(), 8u);

  r.deployment = "x";
  r.manifests["linear"]["providerConfig"] = Json::object();
  // A one-character deployment name with no declared app name also yields the default name.
  EXPECT_EQ(r.run().linear->app_name, "Cindral");
}

TEST(ResolveTriggerChannels, LinearIconMustBeInTheBuildAndMatchItsExtension) {
  struct Case {
    std::string icon;
    std::string bytes;
    bool in_build;
    std::string want_error;
  };
  // A file holding only the PNG signature is enough to pass the type check.
  const std::string png(kPngSignature);
  // The extension is matched case-insensitively and the first bytes must fit it: a JPEG marker
  // under .PNG fails, and so do two bytes, too short for the signature.
  for (const auto& c : std::vector<Case>{
           {"assets/Icon.PNG", png, true, ""},
           {"face.jpeg", "\xFF\xD8\xFF\xE0", true, ""},
           {"assets/Icon.PNG", "\xFF\xD8\xFF\xE0", true,
            "Linear channel app.icon assets/Icon.PNG is not the image its extension names."},
           {"short.png", "\x89P", true, "Linear channel app.icon short.png is not the image its extension names."},
           {"assets/icon.png", png, false,
            "Linear channel app.icon assets/icon.png isn't part of the build: use a regular file, not a link, outside "
            "folders the build leaves out such as build/ or dist/."},
       }) {
    SCOPED_TRACE(c.icon + " " + c.want_error);
    Resolution r;
    r.manifests["linear"] = linear_entry();
    r.manifests["linear"]["providerConfig"]["app"]["icon"] = c.icon;
    r.project.write("channels/" + c.icon, c.bytes);
    // build_files lists project-relative paths; an icon left out of it is refused even when the
    // file exists.
    if (c.in_build) r.build_files = {"agent.ts", "channels/" + c.icon};
    if (c.want_error.empty()) {
      // The resolved icon keeps the path as declared.
      EXPECT_EQ(r.run().linear->icon, c.icon);
    } else {
      EXPECT_EQ(r.error(), c.want_error);
    }
  }
}

TEST(ResolveTriggerChannels, ResolvesAllThreeKindsTogether) {
  Resolution r;
  r.manifests["slack"] = slack_entry();
  r.manifests["github"] = github_entry();
  r.manifests["linear"] = linear_entry();
  // A custom HTTP channel alongside the three kinds does not count against any of their limits.
  r.manifests["hooks"] = parse_json(R"({"name":"hooks","provider":"custom","eventsPath":"/hooks"})");
  auto resolved = r.run();
  // One Slack, one GitHub and one Linear channel resolve side by side, each under its own key.
  EXPECT_EQ(resolved.slack->name, "slack");
  EXPECT_EQ(resolved.github->name, "github");
  EXPECT_EQ(resolved.linear->name, "linear");
}

}  // namespace
}  // namespace vyr::deploy
