// `vyr deploy` of a project with a GitHub channel, against one fake TLS server that plays the
// platform, the deployment host, Sealwick and the deployed runtime: a new App created from a
// manifest without a terminal, an App brought in by its ID and key at a terminal, and the
// pre-checks that stop an unattended run before anything is uploaded.
#include <gtest/gtest.h>

#include "support/fake_quirehold.hpp"
#include "support/fake_sealwick.hpp"
#include "support/fake_server.hpp"
#include "support/pty_driver.hpp"
#include "support/run_vyr.hpp"
#include "support/temp_dir.hpp"

namespace vyr::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kApps = "/v1/sealwick/apps";
constexpr const char* kConnections = "/v1/sealwick/connections";
constexpr const char* kSessions = "/v1/sealwick/oauth-authorization-sessions";
constexpr const char* kKeyBody = "MIIEowIBAAKCAQEAsecretkeymaterial0123456789";

Answer list(const Json& resources) { return Answer::json_of(200, Json{{"resources", resources}}); }

struct GitHubDeploy {
  TempDir tmp;
  FakeServer server{{.tls = true}};
  FakeSealwick sealwick{server};
  fs::path project = tmp / "shop";
  fs::path browser_log = tmp / "browser.log";

  GitHubDeploy() {
    fs::copy(fixtures_dir() / "projects" / "ts-basic", project, fs::copy_options::recursive);
    write_text(project / "identity.ts",
               "import { auth, defineIdentity } from \"managed-cindrals\";\n\n"
               "export const identity = defineIdentity({ auth: auth.quillmereApiKey() });\n");
    write_text(project / "channels" / "gh.ts",
               "import { channels } from \"managed-cindrals\";\n\n"
               "export const channel = channels.github({ events: [\"issues.opened\"] });\n");
    server.on("GET", "/auth/public").optional().reply_always(Answer::json(200, "{}"));
    server.on("GET", "/api/v1/workspaces").optional().reply_always(Answer::json(200, "[]"));
    server.on("GET", "/api/v1/orgs/current").optional().reply_always(Answer::json(404, "{}"));
    server.on("GET", "/api/v1/agents").optional().reply_always(Answer::json(404, "{}"));
    quirehold::serve_quiet_remote_state(server, "ts-basic");
  }

  std::string webhook() const { return server.base_url() + "/channels/gh/events"; }

  void write_env(const std::string& extra) {
    write_text(project / ".env", "QUILLMERE_API_KEY=key-123\nQUILLMERE_ENDPOINT=" + server.base_url() +
                                     "\nQUILLMERE_WORKSPACE_ID=ws-1\nANTHROPIC_API_KEY=sk-anthropic\n" + extra);
  }

  std::map<std::string, std::optional<std::string>> env() const {
    return {{"VYR_INSTALL_CHANNEL", "npm"},
            {"VYR_BUNDLED_RUNTIME_PATH", (source_dir() / "managed-runtime" / "npm").string()},
            {"PATH", (fixtures_dir() / "bin-browser").string() + ":" + (fixtures_dir() / "bin").string() +
                         ":/usr/local/bin:/usr/bin:/bin"},
            {"VYR_TEST_NPM_LOG", (tmp / "npm.log").string()},
            {"VYR_TEST_BROWSER_LOG", browser_log.string()},
            {"VYR_EXTRA_CA_CERTS", server.ca_cert_path().string()},
            {"VYR_STATE_DIR", (tmp / "state").string()},
            {"VYR_TELEMETRY_DISABLED", "1"}};
  }

  std::vector<std::string> args() const { return {"deploy", "--host-url", server.base_url()}; }

  VyrResult deploy() {
    VyrRun run;
    run.args = args();
    run.cwd = project;
    run.env = env();
    return run_vyr(run);
  }

  // A first deploy: no deployment in the existing-resources check nor in the channel pre-check.
  void script_first_deploy() {
    server.on("GET", "/v2/deployments").reply(list(Json::array())).reply(list(Json::array()));
    server.on("GET", "/api/v1/repos/-/ts-basic").reply(Answer::json(404, "{}"));
  }

  void script_build_and_go_live() {
    server.on("GET", "/v2/deployments").reply(list(Json::array()));
    server.on("POST", "/v2/deployments").reply(Answer::json(201, R"({"id":"dep-1","name":"ts-basic"})"));
    server.on("GET", "/v2/deployments/dep-1")
        .reply_always(Answer::json_of(200, Json{{"id", "dep-1"}, {"name", "ts-basic"}, {"url", server.base_url()}}));
    server.on("POST", "/v2/deployments/dep-1/upload-url")
        .reply(Answer::json_of(200, {{"upload_url", server.base_url() + "/bucket/obj"}, {"object_path", "gs://b/o"}}));
    server.on("PUT", "/bucket/obj").reply(Answer::empty(200));
    server.on("PATCH", "/v2/deployments/dep-1").reply(Answer::json(200, R"({"id":"dep-1"})"));
    server.on("GET", "/v2/deployments/dep-1/revisions").reply(list(Json::array({Json{{"id", "rev-1"}}})));
    server.on("GET", "/v2/deployments/dep-1/revisions/rev-1").reply(Answer::json_of(200, {{"status", "DEPLOYED"}}));
  }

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
  f.write_env("VYR_GITHUB_APP_OWNER=acme\n");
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
