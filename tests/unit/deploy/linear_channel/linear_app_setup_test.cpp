/*
 * Drives Linear app setup against a fake HTTP server that plays the credential service through
 * FakeSealwick. It covers reading what is already stored for deployment dep-1, registering the app
 * and its webhook signing secret, then starting and polling an install session. It also covers
 * removing what was created when the install fails or is cancelled. Each test scripts replies in
 * the order the requests will arrive. It then checks the recorded request paths and bodies, the
 * terminal's error stream and the URLs the fixture browser logged. Every output is also checked to
 * carry no secret value.
 */
#include "deploy/linear_channel/linear_app_setup.hpp"

#include <gtest/gtest.h>

#include "unit/deploy/linear_channel/linear_test_support.hpp"
#include "quillmere/platform_client.hpp"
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
using test::session_answer;

using namespace linear_test;

// The redirect URI the context passes. kInstallPage's percent-encoded redirect_uri names this same
// address, so an install with it raises no redirect warning.
constexpr const char* kRedirect = "https://sw.example/cb";
const std::string kInstallPage = "https://linear.app/oauth/authorize?client_id=c&redirect_uri=https%3A%2F%2Fsw.example%2Fcb";

struct LinearSetup {
  // PATH puts the fixture's bin-browser first, so opening a page runs the fixture opener, which
  // logs each URL to VYR_TEST_BROWSER_LOG. Members initialize in declaration order. tmp and server
  // are declared before t and client, so they exist when the initializers read them. The platform
  // client points both of its base URLs at the fake server.
  explicit LinearSetup(Terminal::Flags flags = {})
      : t(Environment()
              .with("PATH", (test::fixtures_dir() / "bin-browser").string() + ":/usr/bin:/bin")
              .with("VYR_TEST_BROWSER_LOG", (tmp / "browser.log").string()),
          flags),
        client(quillmere::new_platform_client(t.http, server.base_url(), server.base_url(), "key-1", "ws-1")) {}

  // The events path matches triage_channel's, and "dep-1" matches kAppSlug and kSecretSlug. The
  // interactive flag comes from can_prompt_full, so the default fixture, without tty flags, runs
  // as a non-interactive deploy.
  LinearSetupContext context() {
    return {t.terminal.terminal, t.prompter, t.env, dotenv, t.interrupt, t.clock, client,
            "https://rh.example/channels/triage/events", kRedirect, "dep-1",
            t.terminal.terminal.can_prompt_full(), {}};
  }
  std::string err() const { return t.terminal.err.str(); }
  // Returns an empty string when no page was opened, since the opener only creates the log when it
  // runs.
  std::string opened() const {
    auto log = tmp / "browser.log";
    return std::filesystem::exists(log) ? test::read_text(log) : std::string();
  }
  // Registration, then the signing secret, as Sealwick answers them.
  void script_creates() {
    // The two POST replies are consumed in order. The oauth2 app registration gets kConnectionA,
    // and the secret connection gets kConnectionB.
    sealwick.connections("POST")
        .reply(Answer::json_of(201, connection_json(kConnectionA, kAppSlug, "oauth2")))
        .reply(Answer::json_of(201, connection_json(kConnectionB, kSecretSlug, "secret")));
  }
  // Session creation answers "pending" with the install page. Each listed status then answers one
  // poll in turn, so the last status ends the wait.
  void script_install(const std::vector<std::string>& statuses, const std::string& page = kInstallPage) {
    sealwick.create_session().reply(session_answer(kSessionA, "pending", page));
    for (const auto& status : statuses) sealwick.session(kSessionA).reply(session_answer(kSessionA, status));
  }

  test::TempDir tmp;
  test::FakeServer server;
  test::FakeSealwick sealwick{server};
  test::TestContext t;
  quillmere::PlatformClient client;
  DotenvMap dotenv;
};

