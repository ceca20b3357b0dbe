// `vyr deploy` of a project with a Linear channel, against one fake TLS server that plays the
// platform, the deployment host, Sealwick and the deployed runtime: unattended with the app's
// credentials in `.env`, the pre-check that stops an unattended run before anything is built,
// and the app created at a terminal.
#include <gtest/gtest.h>

#include "support/channel_deploy.hpp"
#include "support/pty_driver.hpp"

namespace vyr::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAppSlug = "vyr/linear-app/dep-1";
constexpr const char* kConnectionsPath = "/v1/sealwick/connections";
constexpr const char* kInstallPage = "https://linear.app/oauth/authorize?client_id=cid-1";

struct LinearDeploy : ChannelDeploy {
  LinearDeploy()
      : ChannelDeploy("triage.ts",
                      "import { channels } from \"managed-cindrals\";\n\n"
                      "export const channel = channels.linear({ events: [\"Issue.create\"] });\n") {}

  // Sealwick holds no app yet; the new one is registered, its secret stored and it is installed.
  void script_new_app() {
    sealwick.client_metadata().reply(Answer::json(404, "{}"));
    sealwick.connections().reply(sealwick_page({}));
    sealwick.connections("POST")
        .reply(Answer::json_of(201, connection_json(kConnectionA, kAppSlug, "oauth2")))
        .reply(Answer::json_of(201, connection_json(kConnectionB, std::string(kAppSlug) + "/webhook-secret", "secret")));
    sealwick.create_session().reply(session_answer(kSessionA, "pending", kInstallPage));
    sealwick.session(kSessionA).reply(session_answer(kSessionA, "pending")).reply(session_answer(kSessionA, "completed"));
    // The status request answered "pending" at once, so the next one waits a second: 50 times faster.
    program = fast_clock_binary();
  }

  void expect_app_registered(const std::string& client_id, const std::string& client_secret,
                             const std::string& signing_secret) const {
    auto creates = sealwick.requests_to("POST", kConnectionsPath);
    ASSERT_EQ(creates.size(), 2u);
    Json provider = creates[0].json()["credential"]["provider"];
    EXPECT_EQ(provider["client_id"], client_id);
    EXPECT_EQ(provider["client_secret"], client_secret);
    EXPECT_EQ(creates[1].json()["credential"]["value"], signing_secret);
    EXPECT_EQ(sealwick.requests_to("POST", "/v1/sealwick/oauth-authorization-sessions")[0].json()["owner_id"], "dep-1");
  }
};

// Answers the three questions for a new Linear app at the terminal.
void type_new_app(PtySession& s) {
  ASSERT_TRUE(s.wait_for_screen("Client ID", std::chrono::seconds(60))) << s.screen();
  s.type("cid-typed");
  s.press(PtyKey::Enter);
  ASSERT_TRUE(s.wait_for_screen("Client secret")) << s.screen();
  s.type("typed-s3cret");
  s.press(PtyKey::Enter);
  ASSERT_TRUE(s.wait_for_screen("Webhook signing secret")) << s.screen();
  s.type("lin_wh_typed-s3cret");
  s.press(PtyKey::Enter);
}

TEST(DeployLinearE2E, UnattendedWithTheAppInDotenv) {
  LinearDeploy f;
  f.write_env("VYR_LINEAR_CLIENT_ID=cid-1\nVYR_LINEAR_CLIENT_SECRET=client-s3cret\n"
              "VYR_LINEAR_WEBHOOK_SECRET=lin_wh_signing-s3cret\n");
  f.script_first_deploy();
  f.script_build_and_go_live();
  f.script_new_app();
  auto r = f.deploy();
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string webhook = f.server.base_url() + "/channels/triage/events";
  for (const std::string& text :
       {std::string("Using the Linear app from VYR_LINEAR_CLIENT_ID."),
        std::string("Install the Linear app: a Linear workspace admin opens this link and approves it. Deploy waits "
                    "for it."),
        std::string(kInstallPage), "Linear channel ready · the Linear app sends its events to " + webhook,
        std::string("Deployed 'ts-basic' to Quillmere.")}) {
    EXPECT_NE(r.err.find(text), std::string::npos) << text << "\n" << r.err;
  }
  f.expect_app_registered("cid-1", "client-s3cret", "lin_wh_signing-s3cret");
  EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("s3cret"), std::string::npos);
  // The webhook goes to the deployment; nothing was opened without a terminal.
  EXPECT_EQ(f.sealwick.requests_to("POST", kConnectionsPath)[0].json()["credential"]["provider"]["client_id"], "cid-1");
  EXPECT_FALSE(fs::exists(f.browser_log));
  // Nothing of the secrets was written into the project.
  EXPECT_EQ(read_text(f.project / ".vyr" / "build" / "channel-manifests.json").find("s3cret"), std::string::npos);
}

