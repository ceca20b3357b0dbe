// `vyr deploy` of a project with a GitHub channel, against one fake TLS server that plays the
// platform, the deployment host, Sealwick and the deployed runtime: a new App created from a
// manifest without a terminal, an App brought in by its ID and key at a terminal, and the
// pre-checks that stop an unattended run before anything is uploaded.
#include <gtest/gtest.h>

#include "support/channel_deploy.hpp"
#include "support/pty_driver.hpp"

namespace vyr::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kApps = "/v1/sealwick/apps";
constexpr const char* kConnections = "/v1/sealwick/connections";
constexpr const char* kSessions = "/v1/sealwick/oauth-authorization-sessions";
constexpr const char* kKeyBody = "MIIEowIBAAKCAQEAsecretkeymaterial0123456789";

Answer list(const Json& resources) { return resources_answer(resources); }

struct GitHubDeploy : ChannelDeploy {
  GitHubDeploy()
      : ChannelDeploy("gh.ts",
                      "import { channels } from \"managed-cindrals\";\n\n"
                      "export const channel = channels.github({ events: [\"issues.opened\"] });\n") {}

  std::string webhook() const { return server.base_url() + "/channels/gh/events"; }

  // The state look-up of an installed App: listing, connections, provider scopes, agent credential.
  void script_installed_state(const GitHubAppRecord& app, std::vector<Json> more_connections, const Json& scopes) {
    sealwick.apps().reply(Answer::json_of(200, Json::array({app.json()})));
    std::vector<Json> connections = {connection_json(kConnectionA, "vyr/github-app/dep-1", "oauth2", std::string(kProviderA))};
    for (auto& c : more_connections) connections.push_back(std::move(c));
    sealwick.connections().reply(sealwick_page(connections));
    sealwick.provider("GET", kProviderA).reply(Answer::json_of(200, Json{{"allowed_scopes", scopes}}));
    sealwick.connection("GET", kConnectionA)
        .reply(Answer::json(200, R"({"id":"c","credential":{"kind":"oauth2","credential_id":"cred-1"}})"));
  }
};

TEST(DeployGitHubE2E, UnattendedANewAppIsCreatedFromItsManifest) {
  GitHubDeploy f;
  // Sealwick reached on its own URL and key.
  f.write_env("VYR_GITHUB_APP_OWNER=acme\nVYR_SEALWICK_URL=" + f.server.base_url() +
              "\nVYR_SEALWICK_API_KEY=seal-k3y\n");
  f.script_first_deploy();
  f.script_build_and_go_live();
  f.sealwick.apps().reply(Answer::json(200, "[]"));
  GitHubAppRecord registered;
  registered.app_id.reset();
  registered.connection_id.reset();
  f.sealwick.create_app().reply(Answer::json_of(
      201, Json{{"app", registered.json()},
                {"session", {{"id", kSessionA}, {"status", "pending"}, {"verification_url", "https://github.com/new-app"}}}}));
  f.sealwick.session(kSessionA).reply(session_answer(kSessionA, "pending")).reply(session_answer(kSessionA, "completed"));
  // The status request answered "pending" at once, so the next one waits a second: 50 times faster.
  f.program = fast_clock_binary();
  GitHubAppRecord created;
  f.script_installed_state(created, {connection_json(kConnectionB, "vyr/github-app/dep-1/webhook-secret", "secret")},
                           Json::array());
  f.sealwick.app("GET", kAppA).reply(github_status_answer(f.webhook(), {github_installation_json(9, "acme")}));
  f.sealwick.connections("POST").reply(Answer::json_of(201, connection_json(kConnectionB, "x", "secret")));
  f.sealwick.provider("PATCH", kProviderA).reply(Answer::json(200, "{}"));
  f.sealwick.create_session().reply(session_answer(kSessionB, "completed"));

  auto r = f.deploy();
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string& text :
       {std::string("Create and install the GitHub App for this agent: open this link in a browser signed in to "
                    "GitHub. Deploy waits up to an hour for it to finish."),
        std::string("https://github.com/new-app"), std::string("The GitHub App is set up for this agent."),
        std::string("GitHub channel ready · App acme-bot (acme) · installed on all repositories of acme"),
        std::string("The agent's GitHub token now has:"), std::string("Deployed 'ts-basic' to Quillmere.")}) {
    EXPECT_NE(r.err.find(text), std::string::npos) << text << "\n" << r.err;
  }
  Json registration = f.sealwick.requests_to("POST", kApps)[0].json();
  EXPECT_EQ(registration["organization"], "acme");
  EXPECT_EQ(registration["owner_id"], "dep-1");
  EXPECT_EQ(registration["manifest"]["webhook_url"], f.webhook());
  EXPECT_EQ(registration["manifest"]["events"], Json::array({"issues"}));
  EXPECT_EQ(registration["manifest"]["permissions"], (Json{{"issues", "write"}, {"metadata", "read"}}));
  EXPECT_EQ(f.sealwick.requests_to("POST", kConnections)[0].json()["slug"], "vyr/github-app/dep-1/bot-id");
  EXPECT_EQ(f.sealwick.requests_to("POST", kSessions)[0].json()["installation_id"], "9");
  EXPECT_NE(r.err.find("Using Sealwick at " + f.server.base_url()), std::string::npos);
  EXPECT_EQ(f.sealwick.requests_to("POST", kApps)[0].header("X-Api-Key"), "seal-k3y");
  EXPECT_EQ(r.err.find("seal-k3y"), std::string::npos);
  // Nothing is opened without a terminal.
  EXPECT_FALSE(fs::exists(f.browser_log));
}

