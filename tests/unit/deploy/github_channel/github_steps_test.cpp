// The steps of the GitHub set-up one by one: the rules for owners, ids, key files and git
// remotes; bringing in an App, also one another deployment holds; the webhook decisions; an
// installation of an App brought in; the webhook secret, bot id and token outcomes.
#include <gtest/gtest.h>

#include <thread>

#include "deploy/github_channel/agent_token.hpp"
#include "deploy/github_channel/app_source.hpp"
#include "deploy/github_channel/app_state.hpp"
#include "deploy/github_channel/installation.hpp"
#include "support/error_text.hpp"
#include "unit/deploy/github_channel/github_fixture.hpp"

namespace vyr::deploy {
namespace {

using test::Answer;
using namespace test_github;
using PromptKind = cli_output::PromptKind;

const std::string kKey = "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEAq1w2e3r4t5y6u7i8o9p0\n-----END RSA PRIVATE KEY-----";

TEST(GitHubRules, OwnersNamesAndIds) {
  EXPECT_EQ(check_github_app_owner("  @me "), quillmere::GitHubAppOwner{});
  EXPECT_EQ(check_github_app_owner("acme"), quillmere::GitHubAppOwner{"acme"});
  for (const std::string& bad : std::vector<std::string>{"-acme", "ac--me", "acme-", std::string(40, 'a'), "a_b", ""}) {
    EXPECT_EQ(test::error_text([&] { check_github_app_owner(bad); }),
              "VYR_GITHUB_APP_OWNER must be a GitHub organization name or @me.: '" + bad +
                  "' is not a valid GitHub account name.")
        << bad;
  }
  check_github_account_name(std::string(39, 'a'));

  for (const std::string& bad : std::vector<std::string>{"0", "+5", "12a", "1 2", "", "18446744073709551616", "99999999999999999999"}) {
    EXPECT_EQ(test::error_text([&] { parse_numeric_id(bad, kAppIdMessage); }), kAppIdMessage) << bad;
  }
  EXPECT_EQ(parse_numeric_id(" 0042 ", kAppIdMessage), "42");
  EXPECT_EQ(parse_numeric_id("18446744073709551615", kAppIdMessage), "18446744073709551615");
}

TEST(GitHubRules, PrivateKeyFiles) {
  test::TempDir dir;
  EXPECT_EQ(read_private_key_file(dir.write("k.pem", "\n\n" + kKey + "\n\n").string()), kKey + "\n");
  const std::string not_pem =
      "The file is not a PEM private key. Download a private key from the GitHub App's settings page.";
  EXPECT_EQ(test::error_text([&] {
              read_private_key_file(dir.write("pub.pem", "-----BEGIN PUBLIC KEY-----\nabc\n-----END PUBLIC KEY-----\n").string());
            }),
            not_pem);
  EXPECT_NE(test::error_text([&] { read_private_key_file((dir / "missing.pem").string()); }).find("failed to read"),
            std::string::npos);
  std::string big(1048577, 'a');
  EXPECT_NE(test::error_text([&] { read_private_key_file(dir.write("big.pem", big).string()); })
                .find("is over the 1048576 byte limit"),
            std::string::npos);
  // Key text never appears in an error about it.
  EXPECT_EQ(test::error_text([&] { read_private_key_file(dir.write("half.pem", "MIIEow secret\n").string()); }), not_pem);
}

TEST(GitHubRules, RemoteOrganizations) {
  for (const char* url : {"git@github.com:acme/widgets.git", "ssh://git@github.com/acme/widgets",
                          "https://github.com/acme/widgets", "http://github.com/acme/widgets", "https://github.com/acme"}) {
    EXPECT_EQ(github_remote_organization(url), "acme") << url;
  }
  for (const char* url : {"git@gitlab.com:acme/widgets.git", "https://github.com/my--org/x", "HTTPS://github.com/acme/x",
                          "https://github.com.evil.test/acme/x", ""}) {
    EXPECT_EQ(github_remote_organization(url), std::nullopt) << url;
  }
  test::TempDir dir;
  EXPECT_EQ(repository_organization(dir.path()), std::nullopt);
  dir.write(".git/config", "[remote \"upstream\"]\n\turl = https://github.com/other/x\n[Remote \"origin\"]\n"
                           "\turl = \"https://github.com/first/x\"\n\tURL = git@github.com:acme/widgets.git ; note\n");
  std::filesystem::create_directories(dir / "apps" / "agent");
  EXPECT_EQ(repository_organization(dir / "apps" / "agent"), "acme");
  // A linked worktree reads the shared configuration.
  test::TempDir linked;
  linked.write(".git", "gitdir: " + (dir / ".git" / "worktrees" / "w").string() + "\n");
  dir.write(".git/worktrees/w/commondir", "../..\n");
  EXPECT_EQ(repository_organization(linked.path()), "acme");
  // A configuration that is not a regular file is never read.
  test::TempDir fifo;
  std::filesystem::create_directories(fifo / ".git");
  ASSERT_EQ(mkfifo((fifo / ".git" / "config").c_str(), 0600), 0);
  EXPECT_EQ(repository_organization(fifo.path()), std::nullopt);
}

TEST(GitHubRules, WebhooksAndFailureTexts) {
  std::string fingerprint = webhook_url_fingerprint("https://relay.test/hook");
  EXPECT_EQ(fingerprint.size(), 16u);
  EXPECT_EQ(fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(webhook_url_fingerprint("  https://relay.test/hook \n"), fingerprint);
  EXPECT_TRUE(github_webhook_settled({fingerprint}, "https://relay.test/hook", std::nullopt));
  EXPECT_FALSE(github_webhook_settled({}, "https://relay.test/hook", std::nullopt));
  EXPECT_TRUE(github_webhook_settled({}, "https://relay.test/hook", "  https://relay.test/hook  "));
  EXPECT_FALSE(github_webhook_settled({}, "https://relay.test/hook", "https://relay.test/other"));

  EXPECT_EQ(github_app_setup_failure_text("quota", {}), "GitHub App setup failed (quota).");
  EXPECT_EQ(github_app_setup_failure_text(std::nullopt, {}),
            "GitHub App setup failed. If GitHub created the App, delete it on GitHub before trying again.");
  EXPECT_EQ(github_app_setup_failure_text("app_store_failed", {"https://github.com/apps/a"}),
            "The App was created on GitHub, but Sealwick could not store it. Delete it on GitHub before trying "
            "again.\nhttps://github.com/apps/a");
  EXPECT_EQ(github_app_setup_failure_text("app_creation_denied", {"x"}),
            "GitHub did not create the App. Create it on the GitHub page, or choose another account.");
  EXPECT_EQ(webhook_elsewhere_message("bot", "https://a", "https://b"),
            "GitHub App bot sends its events to https://a. An App has one webhook URL, so deploy does not move it "
            "without asking. Change it to https://b on the App's settings page, or run `vyr deploy` in a terminal to "
            "confirm the change, then deploy again. If it stays there on purpose, for example because that service "
            "forwards the events here, run `vyr deploy` in a terminal once and keep it, or set "
            "VYR_GITHUB_WEBHOOK_ELSEWHERE=https://a.");
}

TEST(GitHubAppState, LookUp) {
  GitHubFixture f(true);
  test::GitHubAppRecord app;
  app.source = "existing";
  // A Linear app first in the list is never taken for the GitHub App.
  Json linear = Json{{"id", test::kAppB}, {"provider", "linear"}, {"slug", "vyr/linear-app/dep-1"}};
  f.sealwick.apps().reply(Answer::json_of(200, Json::array({linear, app.json()})));
  f.script_connections({"vyr/github-app/dep-1/bot-id", "vyr/github-app/dep-1/webhook-elsewhere/00aa",
                        "vyr/github-app/dep-1/webhook-elsewhere/11bb", "vyr/github-app/dep-10/webhook-secret"});
  f.sealwick.provider("GET", test::kProviderA)
      .reply(Answer::json(200, R"({"allowed_scopes":["metadata:read",5,"issues:write"]})"));
  f.sealwick.connection("GET", test::kConnectionA).reply(Answer::json(404, "{}"));
  auto state = refresh_github_app_state(f.setup.ctx);
  ASSERT_TRUE(state);
  EXPECT_EQ(f.setup.ctx.app_id, test::kAppA);
  EXPECT_EQ(state->kind, quillmere::GitHubAppKind::BroughtIn);
  EXPECT_TRUE(state->has_bot_id);
  EXPECT_FALSE(state->has_webhook_secret);
  EXPECT_EQ(state->kept_webhooks, (std::vector<std::string>{"00aa", "11bb"}));
  EXPECT_EQ(state->allowed_scopes, (std::vector<std::string>{"issues:write", "metadata:read"}));
  EXPECT_FALSE(state->installed);
  EXPECT_EQ(f.sealwick.requests_to("GET", std::string(kConnectionsPath) + "/" + test::kConnectionA)[0].query,
            "credential_owner_type=agent&credential_owner_id=dep-1");

  // No GitHub App clears the App id; a failed look-up leaves it.
  f.sealwick.apps().reply(Answer::json_of(200, Json::array({linear}))).reply(Answer::json(500, R"({"detail":"x"})"));
  EXPECT_FALSE(refresh_github_app_state(f.setup.ctx));
  EXPECT_FALSE(f.setup.ctx.app_id);
  f.setup.ctx.app_id = "kept";
  EXPECT_EQ(test::error_text([&] { refresh_github_app_state(f.setup.ctx); }), "failed to look up the GitHub App: x (HTTP 500)");
  EXPECT_EQ(f.setup.ctx.app_id, "kept");
}

struct BringInTest : ::testing::Test {
  GitHubFixture f{true};
  std::filesystem::path key_path = f.project.write("app.pem", kKey + "\n");

  void answer_prompts() {
    f.t.prompter.expect_text("GitHub App ID", {"0", "0042"});
    f.t.prompter.expect_text("Path to the App's private key (.pem)", {(f.project / "nope.pem").string(), key_path.string()});
    f.t.prompter.expect_password("The App's webhook secret (under Webhook on its settings page)", {"  ", " hook-secret-9 "});
  }
  // The 409 and the search that finds deployment dep-0 holding App 42.
  void script_held_elsewhere(const std::string& holder) {
    f.sealwick.create_app().reply(Answer::json(409, R"({"detail":"app already connected"})"));
    f.sealwick.providers().reply(test::sealwick_page(
        {Json{{"id", test::kProviderB}, {"slug", "gh"}, {"client_id", "42"}, {"grant_type", "github_app"}}}));
    f.sealwick.connections().reply(test::sealwick_page(
        {test::connection_json(test::kConnectionB, "vyr/github-app/" + holder + "/x", "oauth2", std::string(test::kProviderB)),
         test::connection_json(test::kConnectionA, "vyr/github-app/" + holder, "oauth2", std::string(test::kProviderB))}));
    test::GitHubAppRecord held;
    held.id = test::kAppB;
    held.deployment_id = holder;
    held.source = "existing";
    f.sealwick.apps().reply(Answer::json_of(200, Json::array({held.json()})));
  }
};

TEST_F(BringInTest, ImportsByIdKeyAndSecret) {
  answer_prompts();
  test::GitHubAppRecord imported;
  imported.source = "existing";
  f.sealwick.create_app().reply(Answer::json_of(201, Json{{"app", imported.json()}}));
  auto state = bring_in_existing_github_app(f.setup);
  EXPECT_EQ(state.kind, quillmere::GitHubAppKind::BroughtIn);
  EXPECT_EQ(f.setup.ctx.app_id, test::kAppA);
  EXPECT_EQ(f.t.prompter.asked()[0].refusals, std::vector<std::string>{std::string(kAppIdMessage)});
  EXPECT_EQ(f.t.prompter.asked()[1].refusals.size(), 1u);
  Json body = f.sealwick.requests_to("POST", kAppsPath)[0].json();
  EXPECT_EQ(body["slug"], "vyr/github-app/dep-1");
  EXPECT_EQ(body["existing"], (Json{{"app_id", "42"}, {"private_key", kKey + "\n"}, {"webhook_secret", "hook-secret-9"}}));
  EXPECT_EQ(f.err().find("hook-secret-9"), std::string::npos);
  EXPECT_EQ(f.err().find("MIIEow"), std::string::npos);
}

TEST_F(BringInTest, AnAppServingAnotherDeploymentIsMovedWhenTheUserAgrees) {
  answer_prompts();
  script_held_elsewhere("dep-0");
  f.t.prompter.expect_confirm(
      "GitHub App 42 is connected to deployment dep-0. Move it to this deployment? That deployment's GitHub channel "
      "stops receiving events, and the App is uninstalled on GitHub, so you install it again next.",
      true);
  f.sealwick.app("DELETE", test::kAppB).reply(Answer::json(404, "{}"));
  test::GitHubAppRecord imported;
  imported.source = "existing";
  f.sealwick.create_app().reply(Answer::json_of(201, Json{{"app", imported.json()}}));
  auto state = bring_in_existing_github_app(f.setup);
  EXPECT_EQ(state.app.id, test::kAppA);
  EXPECT_TRUE(f.printed("Released GitHub App 42 from deployment dep-0."));
  EXPECT_EQ(f.sealwick.requests_to("GET", kAppsPath)[0].query, "owner_id=dep-0");
  EXPECT_EQ(f.sealwick.requests_to("POST", kAppsPath).size(), 2u);
}

TEST_F(BringInTest, DecliningTheMoveOrAHolderThatIsThisDeployment) {
  answer_prompts();
  script_held_elsewhere("dep-0");
  f.t.prompter.expect_confirm(
      "GitHub App 42 is connected to deployment dep-0. Move it to this deployment? That deployment's GitHub channel "
      "stops receiving events, and the App is uninstalled on GitHub, so you install it again next.",
      false);
  EXPECT_EQ(test::error_text([&] { bring_in_existing_github_app(f.setup); }),
            "GitHub App 42 stays connected to deployment dep-0. Use another App for this deployment.");

  GitHubFixture g(true);
  g.project.write("app.pem", kKey);
  g.t.prompter.expect_text("GitHub App ID", {"42"});
  g.t.prompter.expect_text("Path to the App's private key (.pem)", {(g.project / "app.pem").string()});
  g.setup.ctx.webhook_secret_env = "from-env";
  g.sealwick.create_app().reply(Answer::json(409, R"({"detail":"app already connected"})"));
  g.sealwick.providers().reply(test::sealwick_page(
      {Json{{"id", test::kProviderB}, {"slug", "gh"}, {"client_id", "42"}, {"grant_type", "github_app"}}}));
  g.sealwick.connections().reply(test::sealwick_page(
      {test::connection_json(test::kConnectionA, "vyr/github-app/dep-1", "oauth2", std::string(test::kProviderB))}));
  test::GitHubAppRecord mine;
  mine.source = "existing";
  g.sealwick.apps().reply(Answer::json_of(200, Json::array({mine.json()})));
  EXPECT_EQ(test::error_text([&] { bring_in_existing_github_app(g.setup); }),
            "GitHub App 42 is already connected to another Sealwick app in this workspace. Use another App, or remove "
            "that app's connection first.");
  EXPECT_TRUE(g.printed("Storing GH_WEBHOOK_SECRET in Sealwick. You can remove it from .env."));
  EXPECT_EQ(g.err().find("from-env"), std::string::npos);
}

struct WebhookTest : ::testing::Test {
  quillmere::GitHubAppState state_with(std::vector<std::string> kept, std::optional<std::string> manifest_url) {
    test::GitHubAppRecord record;
    record.manifest_webhook_url = manifest_url;
    quillmere::GitHubAppState state;
    state.app = quillmere::sealwick_app_from_json(record.json());
    state.kept_webhooks = std::move(kept);
    return state;
  }
  quillmere::GitHubChannelStatus status_with(std::optional<std::string> url) {
    quillmere::GitHubChannelStatus status;
    status.app.slug = "acme-bot";
    status.app.webhook_url = std::move(url);
    return status;
  }
};

TEST_F(WebhookTest, PointingHereForgetsKeptRecordsWithoutAQuestion) {
  GitHubFixture f(true);
  f.setup.ctx.app_id = test::kAppA;
  f.script_connections({"vyr/github-app/dep-1/webhook-elsewhere/00aa", "vyr/github-app/dep-1/webhook-elsewhere/11bb"});
  f.sealwick.connection("DELETE", "91aaaaaa-0000-4000-8000-000000000000").reply(Answer::json(200, "{}"));
  f.sealwick.connection("DELETE", "90aaaaaa-0000-4000-8000-000000000000").reply(Answer::json(200, "{}"));
  settle_github_webhook(f.setup, state_with({"00aa", "11bb"}, std::nullopt), status_with(kWebhook));
  EXPECT_EQ(f.server.requests().size(), 3u);

  // No webhook yet, or Sealwick's manifest already names this deployment: moved without a question.
  for (auto current : {std::optional<std::string>(), std::optional<std::string>(kElsewhere)}) {
    GitHubFixture g(false);
    g.setup.ctx.app_id = test::kAppA;
    g.sealwick.app("PATCH", test::kAppA).reply(Answer::json(200, "{}"));
    settle_github_webhook(g.setup, state_with({}, kWebhook), status_with(current));
    EXPECT_EQ(g.server.requests()[0].json()["manifest"]["webhook_url"], kWebhook);
  }
}

TEST_F(WebhookTest, ElsewhereIsKeptOnlyWithConsent) {
  // Without a terminal and without consent: the refusal.
  GitHubFixture f(false);
  f.setup.ctx.app_id = test::kAppA;
  EXPECT_EQ(test::error_text([&] { settle_github_webhook(f.setup, state_with({}, std::nullopt), status_with(kElsewhere)); }),
            webhook_elsewhere_message("acme-bot", kElsewhere, kWebhook));
  EXPECT_TRUE(f.server.requests().empty());

  // VYR_GITHUB_WEBHOOK_ELSEWHERE names it: a record is stored and the note names both URLs.
  f.setup.ctx.webhook_elsewhere_env = kElsewhere;
  f.sealwick.connections("POST").reply(Answer::json(201, R"({"id":"x","slug":"s","credential":{"kind":"secret"}})"));
  settle_github_webhook(f.setup, state_with({}, std::nullopt), status_with(kElsewhere));
  Json record = f.server.requests()[0].json();
  EXPECT_EQ(record["slug"], "vyr/github-app/dep-1/webhook-elsewhere/" + webhook_url_fingerprint(kElsewhere));
  EXPECT_EQ(record["credential"]["value"], kElsewhere);
  EXPECT_TRUE(f.printed(kept_webhook_note("acme-bot", kElsewhere, kWebhook)));

  // At a terminal, "no" keeps it; the next deploy, with the record, neither asks nor stores again.
  GitHubFixture g(true);
  g.setup.ctx.app_id = test::kAppA;
  g.t.prompter.expect_confirm("This GitHub App sends its events to https://relay.test/hook. Point its webhook at this "
                              "deployment instead? Whatever receives them now stops getting them.",
                              false);
  g.sealwick.connections("POST").reply(Answer::json(500, R"({"detail":"down"})"));
  settle_github_webhook(g.setup, state_with({}, std::nullopt), status_with(kElsewhere));
  EXPECT_FALSE(g.t.prompter.asked()[0].confirm_default.value_or(true));
  EXPECT_TRUE(g.printed("Could not remember to keep the GitHub App's webhook at https://relay.test/hook (down (HTTP "
                        "500)), so the next deploy asks again."));
  settle_github_webhook(g.setup, state_with({webhook_url_fingerprint(kElsewhere)}, std::nullopt), status_with(kElsewhere));
  EXPECT_EQ(g.server.requests().size(), 1u);

  // Esc at the question leaves it there with a warning.
  GitHubFixture h(true);
  h.t.prompter.expect_cancel(PromptKind::Confirm, "This GitHub App sends its events to https://relay.test/hook. Point "
                                                  "its webhook at this deployment instead? Whatever receives them now "
                                                  "stops getting them.");
  settle_github_webhook(h.setup, state_with({}, std::nullopt), status_with(kElsewhere));
  EXPECT_TRUE(h.printed("GitHub App acme-bot keeps sending its events to https://relay.test/hook, so this deployment "
                        "receives none. Run `vyr deploy` again to point it here."));
}

// A receiver's basic-auth password in the App's webhook URL is never shown, and the URL as
// shown still names the webhook for VYR_GITHUB_WEBHOOK_ELSEWHERE.
TEST_F(WebhookTest, ElsewhereWithAPasswordIsShownWithoutIt) {
  const std::string with_password = "https://relay:secretpw@relay.test/hook";
  const std::string shown = "https://relay.test/hook";
  GitHubFixture f(false);
  f.setup.ctx.app_id = test::kAppA;
  EXPECT_EQ(test::error_text([&] {
              settle_github_webhook(f.setup, state_with({}, std::nullopt), status_with(with_password));
            }),
            webhook_elsewhere_message("acme-bot", shown, kWebhook));

  f.setup.ctx.webhook_elsewhere_env = shown;
  f.sealwick.connections("POST").reply(Answer::json(201, R"({"id":"x","slug":"s","credential":{"kind":"secret"}})"));
  settle_github_webhook(f.setup, state_with({}, std::nullopt), status_with(with_password));
  EXPECT_EQ(f.server.requests()[0].json()["credential"]["value"], with_password);
  EXPECT_TRUE(f.printed("GitHub App acme-bot keeps sending its events to " + shown + ". "));
  EXPECT_EQ(f.err().find("secretpw"), std::string::npos) << f.err();
}

TEST(GitHubInstallation, BroughtInAppsPickTheirInstallation) {
  // One suspended and one active installation: the active one, without a question.
  GitHubFixture f(false);
  f.setup.ctx.app_id = test::kAppA;
  test::GitHubAppRecord record;
  record.source = "existing";
  auto state = quillmere::github_app_state_from_app(f.setup.ctx, quillmere::sealwick_app_from_json(record.json()));
  Json suspended = test::github_installation_json(1, "old");
  suspended["suspended_at"] = "2026-01-01T00:00:00Z";
  f.sealwick.app("GET", test::kAppA).reply(test::github_status_answer(kWebhook, {suspended, test::github_installation_json(2, "acme")}));
  f.sealwick.create_session().reply(test::session_answer(test::kSessionA, "completed"));
  EXPECT_EQ(settle_brought_in_installation(f.setup, state).status, "completed");
  EXPECT_EQ(f.sealwick.requests_to("POST", kSessionsPath)[0].json()["installation_id"], "2");

  // Two active installations: refused without a terminal, chosen with one.
  GitHubFixture g(false);
  g.setup.ctx.app_id = test::kAppA;
  auto two = test::github_status_answer(kWebhook, {test::github_installation_json(1, "acme"),
                                                   test::github_installation_json(2, "ann", "User")});
  g.sealwick.app("GET", test::kAppA).reply(two);
  EXPECT_EQ(test::error_text([&] { settle_brought_in_installation(g.setup, state); }), kBroughtInNotInstalled);
  GitHubFixture h(true);
  h.setup.ctx.app_id = test::kAppA;
  h.sealwick.app("GET", test::kAppA).reply(two);
  h.t.prompter.expect_select("The GitHub App is installed in several accounts. Which one should this agent use?", "ann");
  h.sealwick.create_session().reply(test::session_answer(test::kSessionA, "pending", "https://gh.test/i"));
  settle_brought_in_installation(h.setup, state);
  EXPECT_EQ(h.t.prompter.asked()[0].hints, (std::vector<std::string>{"organization", "personal account"}));
  EXPECT_EQ(h.sealwick.requests_to("POST", kSessionsPath)[0].json()["installation_id"], "2");

  // Not installed yet: installed in the browser while deploy looks; an owner must approve first.
  GitHubFixture i(true);
  i.setup.ctx.app_id = test::kAppA;
  auto none = test::github_status_answer(kWebhook, {});
  Json with_request = Json::parse(none.body);
  with_request["github"]["installation_requests"] = Json::array({Json{{"account", {{"login", "corp"}}}}});
  i.sealwick.app("GET", test::kAppA)
      .reply(none)
      .reply(Answer::json_of(200, with_request))
      .reply(Answer::json_of(200, with_request))
      .reply(test::github_status_answer(kWebhook, {test::github_installation_json(8, "corp")}));
  i.sealwick.create_session()
      .reply(test::session_answer(test::kSessionA, "pending", "https://gh.test/install"))
      .reply(test::session_answer(test::kSessionB, "completed"));
  i.sealwick.session(test::kSessionA).reply_always(test::session_answer(test::kSessionA, "pending", "https://gh.test/install"));
  auto session = settle_brought_in_installation(i.setup, state);
  EXPECT_EQ(session.id, test::kSessionB);
  EXPECT_TRUE(i.printed("Install the GitHub App on your repositories. If your browser does not open, visit:\n│  "
                        "https://gh.test/install"));
  EXPECT_EQ(i.err().find("Waiting for an owner of corp"), i.err().rfind("Waiting for an owner of corp"));
  EXPECT_NE(i.err().find("Waiting for an owner of corp to approve the installation. Press Ctrl-C to stop waiting."),
            std::string::npos);
  EXPECT_EQ(i.t.clock.sleeps().size(), 3u);

  // Check that cannot find the App: the installation id is asked.
  GitHubFixture j(true);
  j.setup.ctx.app_id = test::kAppA;
  j.sealwick.app("GET", test::kAppA).reply(Answer::json(404, "{}"));
  j.t.prompter.expect_text("GitHub App installation ID", {"x", "77"});
  j.sealwick.create_session().reply(test::session_answer(test::kSessionA, "completed"));
  settle_brought_in_installation(j.setup, state);
  EXPECT_EQ(j.sealwick.requests_to("POST", kSessionsPath)[0].json()["installation_id"], "77");
}

TEST(GitHubInstallation, WaitingForAnInstallationStopsAfterItsLimit) {
  GitHubFixture f(true);
  f.setup.ctx.app_id = test::kAppA;
  f.sealwick.app("GET", test::kAppA).reply_always(Answer::json(200, R"({"github":null})"));
  quillmere::GitHubChannelStatus status;
  status.app.slug = "acme-bot";
  EXPECT_FALSE(wait_for_installation(f.setup, status));
  EXPECT_EQ(f.t.clock.sleeps().size(), 600u);
  EXPECT_TRUE(f.printed("https://github.com/apps/acme-bot/installations/new"));
  EXPECT_TRUE(f.printed("Stopped waiting for the GitHub App to be installed."));

  GitHubFixture g(true);
  g.setup.ctx.app_id = test::kAppA;
  g.t.clock.on_sleep = [&] { g.t.interrupt.set(); };
  EXPECT_FALSE(wait_for_installation(g.setup, status));
  EXPECT_TRUE(g.printed("Skipped waiting for the GitHub App to be installed."));
  EXPECT_TRUE(g.server.requests().empty());

  // Ctrl-C while a check hangs: the check is cut and the wait skipped at once.
  GitHubFixture h(true);
  h.setup.ctx.app_id = test::kAppA;
  h.sealwick.app("GET", test::kAppA).reply(Answer::dripping(R"({"github":null})", std::chrono::seconds(60)));
  std::jthread ctrl_c([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    h.t.interrupt.set();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(wait_for_installation(h.setup, status));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_TRUE(h.printed("Skipped waiting for the GitHub App to be installed."));
}

TEST(GitHubCredentials, WebhookSecretAndBotId) {
  GitHubFixture f(false);
  add_webhook_secret(f.setup);
  EXPECT_TRUE(f.printed("Sealwick has no webhook secret for this GitHub App, so the channel rejects its events."));
  EXPECT_TRUE(f.server.requests().empty());

  GitHubFixture g(true);
  g.t.prompter.expect_cancel(PromptKind::Password, "The App's webhook secret (under Webhook on its settings page)");
  add_webhook_secret(g.setup);
  EXPECT_TRUE(g.printed("Skipped adding the GitHub App's webhook secret."));
  EXPECT_FALSE(g.printed("Could not store"));

  GitHubFixture h(false);
  h.setup.ctx.webhook_secret_env = " env-secret-1 ";
  h.sealwick.connections("POST").reply(Answer::json(500, R"({"detail":"down"})"));
  add_webhook_secret(h.setup);
  EXPECT_EQ(h.server.requests()[0].json()["credential"]["value"], "env-secret-1");
  EXPECT_EQ(h.server.requests()[0].json()["slug"], "vyr/github-app/dep-1/webhook-secret");
  EXPECT_TRUE(h.printed("Could not store the GitHub App's webhook secret (down (HTTP 500)). Run `vyr deploy` again to add it."));
  EXPECT_FALSE(h.printed("env-secret-1"));

  quillmere::GitHubChannelCheck found;
  found.kind = quillmere::GitHubChannelCheck::Kind::Found;
  store_bot_id(h.setup, found);
  EXPECT_TRUE(h.printed("Could not store the GitHub App's bot ID (GitHub did not report the App's bot account), so the "
                        "channel cannot handle its events yet. Run `vyr deploy` again."));
}

TEST(GitHubToken, ScopeComparisons) {
  EXPECT_TRUE(scopes_broader_than({}, {"metadata:read"}));
  EXPECT_FALSE(scopes_broader_than({}, {}));
  EXPECT_TRUE(scopes_broader_than({"contents:write"}, {"contents:read", "metadata:read"}));
  EXPECT_FALSE(scopes_broader_than({"issues:read"}, {"issues:write", "metadata:read"}));
  EXPECT_FALSE(scopes_broader_than({"issues:admin", "bogus"}, {"metadata:read"}));
  EXPECT_TRUE(scopes_broader_than({"pages:read"}, {"metadata:read"}));
}

struct TokenTest : ::testing::Test {
  GitHubFixture f{true};
  ResolvedGitHubChannel channel = issues_channel();
  quillmere::GitHubAppState state;
  quillmere::GitHubChannelStatus status;
  std::string provider_path = std::string("/v1/sealwick/oauth-providers/") + test::kProviderA;

  TokenTest() {
    state.oauth_provider_id = test::kProviderA;
    state.app.connection_id = test::kConnectionA;
    status.app.slug = "acme-bot";
    status.app.owner = {"acme", "Organization"};
    status.app.permissions = {{"issues", "write"}, {"metadata", "read"}};
    status.app.events = {"issues"};
    quillmere::GitHubInstallation installation;
    installation.id = 9;
    installation.account = {"acme", "Organization"};
    installation.repository_selection = "all";
    installation.permissions = {{"issues", "write"}, {"metadata", "read"}};
    status.installations = {installation};
  }
};

TEST_F(TokenTest, AFailedRenewalPutsNarrowerOldScopesBack) {
  state.allowed_scopes = {"metadata:read"};
  f.sealwick.provider("PATCH", test::kProviderA).reply(Answer::json(200, "{}")).reply(Answer::json(200, "{}"));
  f.sealwick.create_session()
      .reply(test::session_answer(test::kSessionA, "pending", "https://gh.test/x"))
      .reply(test::session_answer(test::kSessionB, "completed"));
  settle_agent_token(f.setup, state, status, channel);
  auto patches = f.sealwick.requests_to("PATCH", provider_path);
  ASSERT_EQ(patches.size(), 2u);
  EXPECT_EQ(patches[1].json()["allowed_scopes"], Json::array({"metadata:read"}));
  EXPECT_TRUE(f.printed("Could not update the agent's GitHub token (Sealwick did not renew the token), so it keeps its "
                        "current permissions. Run `vyr deploy` again to retry."));
}

TEST_F(TokenTest, OutcomesByInstallation) {
  // Scopes already as needed: only the report.
  state.allowed_scopes = {"issues:write", "metadata:read"};
  settle_agent_token(f.setup, state, status, channel);
  EXPECT_TRUE(f.printed("The agent's GitHub token has:"));
  EXPECT_TRUE(f.server.requests().empty());

  // Broader scopes and an installation that grants none of the needs: narrowed, no renewal.
  GitHubFixture g(true);
  state.allowed_scopes = {"contents:write"};
  status.installations[0].permissions = {};
  g.sealwick.provider("PATCH", test::kProviderA).reply(Answer::json(200, "{}"));
  settle_agent_token(g.setup, state, status, channel);
  EXPECT_TRUE(g.printed("The installation grants none of the permissions above, and it may not keep its broader ones, "
                        "so the agent has no GitHub token for now."));
  EXPECT_EQ(g.server.requests().size(), 1u);

  // Two installations: nothing renewed.
  GitHubFixture h(true);
  state.allowed_scopes = {"issues:read"};
  status.installations.push_back(status.installations[0]);
  settle_agent_token(h.setup, state, status, channel);
  EXPECT_TRUE(h.printed("The GitHub App is installed more than once, so the agent's GitHub token keeps its current "
                        "permissions."));
  EXPECT_TRUE(h.server.requests().empty());

  // The scope update fails: kept, with the broader wording.
  GitHubFixture i(true);
  state.allowed_scopes = {};
  status.installations.pop_back();
  status.installations[0].permissions = {{"issues", "write"}, {"metadata", "read"}};
  i.sealwick.provider("PATCH", test::kProviderA).reply(Answer::json(500, R"({"detail":"down"})"));
  settle_agent_token(i.setup, state, status, channel);
  EXPECT_TRUE(i.printed("Could not update the agent's GitHub token (down (HTTP 500)), so it still has its previous, "
                        "broader permissions."));
}

}  // namespace
}  // namespace vyr::deploy