// lookup_linear_app_state reads the app connection, then its credential. These states give
// Unfinished: a missing connection, no credential id, an id that is not a uuid, a missing
// credential and a pending revocation. "authorization_required" gives NeedsApproval. "active", or
// no status at all, gives Ready.
TEST(LinearAppState, ReadsWhatSealwickHolds) {
  struct Case {
    std::string name;
    std::optional<Answer> connection;  // none: Sealwick answers 404
    std::optional<Answer> credential;  // not asked when none
    bool with_secret;
    LinearAppAccess want;
  };
  auto with_credential = Answer::json_of(200, test::connection_with_credential(kConnectionA, kAppSlug, kCredentialA));
  const std::vector<Case> cases = {
      {"connection gone", std::nullopt, std::nullopt, false, LinearAppAccess::Unfinished},
      {"no credential id", Answer::json_of(200, connection_json(kConnectionA, kAppSlug, "oauth2")), std::nullopt, true,
       LinearAppAccess::Unfinished},
      {"id not a uuid", Answer::json_of(200, test::connection_with_credential(kConnectionA, kAppSlug, "../x")),
       std::nullopt, false, LinearAppAccess::Unfinished},
      {"credential gone", with_credential, Answer::json(404, "{}"), false, LinearAppAccess::Unfinished},
      {"revocation pending", with_credential, test::credential_answer(kCredentialA, "revocation_pending"), true,
       LinearAppAccess::Unfinished},
      {"needs approval", with_credential, test::credential_answer(kCredentialA, "authorization_required"), true,
       LinearAppAccess::NeedsApproval},
      {"no status", with_credential, test::credential_answer(kCredentialA, std::nullopt), true, LinearAppAccess::Ready},
      {"active", with_credential, test::credential_answer(kCredentialA, "active"), false, LinearAppAccess::Ready},
  };
  for (const auto& c : cases) {
    LinearSetup f;
    // The listing includes "vyr/linear-app/dep-10", whose slug starts with kAppSlug, ahead of the
    // real one. The state must still resolve kConnectionA, and must report a secret id only when
    // the exact secret slug is listed.
    std::vector<Json> listed = {connection_json(kConnectionB, "vyr/linear-app/dep-10", "oauth2"),
                                connection_json(kConnectionA, kAppSlug, "oauth2")};
    if (c.with_secret) listed.push_back(connection_json(kConnectionB, kSecretSlug, "secret"));
    f.sealwick.connections().reply(test::sealwick_page(listed));
    // When a row gives no connection answer, the connection GET answers 404.
    f.sealwick.connection("GET", kConnectionA).reply(c.connection.value_or(Answer::json(404, "{}")));
    // The credential is scripted only for rows that reach the credential lookup.
    if (c.credential) f.sealwick.credential(kCredentialA).reply(*c.credential);
    auto state = lookup_linear_app_state(f.client, "dep-1");
    ASSERT_TRUE(state) << c.name;
    EXPECT_EQ(state->access, c.want) << c.name;
    EXPECT_EQ(state->app_connection_id, kConnectionA);
    EXPECT_EQ(state->webhook_secret_connection_id, c.with_secret ? std::optional<std::string>(kConnectionB) : std::nullopt)
        << c.name;
    // The connection read is scoped by query to credentials owned by agent dep-1.
    EXPECT_EQ(f.sealwick.requests_to("GET", std::string(kConnections) + "/" + kConnectionA)[0].query,
              "credential_owner_type=agent&credential_owner_id=dep-1");
  }

  // Only another app's connection is listed. That gives no state at all, which is distinct from an
  // Unfinished app.
  LinearSetup none;
  none.sealwick.connections().reply(test::sealwick_page({connection_json(kConnectionA, "vyr/github-app/dep-1", "x")}));
  EXPECT_EQ(lookup_linear_app_state(none.client, "dep-1"), std::nullopt);
}