TEST(DeployLinearE2E, UnattendedWithoutTheAppStopsBeforeAnythingIsBuilt) {
  LinearDeploy f;
  f.write_env("VYR_LINEAR_CLIENT_ID=cid-1\n");
  f.script_first_deploy();
  auto r = f.deploy();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Set all of VYR_LINEAR_CLIENT_ID, VYR_LINEAR_CLIENT_SECRET and VYR_LINEAR_WEBHOOK_SECRET, or "
                       "none of them."),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(f.server.requests_to("POST", "/v2/deployments").empty());

  LinearDeploy none;
  none.write_env("");
  none.script_first_deploy();
  auto hint = none.deploy();
  EXPECT_EQ(hint.status, 1);
  EXPECT_NE(hint.err.find("This agent's Linear channel needs a Linear app, and without a terminal deploy cannot ask "
                          "for it."),
            std::string::npos)
      << hint.err;
  EXPECT_TRUE(none.server.requests_to("POST", "/v2/deployments").empty());
}

TEST(DeployLinearE2E, AtATerminalTheAppIsCreatedAndApproved) {
  LinearDeploy f;
  f.write_env("VYR_LINEAR_WORKSPACE=acme\n");
  f.script_first_deploy();
  f.script_build_and_go_live();
  f.script_new_app();
  PtyCommand command{.program = *f.program, .args = f.args(), .cwd = f.project, .env = f.env(), .rows = 60,
                     .cols = 200};
  PtySession s(command);
  type_new_app(s);
  EXPECT_EQ(s.wait_exit(std::chrono::seconds(30)), 0) << s.screen();
  EXPECT_NE(s.output().find("Linear channel ready"), std::string::npos) << s.screen();
  EXPECT_NE(s.output().find("Deployed 'ts-basic' to Quillmere."), std::string::npos);
  EXPECT_EQ(s.output().find("s3cret"), std::string::npos);
  f.expect_app_registered("cid-typed", "typed-s3cret", "lin_wh_typed-s3cret");
  // Linear's page for the new app (in the workspace) and the install page, through the one opener.
  std::string opened = read_text(f.browser_log);
  EXPECT_NE(opened.find("https://linear.app/acme/settings/api/applications/new?manifest="), std::string::npos)
      << opened;
  EXPECT_NE(opened.find(kInstallPage), std::string::npos) << opened;
}

// The endpoint's user name and password are for vyr's own requests to it: the app's manifest,
// in a link bound for Linear, names the Sealwick callback without them.
TEST(DeployLinearE2E, TheManifestLinkHoldsNoCredentialsOfTheEndpoint) {
  LinearDeploy f;
  f.write_env("VYR_LINEAR_WORKSPACE=acme\n");
  std::string env = read_text(f.project / ".env");
  const std::string plain = "QUILLMERE_ENDPOINT=" + f.server.base_url();
  env.replace(env.find(plain), plain.size(),
              "QUILLMERE_ENDPOINT=https://u:S3cr3tPw@" + f.server.base_url().substr(std::string("https://").size()));
  write_text(f.project / ".env", env);
  f.script_first_deploy();
  f.script_build_and_go_live();
  f.script_new_app();
  PtyCommand command{.program = *f.program, .args = f.args(), .cwd = f.project, .env = f.env(), .rows = 60,
                     .cols = 200};
  PtySession s(command);
  type_new_app(s);
  EXPECT_EQ(s.wait_exit(std::chrono::seconds(30)), 0) << s.screen();

  const std::string opened = read_text(f.browser_log);
  const auto query = opened.find("/settings/api/applications/new?");
  ASSERT_NE(query, std::string::npos) << opened;
  const auto start = opened.find('?', query) + 1;
  const auto pairs = RecordedRequest::form_pairs(opened.substr(start, opened.find('\n', start) - start));
  ASSERT_EQ(pairs.size(), 1u) << opened;
  const Json manifest = parse_json(pairs[0].second);
  EXPECT_EQ(manifest["oauth"]["redirect_uris"], Json::array({f.server.base_url() + "/v1/sealwick/oauth/callback"}));
  EXPECT_EQ(opened.find("S3cr3tPw"), std::string::npos) << opened;
  EXPECT_EQ(s.output().find("S3cr3tPw"), std::string::npos) << s.output();
  // Sealwick is on the endpoint's server: its requests carry them.
  EXPECT_EQ(f.sealwick.requests_to("POST", kConnectionsPath).at(0).header("Authorization"), "Basic dTpTM2NyM3RQdw==");
}

