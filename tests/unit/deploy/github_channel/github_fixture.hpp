// A GitHub set-up over a scripted Sealwick, for the tests of its steps.
#pragma once

#include <string>

#include "deploy/github_channel/github_setup.hpp"
#include "deploy/trigger_channels.hpp"
#include "support/fake_sealwick.hpp"
#include "support/temp_dir.hpp"
#include "support/test_context.hpp"

namespace vyr::deploy::test_github {

inline constexpr const char* kWebhook = "https://r.test/github/events";
inline constexpr const char* kElsewhere = "https://relay.test/hook";
inline constexpr const char* kAppsPath = "/v1/sealwick/apps";
inline constexpr const char* kConnectionsPath = "/v1/sealwick/connections";
inline constexpr const char* kSessionsPath = "/v1/sealwick/oauth-authorization-sessions";

// A channel that handles issues.opened: issues write and metadata read.
inline ResolvedGitHubChannel issues_channel() {
  ResolvedGitHubChannel channel;
  channel.name = "github";
  channel.events_path = "/github/events";
  channel.events = {"issues.opened"};
  channel.webhook_events = {"issues"};
  channel.app_name = "Acme Bot";
  channel.permissions = {{"issues", PermissionLevel::Write}, {"metadata", PermissionLevel::Read}};
  channel.permission_needs = {{"issues", {"issues.opened"}, PermissionLevel::Write}};
  return channel;
}

struct GitHubFixture {
  explicit GitHubFixture(bool interactive)
      : t(Environment(), {.stdin_tty = interactive, .stderr_tty = interactive}),
        setup{t.terminal.terminal, t.prompter, t.clock, t.interrupt, t.env, context(interactive)} {}

  quillmere::GitHubSetupContext context(bool interactive) {
    quillmere::GitHubSetupContext ctx(
        quillmere::new_platform_client(t.http, server.base_url(), server.base_url(), "key-1", "ws-1"));
    ctx.webhook_url = kWebhook;
    ctx.deployment_id = "dep-1";
    ctx.runhall_url = "https://r.test";
    ctx.project_dir = project.path();
    ctx.interactive = interactive;
    return ctx;
  }

  std::string err() const { return t.terminal.err.str(); }
  bool printed(std::string_view text) const { return err().find(text) != std::string::npos; }

  // The workspace's connections: the App's connection (with its OAuth provider) and the given slugs.
  void script_connections(std::vector<std::string> slugs) {
    std::vector<Json> items = {test::connection_json(test::kConnectionA, "vyr/github-app/dep-1", "oauth2",
                                                     std::string(test::kProviderA))};
    int n = 0;
    for (const auto& slug : slugs) {
      items.push_back(test::connection_json("9" + std::to_string(n++) + "aaaaaa-0000-4000-8000-000000000000", slug,
                                            "secret"));
    }
    sealwick.connections().reply(test::sealwick_page(items));
  }

  // A full state look-up of an App with a connection: the listing, the connections, the
  // provider's scopes and whether the agent's credential exists.
  void script_state(const test::GitHubAppRecord& record, std::vector<std::string> slugs, Json scopes, bool installed) {
    sealwick.apps().reply(test::Answer::json_of(200, Json::array({record.json()})));
    script_connections(std::move(slugs));
    sealwick.provider("GET", test::kProviderA).reply(test::Answer::json_of(200, Json{{"allowed_scopes", scopes}}));
    if (installed) {
      sealwick.connection("GET", test::kConnectionA)
          .reply(test::Answer::json_of(200, Json{{"id", test::kConnectionA},
                                                 {"credential", {{"kind", "oauth2"}, {"credential_id", "cred-1"}}}}));
    } else {
      sealwick.connection("GET", test::kConnectionA).reply(test::Answer::json(404, "{}"));
    }
  }

  test::FakeServer server;
  test::FakeSealwick sealwick{server};
  test::TempDir project;
  test::TestContext t;
  GitHubSetup setup;
};

}  // namespace vyr::deploy::test_github