// Credentials come from .env and no terminal is attached. The registration's provider block
// carries Linear's OAuth endpoints, client_secret_post, the actor=app and prompt=consent
// parameters, and triage_channel's scopes. The install polls "pending" and then "completed".
TEST(LinearAppSetup, FromTheEnvironmentWithoutATerminal) {
  LinearSetup f;
  f.dotenv = kEnvCredentials;
  f.script_creates();
  f.script_install({"pending", "completed"});
  setup_linear_channel(f.context(), triage_channel());

  auto creates = f.sealwick.requests_to("POST", kConnections);
  ASSERT_EQ(creates.size(), 2u);
  Json app = creates[0].json();
  EXPECT_EQ(app["slug"], kAppSlug);
  Json provider = app["credential"]["provider"];
  EXPECT_EQ(provider["client_id"], "cid-1");
  EXPECT_EQ(provider["client_secret"], "client-s3cret");
  EXPECT_EQ(provider["authorization_url"], "https://linear.app/oauth/authorize");
  EXPECT_EQ(provider["token_url"], "https://api.linear.app/oauth/token");
  EXPECT_EQ(provider["token_endpoint_auth_method"], "client_secret_post");
  EXPECT_EQ(provider["grant_type"], "authorization_code");
  EXPECT_EQ(provider["authorization_params"].dump(), R"({"actor":"app","prompt":"consent"})");
  EXPECT_EQ(provider["default_scopes"], Json::array({"read", "write"}));
  EXPECT_EQ(provider["allowed_scopes"], Json::array({"read", "write", "customer:read"}));
  // The secret connection body is compared byte for byte, so its key order and owner fields are
  // fixed.
  EXPECT_EQ(creates[1].body, R"({"slug":"vyr/linear-app/dep-1/webhook-secret","display_name":)"
                             R"("vyr/linear-app/dep-1/webhook-secret","credential":{"kind":"secret",)"
                             R"("owner_type":"agent","owner_id":"dep-1","value":"lin_wh_signing-s3cret"}})");
  // The install session is opened for the app connection and owned by the deployment.
  Json session = f.sealwick.requests_to("POST", "/v1/sealwick/oauth-authorization-sessions")[0].json();
  EXPECT_EQ(session["connection_id"], kConnectionA);
  EXPECT_EQ(session["owner_id"], "dep-1");

  EXPECT_NE(f.err().find("Using the Linear app from VYR_LINEAR_CLIENT_ID."), std::string::npos);
  // Without a terminal, the link is printed for an admin to open, and deploy waits on the polls.
  EXPECT_NE(f.err().find("Install the Linear app: a Linear workspace admin opens this link and approves it. Deploy "
                         "waits for it.\n│  " + kInstallPage),
            std::string::npos)
      << f.err();
  // Same redirect URI as the manifest: no warning; no terminal: no browser.
  EXPECT_EQ(f.err().find("Sealwick expects"), std::string::npos);
  EXPECT_EQ(f.opened(), "");
  expect_no_secret(f.err());
}