TEST(DeployLinearE2E, CtrlCDuringTheInstallGoesOnWithoutTheChannel) {
  LinearDeploy f;
  f.write_env("VYR_LINEAR_CLIENT_ID=cid-1\nVYR_LINEAR_CLIENT_SECRET=client-s3cret\n"
              "VYR_LINEAR_WEBHOOK_SECRET=lin_wh_signing-s3cret\n");
  f.script_first_deploy();
  f.script_build_and_go_live();
  f.sealwick.client_metadata().reply(Answer::json(404, "{}"));
  f.sealwick.connections("POST")
      .reply(Answer::json_of(201, connection_json(kConnectionA, kAppSlug, "oauth2")))
      .reply(Answer::json_of(201, connection_json(kConnectionB, std::string(kAppSlug) + "/webhook-secret", "secret")));
  f.sealwick.create_session().reply(session_answer(kSessionA, "pending", kInstallPage));
  // The long poll may or may not have reached the server when Ctrl-C comes.
  f.sealwick.session(kSessionA).optional().reply(session_answer(kSessionA, "completed").after(std::chrono::seconds(30)));
  // What the unfinished set-up left is removed: the signing secret first, then the app.
  f.sealwick.connections()
      .reply(sealwick_page({}))
      .reply(sealwick_page({connection_json(kConnectionA, kAppSlug, "oauth2"),
                            connection_json(kConnectionB, std::string(kAppSlug) + "/webhook-secret", "secret")}));
  f.sealwick.connection("GET", kConnectionA).reply(Answer::json(404, "{}"));
  f.sealwick.connection("DELETE", kConnectionB).reply(Answer::empty(204));
  f.sealwick.connection("DELETE", kConnectionA).reply(Answer::empty(204));
  PtyCommand command{.program = vyr_binary(), .args = f.args(), .cwd = f.project, .env = f.env(), .rows = 60,
                     .cols = 200};
  PtySession s(command);
  ASSERT_TRUE(s.wait_for_screen("Press Ctrl-C to skip.", std::chrono::seconds(60))) << s.screen();
  const auto pressed = std::chrono::steady_clock::now();
  s.press(PtyKey::CtrlC);
  EXPECT_EQ(s.wait_exit(std::chrono::seconds(30)), 0) << s.screen();
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(5));
  EXPECT_NE(s.output().find("Continuing without the Linear channel."), std::string::npos) << s.screen();
  EXPECT_NE(s.output().find("Deployed 'ts-basic' to Quillmere."), std::string::npos);
  EXPECT_EQ(s.output().find("Linear channel ready"), std::string::npos);
  EXPECT_EQ(s.output().find("s3cret"), std::string::npos);
}

TEST(DeployLinearE2E, UnattendedRedeployKeepsTheFinishedApp) {
  LinearDeploy f;
  f.write_env("");
  // The existing-resources check, the channel pre-check and the deployment step each find it.
  Json existing = {{"id", "dep-1"}, {"name", "ts-basic"}, {"managed_cindral", true}, {"url", f.server.base_url()}};
  f.server.on("GET", "/v2/deployments").reply(list(Json::array({existing}))).reply(list(Json::array({existing})))
      .reply(list(Json::array({existing})));
  f.script_upload_and_go_live();
  // Before the build (the pre-check) and once live, Sealwick holds the finished app and its secret.
  const std::vector<Json> held = {connection_json(kConnectionA, kAppSlug, "oauth2"),
                                  connection_json(kConnectionB, std::string(kAppSlug) + "/webhook-secret", "secret")};
  f.sealwick.connections().reply(sealwick_page(held)).reply(sealwick_page(held));
  f.sealwick.connection("GET", kConnectionA)
      .reply_always(Answer::json_of(200, connection_with_credential(kConnectionA, kAppSlug, kCredentialA)));
  f.sealwick.credential(kCredentialA).reply_always(credential_answer(kCredentialA, "active"));
  f.sealwick.client_metadata().reply(Answer::json(404, "{}"));
  auto r = f.deploy();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("This deployment keeps its Linear app."), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(Settings → Administration → API in Linear)"), std::string::npos);
  EXPECT_TRUE(f.sealwick.requests_to("POST", kConnections).empty());
  EXPECT_EQ(f.sealwick.requests_to("GET", kConnections).size(), 2u);
}

}  // namespace
}  // namespace vyr::test