TEST(DeployGitHubE2E, UnattendedPrechecksStopBeforeAnythingIsUploaded) {
  // A first deploy without VYR_GITHUB_APP_OWNER.
  GitHubDeploy f;
  f.write_env("");
  f.script_first_deploy();
  auto r = f.deploy();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("This agent's GitHub channel needs a GitHub App, and without a terminal deploy cannot ask where "
                       "to create it. Set VYR_GITHUB_APP_OWNER"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(f.server.requests_to("POST", "/v2/deployments").empty());

  // An owner that is no GitHub account name.
  GitHubDeploy bad;
  bad.write_env("VYR_GITHUB_APP_OWNER=my--org\n");
  bad.script_first_deploy();
  r = bad.deploy();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("VYR_GITHUB_APP_OWNER must be a GitHub organization name or @me.: 'my--org' is not a valid "
                       "GitHub account name."),
            std::string::npos)
      << r.err;

  // A redeploy whose App sends its events elsewhere.
  GitHubDeploy moved;
  moved.write_env("");
  Json existing = Json{{"id", "dep-1"}, {"name", "ts-basic"}, {"is_managed_cindral", true}, {"url", moved.server.base_url()}};
  moved.server.on("GET", "/v2/deployments").reply(list(Json::array({existing}))).reply(list(Json::array({existing})));
  GitHubAppRecord app;
  moved.script_installed_state(app, {}, Json::array());
  moved.sealwick.app("GET", kAppA).reply(github_status_answer("https://relay.test/hook", {github_installation_json(9, "acme")}));
  r = moved.deploy();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("GitHub App acme-bot sends its events to https://relay.test/hook. An App has one webhook URL, so "
                       "deploy does not move it without asking. Change it to " +
                       moved.webhook()),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(moved.server.requests_to("PATCH", "/v2/deployments/dep-1").empty());
}