TEST(LinearAppSetup, AtATerminalFromLinearsPage) {
  // Both tty flags make can_prompt_full true. Each prompt lists answers tried in order, and
  // answers before the last must be refused.
  LinearSetup f({.stdin_tty = true, .stderr_tty = true});
  // "acme_co" is refused. The address with "Acme" is then accepted and folded, which the
  // lower-case manifest page URL checked below confirms.
  f.t.prompter.expect_text("Linear workspace for the app (its URL or key, as in https://linear.app/<key>/)",
                           {"acme_co", "https://linear.app/Acme/team"});
  // A blank client ID is refused. " cid-typed " is accepted and stored trimmed.
  f.t.prompter.expect_text("Client ID", {"  ", " cid-typed "});
  f.t.prompter.expect_password("Client secret", {"typed-s3cret"});
  // "whsec" lacks the lin_wh_ prefix and gives the one refusal checked through asked[3]. The
  // accepted value is stored trimmed.
  f.t.prompter.expect_password("Webhook signing secret", {"whsec", " lin_wh_typed-s3cret "});
  // Sealwick's install page names another callback: warn, and hold the page back until confirmed.
  f.t.prompter.expect_confirm("Added it? Deploy opens the install page next.", true);
  f.script_creates();
  // This install page's redirect_uri differs from kRedirect. That raises the "Sealwick expects"
  // warning and the confirm prompt before the page opens.
  const std::string elsewhere = "https://linear.app/oauth/authorize?redirect_uri=https%3A%2F%2Fother.example%2Fcb";
  f.script_install({"completed"}, elsewhere);
  setup_linear_channel(f.context(), triage_channel());

  // asked is in prompt order: workspace, client ID, client secret, then signing secret.
  const auto& asked = f.t.prompter.asked();
  EXPECT_EQ(asked[0].refusals, std::vector<std::string>{"Enter the workspace's URL key, as in https://linear.app/<key>/."});
  EXPECT_EQ(asked[1].refusals, std::vector<std::string>{"Enter the client ID shown on the app's page."});
  EXPECT_EQ(asked[3].refusals.size(), 1u);
  std::string err = f.err();
  EXPECT_NE(err.find("Create the Linear app for this agent. Only admins of the Linear workspace can open this page"),
            std::string::npos);
  EXPECT_NE(err.find("https://linear.app/acme/settings/api/applications/new?manifest="), std::string::npos) << err;
  EXPECT_NE(err.find("Sealwick expects Linear to redirect to https://other.example/cb. Add it under Redirect URIs"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Install the Linear app in your browser: a Linear workspace admin approves it."), std::string::npos);
  EXPECT_NE(err.find("Press Ctrl-C to skip."), std::string::npos);
  // Both pages went to the one opener, the manifest page first.
  std::string opened = f.opened();
  auto manifest_page = opened.find("https://linear.app/acme/settings/api/applications/new?manifest=");
  ASSERT_NE(manifest_page, std::string::npos) << opened;
  EXPECT_GT(opened.find(elsewhere), manifest_page) << opened;
  Json provider = f.sealwick.requests_to("POST", kConnections)[0].json()["credential"]["provider"];
  EXPECT_EQ(provider["client_id"], "cid-typed");
  EXPECT_EQ(provider["client_secret"], "typed-s3cret");
  EXPECT_EQ(f.sealwick.requests_to("POST", kConnections)[1].json()["credential"]["value"], "lin_wh_typed-s3cret");
  expect_no_secret(err);
}

// With neither a terminal nor credentials, setup throws the hint with the workspace-less manifest
// page and the workspace sentence. The fake server records no request.
TEST(LinearAppSetup, WithoutATerminalOrCredentialsNothingIsSent) {
  LinearSetup f;
  std::string message = test::error_text([&] { setup_linear_channel(f.context(), triage_channel()); });
  EXPECT_EQ(message.rfind("This agent's Linear channel needs a Linear app, and without a terminal deploy cannot ask "
                          "for it. Have an admin of the Linear workspace create one at "
                          "https://linear.app/settings/api/applications/new?manifest=",
                          0),
            0u)
      << message;
  EXPECT_NE(message.find("Set VYR_LINEAR_WORKSPACE to the workspace's URL key"), std::string::npos);
  EXPECT_TRUE(f.server.requests().empty());

  // An invalid VYR_LINEAR_WORKSPACE stops setup with the key error rather than the hint.
  LinearSetup invalid;
  invalid.dotenv = {{"VYR_LINEAR_WORKSPACE", "a_b"}};
  EXPECT_EQ(test::error_text([&] { setup_linear_channel(invalid.context(), triage_channel()); }),
            "Enter the workspace's URL key, as in https://linear.app/<key>/.");
}

// run_linear_app_install takes its failure texts from the set it is given: first install or
// approve again. The rows cover "failed", "expired" and an unknown status under each set. The
// unknown status is echoed with its escape byte written out as "\x1b" text.
TEST(LinearAppInstall, EveryFailureTextForBothUses) {
  struct Case {
    const LinearInstallTexts* texts;
    std::vector<std::string> statuses;
    std::string want;
  };
  const std::vector<Case> cases = {
      {&kLinearFirstInstallTexts, {"failed"}, std::string(kLinearFirstInstallTexts.failed)},
      {&kLinearFirstInstallTexts, {"pending", "expired"},
       "The Linear app install was not approved in time; run `vyr deploy` again."},
      {&kLinearFirstInstallTexts, {"revoked"}, "The Linear app install returned an unexpected status: revoked."},
      {&kLinearApproveAgainTexts, {"pending", "failed"},
       "Approving the Linear app again did not complete. Check that a Linear workspace admin approved it, then run "
       "`vyr deploy` again. If the app was deleted in Linear, delete this deployment's vyr/linear-app connections with "
       "`vyr connections delete` and deploy again to set up a new app."},
      {&kLinearApproveAgainTexts, {"expired"}, "The Linear app was not approved again in time; run `vyr deploy` again."},
      {&kLinearApproveAgainTexts, {"odd\x1b[2J"},
       "Approving the Linear app again returned an unexpected status: odd\\x1b[2J."},
  };
  for (const auto& c : cases) {
    LinearSetup f;
    f.script_install(c.statuses);
    EXPECT_EQ(test::error_text([&] { run_linear_app_install(f.context(), kConnectionA, *c.texts); }), c.want);
  }

  // A refused session creation gives an error starting with the start-failure prefix, before any
  // poll.
  LinearSetup refused;
  refused.sealwick.create_session().reply(Answer::json(500, R"({"detail":"down"})"));
  EXPECT_EQ(test::error_text([&] { run_linear_app_install(refused.context(), kConnectionA, kLinearFirstInstallTexts); })
                .rfind("failed to start the Linear app install: ", 0),
            0u);
}

// After an "expired" install, cleanup lists the connections and reads the app. It then deletes the
// signing secret before the app. The app delete answering 404 leaves the install's own error as
// the message.
TEST(LinearAppSetup, AFailedInstallRemovesWhatItCreated) {
  LinearSetup f;
  f.dotenv = kEnvCredentials;
  f.script_creates();
  f.script_install({"expired"});
  f.sealwick.connections().reply(test::sealwick_page({connection_json(kConnectionA, kAppSlug, "oauth2"),
                                                      connection_json(kConnectionB, kSecretSlug, "secret")}));
  f.sealwick.connection("GET", kConnectionA).reply(Answer::json(404, "{}"));
  f.sealwick.connection("DELETE", kConnectionB).reply(Answer::empty(204));
  f.sealwick.connection("DELETE", kConnectionA).reply(Answer::json(404, "{}"));
  EXPECT_EQ(test::error_text([&] { setup_linear_channel(f.context(), triage_channel()); }),
            "The Linear app install was not approved in time; run `vyr deploy` again.");
  // The signing secret first, then the app.
  auto requests = f.server.requests();
  // The last two requests show the order of deletion: kConnectionB, then kConnectionA.
  EXPECT_EQ(requests[requests.size() - 2].path, std::string(kConnections) + "/" + kConnectionB);
  EXPECT_EQ(requests.back().path, std::string(kConnections) + "/" + kConnectionA);

  // Ctrl-C during the wait ends it at once as a cancellation, and cleans up too; a failed
  // clean-up is only a warning.
  LinearSetup cancelled;
  cancelled.dotenv = kEnvCredentials;
  cancelled.script_creates();
  cancelled.sealwick.create_session().reply(session_answer(kSessionA, "pending", kInstallPage));
  cancelled.sealwick.connections().reply(Answer::json(500, R"({"detail":"down"})"));
  cancelled.sealwick.connection("DELETE", kConnectionB).reply(Answer::json(500, R"({"detail":"locked"})"));
  // The interrupt is set before setup starts, so the wait ends as a cancellation. The listing and
  // the secret delete both answer 500. The error still reports cancellation, and the failed delete
  // appears only as a warning with its detail and status.
  cancelled.t.interrupt.set();
  auto error = test::caught_error([&] { setup_linear_channel(cancelled.context(), triage_channel()); });
  EXPECT_TRUE(is_cancelled(error));
  EXPECT_NE(cancelled.err().find("Could not remove the Linear app's unfinished connection (locked (HTTP 500))."),
            std::string::npos)
      << cancelled.err();

  // A refused registration leaves nothing to remove: no other request is sent.
  LinearSetup refused;
  refused.dotenv = kEnvCredentials;
  // The 400 detail echoes the client secret. The error must keep its prefix without that value,
  // and nothing follows the one refused request.
  refused.sealwick.connections("POST").reply(Answer::json(400, R"({"detail":"bad client client-s3cret"})"));
  std::string message = test::error_text([&] { setup_linear_channel(refused.context(), triage_channel()); });
  EXPECT_EQ(message.rfind("failed to register the Linear app with Sealwick: ", 0), 0u) << message;
  expect_no_secret(message);
  EXPECT_EQ(refused.server.requests().size(), 1u);
}

// ensure_linear_webhook_secret does nothing when a secret connection id is given. With none, it
// throws without a terminal or env value. Otherwise it stores the value from .env or the one typed
// at the prompt.
TEST(LinearWebhookSecret, StoredOnlyWhenMissing) {
  LinearSetup stored;
  ensure_linear_webhook_secret(stored.context(), std::string(kConnectionB));
  EXPECT_TRUE(stored.server.requests().empty());

  LinearSetup unattended;
  EXPECT_EQ(test::error_text([&] { ensure_linear_webhook_secret(unattended.context(), std::nullopt); }),
            "The Linear app is installed, but its webhook signing secret is not stored. Set VYR_LINEAR_WEBHOOK_SECRET "
            "to the app's signing secret (lin_wh_…, on the app's settings page in Linear) and run `vyr deploy` again.");

  LinearSetup from_env;
  from_env.dotenv = {{"VYR_LINEAR_WEBHOOK_SECRET", "lin_wh_signing-s3cret"}};
  from_env.sealwick.connections("POST").reply(Answer::json_of(201, connection_json(kConnectionB, kSecretSlug, "secret")));
  ensure_linear_webhook_secret(from_env.context(), std::nullopt);
  EXPECT_EQ(from_env.sealwick.requests_to("POST", kConnections)[0].json()["credential"]["value"], "lin_wh_signing-s3cret");

  LinearSetup typed({.stdin_tty = true, .stderr_tty = true});
  typed.t.prompter.expect_password("Webhook signing secret", {"lin_wh_typed-s3cret"});
  typed.sealwick.connections("POST").reply(Answer::json_of(201, connection_json(kConnectionB, kSecretSlug, "secret")));
  ensure_linear_webhook_secret(typed.context(), std::nullopt);
  expect_no_secret(typed.err());
}

}  // namespace
}  // namespace vyr::deploy
