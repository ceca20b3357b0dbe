/*
 * Tests run_linear_setup_step and linear_redirect_uri against a fake server that plays Sealwick.
 * Before each run, a test scripts the connection, credential and session answers the fake will
 * give. The Step fixture builds a test context with a fixture browser directory on PATH, a
 * platform client aimed at the fake server, and a dotenv that already holds a callback URL. Each
 * test scripts Sealwick's state, calls run(), then checks the returned LinearSetupResult and the
 * captured stderr. The cases cover where the redirect URI comes from, keeping or re-approving an
 * app, restarting an unfinished setup, and how failures are handled with and without a terminal.
 */
#include "deploy/linear_setup_step.hpp"

#include <gtest/gtest.h>

#include "unit/deploy/linear_channel/linear_test_support.hpp"
#include "support/error_text.hpp"
#include "support/fake_sealwick.hpp"
#include "support/fake_server.hpp"
#include "support/run_vyr.hpp"
#include "support/temp_dir.hpp"
#include "support/test_context.hpp"

namespace vyr::deploy {
namespace {

using test::Answer;
using test::connection_json;
using test::kConnectionA;
using test::kConnectionB;
using test::kCredentialA;
using test::kSessionA;

using namespace linear_test;

// Printed whenever the step goes on without the channel; the tests look for it as a substring of
// stderr.
constexpr const char* kWithoutChannel =
    "Continuing without the Linear channel. The deployment is live, but it receives no Linear events until you run "
    "`vyr deploy` again and finish setting up the Linear app.";

// Members are built in declaration order, so tmp already exists when t's initializer reads it, and
// server already exists when sealwick is built on it.
struct Step {
  // The flags let a test give the context terminal stdin and stderr, as the prompting cases below
  // do.
  explicit Step(Terminal::Flags flags = {})
      : t(Environment()
              .with("PATH", (test::fixtures_dir() / "bin-browser").string() + ":/usr/bin:/bin")
              .with("VYR_TEST_BROWSER_LOG", (tmp / "browser.log").string()),
          flags) {
    // Both platform URLs point at the fake server, with API key key-1 and workspace ws-1; the
    // client uses the context's http, so it is created after t.
    client.emplace(quillmere::new_platform_client(t.http, server.base_url(), server.base_url(), "key-1", "ws-1"));
    // With this setting present, linear_redirect_uri returns it without consulting Sealwick's
    // metadata, as the first test shows.
    dotenv["VYR_SEALWICK_OAUTH_CALLBACK_URL"] = "https://sw.example/cb";
  }
  // Runs the step for deployment dep-1 and the triage channel, with a fixed https events URL.
  LinearSetupResult run() {
    return run_linear_setup_step({t.ctx, dotenv, *client, "dep-1"}, triage_channel(),
                                 "https://rh.example/channels/triage/events");
  }
  // What Sealwick holds: the app (with its credential in `status`) and, optionally, its secret.
  void script_state(const std::optional<std::string>& status, bool with_secret) {
    // The app connection A is always listed; the secret connection B is listed only when
    // with_secret is true.
    std::vector<Json> listed = {connection_json(kConnectionA, kAppSlug, "oauth2")};
    if (with_secret) listed.push_back(connection_json(kConnectionB, kSecretSlug, "secret"));
    sealwick.connections().reply(test::sealwick_page(listed));
    // Connection A resolves to credential A. That credential's answer carries the given status,
    // and the first test passes nullopt for an app that is finished.
    sealwick.connection("GET", kConnectionA)
        .reply(Answer::json_of(200, test::connection_with_credential(kConnectionA, kAppSlug, kCredentialA)));
    sealwick.credential(kCredentialA).reply(test::credential_answer(kCredentialA, status));
  }
  // An empty page means Sealwick holds no Linear app at all.
  void script_no_app() { sealwick.connections().reply(test::sealwick_page({})); }
  std::string err() const { return t.terminal.err.str(); }