TEST(DeployGitHubE2E, AtATerminalAnAppIsBroughtInByItsIdAndKey) {
  GitHubDeploy f;
  f.write_env("");
  const fs::path key = f.tmp.write("app.pem", std::string("-----BEGIN RSA PRIVATE KEY-----\n") + kKeyBody +
                                                  "\n-----END RSA PRIVATE KEY-----\n");
  f.script_first_deploy();
  f.script_build_and_go_live();
  f.sealwick.apps().reply(Answer::json(200, "[]"));
  GitHubAppRecord imported;
  imported.source = "existing";
  f.sealwick.create_app().reply(Answer::json_of(201, Json{{"app", imported.json()}}));
  // The App is installed on acme only: a session for that installation.
  f.sealwick.app("GET", kAppA)
      .reply(github_status_answer(std::nullopt, {github_installation_json(9, "acme")}))
      .reply(github_status_answer("https://relay.test/hook", {github_installation_json(9, "acme")}));
  f.sealwick.create_session().reply(session_answer(kSessionA, "pending", "https://github.com/apps/acme-bot/install"));
  f.sealwick.session(kSessionA).reply(session_answer(kSessionA, "completed"));
  f.script_installed_state(imported,
                           {connection_json(kConnectionB, "vyr/github-app/dep-1/webhook-secret", "secret"),
                            connection_json("8d9c4e1a-e9d9-42db-b5a0-d18e5a6c9304", "vyr/github-app/dep-1/bot-id", "secret")},
                           Json::array({"issues:write", "metadata:read"}));
  // The webhook stays with the relay: remembered at Sealwick.
  f.sealwick.connections("POST").reply(Answer::json_of(201, connection_json(kConnectionB, "x", "secret")));

  PtyCommand command{.program = vyr_binary(), .args = f.args(), .cwd = f.project, .env = f.env(), .rows = 60,
                     .cols = 200};
  PtySession s(command);
  ASSERT_TRUE(s.wait_for_screen("This agent's GitHub channel needs a GitHub App", std::chrono::seconds(60))) << s.screen();
  s.press(PtyKey::Down);
  s.press(PtyKey::Enter);
  ASSERT_TRUE(s.wait_for_screen("GitHub App ID")) << s.screen();
  s.type("42");
  s.press(PtyKey::Enter);
  ASSERT_TRUE(s.wait_for_screen("Path to the App's private key (.pem)")) << s.screen();
  s.type(key.string());
  s.press(PtyKey::Enter);
  ASSERT_TRUE(s.wait_for_screen("The App's webhook secret")) << s.screen();
  s.type("hook-s3cret");
  s.press(PtyKey::Enter);
  ASSERT_TRUE(s.wait_for_screen("Point its webhook at this deployment instead?", std::chrono::seconds(30))) << s.screen();
  s.press(PtyKey::Enter);
  EXPECT_EQ(s.wait_exit(std::chrono::seconds(30)), 0) << s.screen();
  const std::string out = s.output();
  EXPECT_NE(out.find("The GitHub App is set up for this agent."), std::string::npos) << s.screen();
  EXPECT_NE(out.find("GitHub App acme-bot keeps sending its events to https://relay.test/hook."), std::string::npos);
  EXPECT_NE(out.find("Deployed 'ts-basic' to Quillmere."), std::string::npos);
  EXPECT_EQ(out.find("hook-s3cret"), std::string::npos);
  EXPECT_EQ(out.find(kKeyBody), std::string::npos);
  Json import = f.sealwick.requests_to("POST", kApps)[0].json();
  EXPECT_EQ(import["existing"]["app_id"], "42");
  EXPECT_EQ(import["existing"]["webhook_secret"], "hook-s3cret");
  EXPECT_NE(import["existing"]["private_key"].get<std::string>().find(kKeyBody), std::string::npos);
  EXPECT_EQ(f.sealwick.requests_to("POST", kSessions)[0].json()["installation_id"], "9");
  EXPECT_EQ(f.sealwick.requests_to("POST", kConnections)[0].json()["credential"]["value"], "https://relay.test/hook");
  // The install page went through the one opener; nothing of the secrets reached the project.
  EXPECT_NE(read_text(f.browser_log).find("https://github.com/apps/acme-bot/install"), std::string::npos);
  EXPECT_EQ(read_text(f.project / ".env").find("hook-s3cret"), std::string::npos);
}

}  // namespace
}  // namespace vyr::test
