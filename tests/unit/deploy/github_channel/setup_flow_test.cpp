// The GitHub set-up as a whole, against a scripted Sealwick and scripted answers: a new App
// created from a manifest and installed, an installed App on the wrong account whose token
// lacks permissions, retries after a failed session, and the refusals without a terminal.
#include "deploy/github_channel/setup_flow.hpp"

#include <gtest/gtest.h>

#include "support/error_text.hpp"
#include "unit/deploy/github_channel/github_fixture.hpp"

namespace vyr::deploy {
namespace {

using test::Answer;
using namespace test_github;

TEST(GitHubSetupFlow, ChannelWithoutEventsSendsNothing) {
  GitHubFixture f(true);
  auto channel = issues_channel();
  channel.events.clear();
  setup_github_channel(f.setup, channel);
  EXPECT_TRUE(f.printed("The GitHub channel handles no events yet, so no GitHub App is set up."));
  EXPECT_TRUE(f.server.requests().empty());
}

TEST(GitHubSetupFlow, NewAppFromAManifestIsCreatedAndInstalled) {
  GitHubFixture f(true);
  f.project.write(".git/config", "[core]\n\tbare = false\n[remote \"origin\"]\n\turl = git@github.com:acme/widgets.git\n");
  f.sealwick.apps().reply(Answer::json(200, "[]"));
  f.t.prompter.expect_select("This agent's GitHub channel needs a GitHub App", "Create a new GitHub App");
  f.t.prompter.expect_select("Where should the GitHub App be created?", "Organization acme");
  test::GitHubAppRecord registered;
  registered.app_id.reset();
  registered.connection_id.reset();
  f.sealwick.create_app().reply(Answer::json_of(
      201, Json{{"app", registered.json()},
                {"session", {{"id", test::kSessionA}, {"status", "pending"}, {"verification_url", "https://gh.test/new"}}}}));
  f.sealwick.session(test::kSessionA).reply(test::session_answer(test::kSessionA, "completed"));
  test::GitHubAppRecord created;
  f.script_state(created, {"vyr/github-app/dep-1/webhook-secret"}, Json::array(), true);
  f.sealwick.app("GET", test::kAppA)
      .reply(test::github_status_answer(kWebhook, {test::github_installation_json(9, "acme")}));
  f.sealwick.connections("POST").reply(Answer::json(201, R"({"id":"x","slug":"s","credential":{"kind":"secret"}})"));
  f.sealwick.provider("PATCH", test::kProviderA).reply(Answer::json(200, "{}"));
  f.sealwick.create_session().reply(test::session_answer(test::kSessionB, "completed"));

  setup_github_channel(f.setup, issues_channel());

  auto select = f.t.prompter.asked()[1];
  EXPECT_EQ(select.choices, (std::vector<std::string>{"Organization acme", "Another organization…",
                                                      "My personal GitHub account"}));
  Json registration = f.sealwick.requests_to("POST", kAppsPath)[0].json();
  EXPECT_EQ(registration["organization"], "acme");
  EXPECT_EQ(registration["manifest"]["webhook_url"], kWebhook);
  EXPECT_EQ(registration["manifest"]["events"], Json::array({"issues"}));
  std::vector<std::string> in_order = {
      "Create and install the GitHub App in your browser. If it does not open, visit:\n│  https://gh.test/new",
      "The GitHub App is set up for this agent.",
      "GitHub channel ready · App acme-bot (acme) · installed on all repositories of acme",
      "The agent's GitHub token now has:",
  };
  std::size_t at = 0;
  for (const auto& text : in_order) {
    at = f.err().find(text, at);
    ASSERT_NE(at, std::string::npos) << text << "\n" << f.err();
  }
  // The bot id is stored; the token is narrowed to the channel's needs and renewed for the installation.
  Json bot = f.sealwick.requests_to("POST", kConnectionsPath)[0].json();
  EXPECT_EQ(bot["slug"], "vyr/github-app/dep-1/bot-id");
  EXPECT_EQ(bot["credential"]["value"], "777");
  EXPECT_EQ(bot["credential"]["owner_id"], "dep-1");
  EXPECT_EQ(f.sealwick.requests_to("PATCH", std::string("/v1/sealwick/oauth-providers/") + test::kProviderA)[0]
                .json()["allowed_scopes"],
            Json::array({"issues:write", "metadata:read"}));
  EXPECT_EQ(f.sealwick.requests_to("POST", kSessionsPath)[0].json()["installation_id"], "9");
}

TEST(GitHubSetupFlow, InstalledOnTheWrongAccountWithATokenThatLacksPermissions) {
  GitHubFixture f(true);
  auto channel = issues_channel();
  channel.repositories = std::vector<std::string>{"acme/widget"};
  test::GitHubAppRecord app;
  app.manifest_webhook_url = kWebhook;
  f.script_state(app, {"vyr/github-app/dep-1/webhook-secret", "vyr/github-app/dep-1/bot-id"},
                 Json::array({"metadata:read"}), true);
  // Installed on "other" only, which accepted nothing but metadata.
  f.sealwick.app("GET", test::kAppA)
      .reply(test::github_status_answer(kWebhook, {test::github_installation_json(5, "other", "User",
                                                                                  Json{{"metadata", "read"}})}));
  setup_github_channel(f.setup, channel);
  EXPECT_TRUE(f.printed("The installation on other does not include acme/widget, which this channel is limited to."));
  EXPECT_TRUE(f.printed("An owner of other must accept the App's updated permissions (issues: write)"));
  EXPECT_TRUE(f.printed("The agent's GitHub token has no permissions beyond reading repository metadata."));
  EXPECT_TRUE(f.printed("Waiting for GitHub:"));
  EXPECT_TRUE(f.printed("Run `vyr deploy` again."));
  // Nothing is renewed or narrowed: the token is not broader than the channel's needs.
  EXPECT_TRUE(f.sealwick.requests_to("PATCH", std::string("/v1/sealwick/oauth-providers/") + test::kProviderA).empty());
  EXPECT_EQ(f.t.prompter.asked().size(), 0u);
}

TEST(GitHubSetupFlow, FailedSessionOffersARetryThatTakesUpTheRegisteredApp) {
  GitHubFixture f(true);
  f.setup.ctx.app_owner_env = "@me";
  f.sealwick.apps().reply(Answer::json(200, "[]"));
  f.t.prompter.expect_select("This agent's GitHub channel needs a GitHub App", "Create a new GitHub App");
  test::GitHubAppRecord registered;
  registered.app_id.reset();
  registered.connection_id.reset();
  registered.stranded = {"https://github.com/apps/old-1", "https://elsewhere.test/x", "https://github.com/apps/old-2"};
  f.sealwick.create_app().reply(Answer::json_of(
      201, Json{{"app", registered.json()},
                {"session", {{"id", test::kSessionA}, {"status", "pending"}, {"verification_url", "https://gh.test/new"}}}}));
  f.sealwick.session(test::kSessionA)
      .reply(Answer::json_of(200, Json{{"id", test::kSessionA}, {"status", "failed"}, {"error_code", "app_store_failed"}}));
  // The look-up for the stranded Apps, then the one of "Try again": still registered, no connection.
  f.sealwick.apps().reply(Answer::json_of(200, Json::array({registered.json()})));
  f.sealwick.connections().reply(test::sealwick_page({}));
  f.t.prompter.expect_select("How do you want to continue?", "Try again");
  f.sealwick.apps().reply(Answer::json_of(200, Json::array({registered.json()})));
  f.sealwick.connections().reply(test::sealwick_page({}));
  // A new creation session for the registered App, which expires; this time the user goes on without.
  f.sealwick.create_session().reply(test::session_answer(test::kSessionB, "pending", "https://gh.test/again"));
  f.sealwick.session(test::kSessionB).reply(test::session_answer(test::kSessionB, "expired"));
  f.t.prompter.expect_select("How do you want to continue?", "Continue without the GitHub channel");
  setup_github_channel(f.setup, issues_channel());

  EXPECT_TRUE(f.printed("GitHub App setup did not finish: The App was created on GitHub, but Sealwick could not store "
                        "it. Delete it on GitHub before trying again. Earlier attempts left Apps on GitHub too; delete "
                        "them all (newest last):"));
  EXPECT_TRUE(f.printed("https://github.com/apps/old-1\n│  https://github.com/apps/old-2"));
  EXPECT_FALSE(f.printed("elsewhere.test"));
  EXPECT_EQ(f.sealwick.requests_to("POST", kAppsPath).size(), 1u);
  EXPECT_EQ(f.sealwick.requests_to("POST", kSessionsPath)[0].json()["sealwick_app_id"], test::kAppA);
  EXPECT_FALSE(f.sealwick.requests_to("POST", kSessionsPath)[0].json().contains("organization"));
  EXPECT_TRUE(f.printed("Continuing without the GitHub channel. The deployment is live"));
}

TEST(GitHubSetupFlow, EscOrCtrlCGoesOnWithoutTheChannel) {
  // Esc at the first question.
  GitHubFixture f(true);
  f.sealwick.apps().reply(Answer::json(200, "[]"));
  f.t.prompter.expect_cancel(cli_output::PromptKind::Select, "This agent's GitHub channel needs a GitHub App");
  setup_github_channel(f.setup, issues_channel());
  EXPECT_TRUE(f.printed("Continuing without the GitHub channel. The deployment is live, but it receives no GitHub "
                        "events until you run `vyr deploy` again and finish setting up the GitHub App."));
  EXPECT_FALSE(f.printed("did not finish"));

  // Ctrl-C while waiting for the browser session: no retry question either.
  GitHubFixture g(true);
  test::GitHubAppRecord app;
  g.script_state(app, {}, Json::array(), false);
  g.sealwick.create_session().reply(test::session_answer(test::kSessionA, "pending", "https://gh.test/i"));
  g.t.interrupt.set();
  setup_github_channel(g.setup, issues_channel());
  EXPECT_TRUE(g.printed("Install the GitHub App in your browser. If it does not open, visit:\n│  https://gh.test/i\n│  "
                        "Press Ctrl-C to skip."));
  EXPECT_TRUE(g.printed("Continuing without the GitHub channel."));
  EXPECT_EQ(g.t.prompter.asked().size(), 0u);
}

TEST(GitHubSetupFlow, WithoutATerminalFailuresAreReturned) {
  // No App and no owner: the owner error, without a question.
  GitHubFixture f(false);
  f.sealwick.apps().reply(Answer::json(200, "[]"));
  EXPECT_EQ(test::error_text([&] { setup_github_channel(f.setup, issues_channel()); }),
            "This agent's GitHub channel needs a GitHub App, and without a terminal deploy cannot ask where to create "
            "it. Set VYR_GITHUB_APP_OWNER in the shell or .env to the GitHub organization that should own the App, or "
            "to @me for the personal account of whoever creates it, then run `vyr deploy` again.");

  // A platform without App listings.
  GitHubFixture g(false);
  g.sealwick.apps().reply(Answer::json(404, "{}"));
  EXPECT_EQ(test::error_text([&] { setup_github_channel(g.setup, issues_channel()); }),
            "failed to look up the GitHub App: this Quillmere does not support GitHub Apps through Sealwick yet");

  // A creation session without a terminal prints its link and waits; an expired one fails the deploy.
  GitHubFixture h(false);
  h.setup.ctx.app_owner_env = "acme";
  h.sealwick.apps().reply(Answer::json(200, "[]"));
  test::GitHubAppRecord registered;
  registered.app_id.reset();
  h.sealwick.create_app().reply(Answer::json_of(
      201, Json{{"app", registered.json()},
                {"session", {{"id", test::kSessionA}, {"status", "pending"}, {"verification_url", "https://gh.test/new"}}}}));
  h.sealwick.session(test::kSessionA).reply(test::session_answer(test::kSessionA, "expired"));
  EXPECT_EQ(test::error_text([&] { setup_github_channel(h.setup, issues_channel()); }),
            "The GitHub App setup was not finished in time. If an organization owner has to approve the installation, "
            "ask them to, then run `vyr deploy` again.");
  EXPECT_TRUE(h.printed("Create and install the GitHub App for this agent: open this link in a browser signed in to "
                        "GitHub. Deploy waits up to an hour for it to finish.\n│  https://gh.test/new"));
}

TEST(GitHubSetupFlow, UncheckableAppIsRetriedFiveTimesThenOnlyWarns) {
  GitHubFixture f(true);
  test::GitHubAppRecord app;
  f.script_state(app, {"vyr/github-app/dep-1/webhook-secret", "vyr/github-app/dep-1/bot-id"}, Json::array(), true);
  f.sealwick.app("GET", test::kAppA).reply_always(Answer::json(503, R"({"detail":"busy"})"));
  setup_github_channel(f.setup, issues_channel());
  EXPECT_EQ(f.sealwick.requests_to("GET", std::string(kAppsPath) + "/" + test::kAppA).size(), 6u);
  EXPECT_EQ(f.t.clock.sleeps(), std::vector<std::chrono::milliseconds>(5, std::chrono::seconds(5)));
  EXPECT_EQ(f.err().find("Retrying the GitHub App check…"), f.err().rfind("Retrying the GitHub App check…"));
  EXPECT_TRUE(f.printed("The deployment is live, but the GitHub App could not be checked (HTTP 503). Run `vyr deploy` "
                        "again to retry."));

  // Ctrl-C during a pause ends the retries at once.
  GitHubFixture g(true);
  g.script_state(app, {"vyr/github-app/dep-1/webhook-secret", "vyr/github-app/dep-1/bot-id"}, Json::array(), true);
  g.sealwick.app("GET", test::kAppA).reply_always(Answer::json(503, R"({"detail":"busy"})"));
  g.t.clock.on_sleep = [&] { g.t.interrupt.set(); };
  setup_github_channel(g.setup, issues_channel());
  EXPECT_EQ(g.sealwick.requests_to("GET", std::string(kAppsPath) + "/" + test::kAppA).size(), 1u);
  EXPECT_TRUE(g.printed("could not be checked (HTTP 503)"));
}

}  // namespace
}  // namespace vyr::deploy