  test::TempDir tmp;
  test::FakeServer server;
  test::FakeSealwick sealwick{server};
  test::TestContext t;
  std::optional<quillmere::PlatformClient> client;
  DotenvMap dotenv;
};

// The configured setting wins, and a non-http(s) setting is an error rather than a reason to fall
// back. Without the setting, the first usable redirect URI from the client metadata is used;
// otherwise the result is the server's own callback.
TEST(LinearRedirectUri, SettingThenSealwicksMetadataThenItsCallback) {
  Step configured;
  EXPECT_EQ(linear_redirect_uri(*configured.client, configured.dotenv, Environment()), "https://sw.example/cb");
  configured.dotenv["VYR_SEALWICK_OAUTH_CALLBACK_URL"] = "ftp://sw.example/cb";
  EXPECT_EQ(test::error_text([&] { linear_redirect_uri(*configured.client, configured.dotenv, Environment()); }),
            "VYR_SEALWICK_OAUTH_CALLBACK_URL must be an http(s) URL");

  struct Case {
    Answer metadata;
    std::string want;  // relative to the server when it starts with "/"
  };
  const std::vector<Case> cases = {
      {Answer::json(200, R"({"redirect_uris":[" https://sw.example/meta ","https://x"]})"), "https://sw.example/meta"},
      {Answer::json(200, R"({"redirect_uris":["  "]})"), "/v1/sealwick/oauth/callback"},
      {Answer::json(200, R"j({"redirect_uris":["javascript:alert(1)"]})j"), "/v1/sealwick/oauth/callback"},
      {Answer::json(200, R"({"redirect_uris":[]})"), "/v1/sealwick/oauth/callback"},
      {Answer::json(404, "{}"), "/v1/sealwick/oauth/callback"},
      {Answer::json(500, "{}"), "/v1/sealwick/oauth/callback"},
  };
  for (const auto& c : cases) {
    Step s;
    s.sealwick.client_metadata().reply(c.metadata);
    // The fallback depends on each Step's own server, whose base URL is only known at run time.
    std::string want = c.want[0] == '/' ? s.server.base_url() + c.want : c.want;
    // An empty dotenv leaves out the callback setting, so the scripted metadata decides the
    // result.
    EXPECT_EQ(linear_redirect_uri(*s.client, {}, Environment()), want);
  }
}

TEST(LinearSetupStep, KeepsAFinishedAppAndApprovesOneAgain) {
  Step ready;
  // No status on the credential plus an existing secret is a finished app: it is kept, and nothing
  // is POSTed to connections.
  ready.script_state(std::nullopt, true);
  EXPECT_EQ(ready.run(), LinearSetupResult::KeptApp);
  EXPECT_TRUE(ready.sealwick.requests_to("POST", kConnections).empty());

  Step again;
  // authorization_required with no secret connection: the secret from this setting is registered
  // as connection B. A session then opens, first pending with a Linear URL and then completed, and
  // the app is still kept.
  again.dotenv["VYR_LINEAR_WEBHOOK_SECRET"] = "lin_wh_signing-s3cret";
  again.script_state("authorization_required", false);
  again.sealwick.connections("POST").reply(Answer::json_of(201, connection_json(kConnectionB, kSecretSlug, "secret")));
  again.sealwick.create_session().reply(test::session_answer(kSessionA, "pending", "https://linear.app/oauth/x"));
  again.sealwick.session(kSessionA).reply(test::session_answer(kSessionA, "completed"));
  EXPECT_EQ(again.run(), LinearSetupResult::KeptApp);
  EXPECT_NE(again.err().find("Linear stopped renewing this deployment's Linear app access, so a Linear workspace admin "
                             "has to approve the app again."),
            std::string::npos);
  // The only connection this run creates is the secret; the app itself is not registered again.
  EXPECT_EQ(again.sealwick.requests_to("POST", kConnections)[0].json()["slug"], kSecretSlug);
}

TEST(LinearSetupStep, AnUnfinishedSetupStartsAgain) {
  Step s;
  // The credentials from kEnvCredentials are available for the new registration.
  s.dotenv.insert(kEnvCredentials.begin(), kEnvCredentials.end());
  // revocation_pending counts as an unfinished setup: both existing connections are deleted and
  // the app is set up afresh.
  s.script_state("revocation_pending", true);
  s.sealwick.connection("DELETE", kConnectionB).reply(Answer::empty(204));
  s.sealwick.connection("DELETE", kConnectionA).reply(Answer::empty(204));
  // Queued answers are given in order, so the app connection (A) is expected to be registered
  // before the secret (B).
  s.sealwick.connections("POST")
      .reply(Answer::json_of(201, connection_json(kConnectionA, kAppSlug, "oauth2")))
      .reply(Answer::json_of(201, connection_json(kConnectionB, kSecretSlug, "secret")));
  // A session that is completed at once lets the fresh setup end with NewApp.
  s.sealwick.create_session().reply(test::session_answer(kSessionA, "completed"));
  EXPECT_EQ(s.run(), LinearSetupResult::NewApp);
  EXPECT_NE(s.err().find("A previous Linear app setup did not finish; starting it again."), std::string::npos);
  expect_no_secret(s.err());
}

TEST(LinearSetupStep, FailuresEndTheRunUnattendedAndAskAtATerminal) {
  // Unattended: the install hint ends the run.
  Step unattended;
  unattended.script_no_app();
  // rfind(…, 0) returning 0 means the error text begins with the install hint.
  EXPECT_EQ(test::error_text([&] { unattended.run(); }).rfind("This agent's Linear channel needs a Linear app", 0), 0u);

  // At a terminal: try again (which looks the app up again), then go on without the channel.
  Step tty({.stdin_tty = true, .stderr_tty = true});
  tty.dotenv.insert(kEnvCredentials.begin(), kEnvCredentials.end());
  // Two empty pages are queued, because each try looks the app up again.
  tty.sealwick.connections().reply(test::sealwick_page({})).reply(test::sealwick_page({}));
  // Both registrations are refused. The first refusal's detail contains a credential-like value,
  // which expect_no_secret later checks is absent from stderr.
  tty.sealwick.connections("POST")
      .reply(Answer::json(400, R"({"detail":"client-s3cret is not a client"})"))
      .reply(Answer::json(400, R"({"detail":"still refused"})"));
  // The prompter expectations are used in order: the first failure gets "Try again" and the second
  // gets the skip choice, which gives Skipped.
  tty.t.prompter.expect_select("How do you want to continue?", "Try again");
  tty.t.prompter.expect_select("How do you want to continue?", "Continue without the Linear channel");
  EXPECT_EQ(tty.run(), LinearSetupResult::Skipped);
  // Only the prefix is matched, because the text that follows comes from the refusal's detail.
  EXPECT_NE(tty.err().find("Linear app setup did not finish: failed to register the Linear app with Sealwick: "),
            std::string::npos)
      << tty.err();
  EXPECT_NE(tty.err().find(kWithoutChannel), std::string::npos);
  expect_no_secret(tty.err());

  // Esc at a prompt goes on without the channel, without asking.
  Step esc({.stdin_tty = true, .stderr_tty = true});
  // With the workspace already given, the next prompt is for the Client ID; cancelling it skips
  // the channel with no further question.
  esc.dotenv["VYR_LINEAR_WORKSPACE"] = "acme";
  esc.script_no_app();
  esc.t.prompter.expect_cancel(cli_output::PromptKind::Text, "Client ID");
  EXPECT_EQ(esc.run(), LinearSetupResult::Skipped);
  EXPECT_NE(esc.err().find(kWithoutChannel), std::string::npos);
}

}  // namespace
}  // namespace vyr::deploy
