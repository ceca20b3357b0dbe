// The steps after a deploy is live, against a scripted platform and runtime: Runhall URLs,
// schedule reconciliation, the Slack set-up request and its answers, and the whole sequence.
#include "deploy/live_steps.hpp"

#include <gtest/gtest.h>

#include "support/error_text.hpp"
#include "support/fake_runhall.hpp"
#include "support/fake_sandboxes.hpp"
#include "support/fake_server.hpp"
#include "support/test_context.hpp"

namespace vyr::deploy {
namespace {

using test::Answer;
using test::FakeServer;

constexpr const char* kChannels = "/v1/channels";
// A well-formed UUID; an active answer with a channel_id that is not one, such as "nope", is
// rejected below.
constexpr const char* kChannelId = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(RunhallUrl, EndpointsAndRefusals) {
  EXPECT_EQ(slack_endpoint_url("https://r.test", "support"), "https://r.test/v1/channels/support/events");
  // A trailing slash on the base does not double the slash before /v1.
  EXPECT_EQ(slack_endpoint_url("https://r.test/", "support"), "https://r.test/v1/channels/support/events");
  // A base path is kept, and the channel name is percent-encoded (a space becomes %20).
  EXPECT_EQ(slack_endpoint_url("https://r.test/base/", "a b"), "https://r.test/base/v1/channels/a%20b/events");
  // Repeated slashes at the end of the base, plus a leading slash on the path, collapse into a
  // single separator.
  EXPECT_EQ(runhall_endpoint_url("https://r.test/base//", "/github/events"), "https://r.test/base/github/events");
  const std::string refused = "Runhall URL must be absolute HTTPS without credentials, query, or fragment";
  // Each URL breaks one rule: plain http, a query, a user, a user with a password, a fragment, or
  // a non-HTTP scheme. Both helpers refuse each of them with the same message.
  for (const char* url : {"http://r.test", "https://r.test/?a=1", "https://me@r.test", "https://me:pw@r.test",
                          "https://r.test/#top", "mailto:me@r.test"}) {
    EXPECT_EQ(test::error_text([&] { runhall_endpoint_url(url, "/x"); }), refused) << url;
    EXPECT_EQ(test::error_text([&] { slack_endpoint_url(url, "x"); }), refused) << url;
  }
  // Text that does not parse as an absolute URL gets its own message instead of the HTTPS rule.
  EXPECT_EQ(test::error_text([] { validate_runhall_url("not a url"); }), "Runhall URL is invalid: not an absolute URL");
}

// Shared by the schedule and Slack tests. A single fake server is both the platform and the
// runtime, and a client uses key-1 and workspace ws-1.
struct LiveTest : ::testing::Test {
  FakeServer server;
  test::TestContext t;
  quillmere::PlatformClient client =
      quillmere::new_platform_client(t.http, server.base_url(), server.base_url(), "key-1", "ws-1");
  // The two booleans reach the request as triggerOnAllMessages true and allowBotTriggers false,
  // and "PNG" becomes a base64 PNG data URL; SlackRequestAndRefusals checks both.
  ResolvedSlackChannel slack{"support", "Support Bot", "Answers questions", "PNG", "#112233", true, false};

  std::string err() const { return t.terminal.err.str(); }
  // Takes the context as a parameter, so a test can pass one whose terminal counts as interactive.
  void slack_setup(test::TestContext& tc, const std::string& runhall = "https://r.test") {
    setup_slack_channel({tc.terminal.terminal, tc.prompter, tc.http, client, "dep-1", runhall, "agent", slack});
  }
};

TEST_F(LiveTest, SchedulesAreReplacedAndFailuresOnlyWarn) {
  // The runtime is the fake server itself (plain http: reconciliation does not check the URL).
  Json foreign = test::runhall::cron("c-user", Json{{"vyr_managed", true}, {"vyr_managed_by", "dev"}});
  server.on("POST", test::runhall::kCronSearchPath)
      .reply(Answer::json_of(200, Json::array({test::runhall::deploy_crons("old-", 1)[0], foreign})));
  server.on("DELETE", test::runhall::cron_path("old-0")).reply(Answer::json(200, "{}"));
  server.on("POST", "/runs/crons").reply(Answer::json(200, "{}"));
  server.on("POST", "/threads/t-1/runs/crons").reply(Answer::json(200, "{}"));
  // nightly names a thread, so it is posted under /threads/t-1/runs/crons; hourly names none and
  // goes to /runs/crons.
  Json schedules = {{"nightly", {{"graph", "agent"}, {"schedule", "0 0 * * *"}, {"thread_id", "t-1"}}},
                    {"hourly", {{"schedule", "0 * * * *"}}}};
  // The runtime URL is given with a trailing slash here and without one below, and both forms
  // reach the scripted paths.
  reconcile_schedules(t.terminal.terminal, client, server.base_url() + "/", schedules);
  auto plain = server.requests_to("POST", "/runs/crons");
  ASSERT_EQ(plain.size(), 1u);
  // hourly names no graph, yet its request still carries assistant_id "agent".
  EXPECT_EQ(plain[0].json()["assistant_id"], "agent");
  // Runtime calls carry this auth-scheme header; the build-artifacts PUT in the prepare tests
  // carries none.
  EXPECT_EQ(plain[0].header("x-auth-scheme"), "quillmere");
  // The thread goes in the path only, not in the body.
  EXPECT_FALSE(server.requests_to("POST", "/threads/t-1/runs/crons")[0].json().contains("thread_id"));
  // The count is the number of schedules created, here nightly and hourly.
  EXPECT_NE(err().find("Reconciled 2 schedule(s)"), std::string::npos);

  // Nothing to create and nothing removed: the step leaves no result line, empty or not.
  t.terminal.err.str("");
  // An empty search and no schedules: stderr holds only the spinner line, with no result line
  // after it.
  server.on("POST", test::runhall::kCronSearchPath).reply(Answer::json(200, "[]"));
  reconcile_schedules(t.terminal.terminal, client, server.base_url(), Json::object());
  EXPECT_EQ(err(), "│\n◒  Reconciling schedules\n");
  t.terminal.err.str("");

  // Without schedules, a failed removal is a warning about what may still run.
  server.on("POST", test::runhall::kCronSearchPath).reply(Answer::json(500, R"({"detail":"down"})"));
  reconcile_schedules(t.terminal.terminal, client, server.base_url(), Json::object());
  EXPECT_NE(err().find("Could not reconcile schedules"), std::string::npos);
  EXPECT_NE(err().find("failed to search existing managed crons"), std::string::npos);
  EXPECT_NE(err().find("Any schedules from a previous deploy may still be running. Re-run `vyr deploy` to reconcile them."),
            std::string::npos);
}

TEST_F(LiveTest, SlackRequestAndRefusals) {
  struct Case {
    Answer answer;
    std::string want;
  };
  // 600 characters is enough for a detail to be dropped from the message entirely.
  const std::string long_detail(600, 'd');
  // Case by case: detail and remedy are joined; the API key in a detail is replaced by [REDACTED].
  // An over-long detail, a detail with a line break, or an empty body leaves only the status. An
  // active answer without a valid channel_id, or an unknown status, is an invalid response. An
  // authorization URL containing the key is left out of the message, while a clean one is shown.
  // Off a terminal, every case is an error.
  for (const auto& c : std::vector<Case>{
           {Answer::json(400, R"({"detail":"Workspace not linked","remedy":"Link it in settings."})"),
            "Channel setup failed (HTTP 400): Workspace not linked. Link it in settings."},
           {Answer::json(500, R"({"detail":"bad key key-1!"})"), "Channel setup failed (HTTP 500): bad key [REDACTED]!"},
           {Answer::json_of(502, Json{{"detail", long_detail}}), "Channel setup failed (HTTP 502)."},
           {Answer::json(503, R"({"detail":"line\nbreak"})"), "Channel setup failed (HTTP 503)."},
           {Answer::text(500, ""), "Channel setup failed (HTTP 500)."},
           {Answer::json(200, R"({"status":"active","channel_id":"nope"})"), "Channel setup returned an invalid response."},
           {Answer::json(200, R"({"status":"active"})"), "Channel setup returned an invalid response."},
           {Answer::json(200, R"({"status":"sleeping"})"), "Channel setup returned an invalid response."},
           {Answer::json(200, R"({"status":"authorization_required","authorization_url":"https://slack.test/a?k=key-1"})"),
            "Slack channel setup requires authorization. Authorize the Slack app, then rerun `vyr deploy`."},
           {Answer::json(200, R"({"status":"pending_approval","message":"Ask an admin."})"),
            "Slack channel setup is pending workspace approval. Ask an admin. Approve the Slack app, then rerun `vyr deploy`."},
           {Answer::json(200, R"({"status":"authorization_required","authorization_url":"https://slack.test/a"})"),
            "Slack channel setup requires authorization. Authorize the Slack app at https://slack.test/a, then rerun "
            "`vyr deploy`."},
       }) {
    // Each case scripts the next answer for the channels route before calling the setup again.
    server.on("POST", kChannels).reply(c.answer);
    EXPECT_EQ(test::error_text([&] { slack_setup(t); }), c.want);
  }
  // The first request's body is enough here, because every case sends the same channel.
  Json body = server.requests_to("POST", kChannels)[0].json();
  EXPECT_EQ(body["provider"], "slack");
  EXPECT_EQ(body["target"], (Json{{"deployment_id", "dep-1"},
                                  {"endpoint_url", "https://r.test/v1/channels/support/events"},
                                  {"channel_name", "support"},
                                  {"agent_id", "agent"}}));
  EXPECT_EQ(body["slack"]["app"]["name"], "Support Bot");
  // rfind(…, 0) returning 0 checks that the image is sent as a PNG data URL.
  EXPECT_EQ(body["slack"]["app"]["image"].get<std::string>().rfind("data:image/png;base64,", 0), 0u);
  EXPECT_EQ(body["slack"]["options"], (Json{{"triggerOnAllMessages", true}, {"allowBotTriggers", false}}));
  EXPECT_EQ(server.requests_to("POST", kChannels)[0].header("X-Tenant-Id"), "ws-1");
  // The API key, which appeared in answers above, never reaches stderr.
  EXPECT_EQ(err().find("key-1"), std::string::npos);
  // A bad Runhall URL stops before any request.
  auto before = server.requests().size();
  EXPECT_EQ(test::error_text([&] { slack_setup(t, "http://r.test"); }),
            "Runhall URL must be absolute HTTPS without credentials, query, or fragment");
  EXPECT_EQ(server.requests().size(), before);
}

// At a terminal, authorization_required and pending_approval become Enter prompts, each followed
// by a fresh POST, until the third answer is active.
TEST_F(LiveTest, SlackWaitsForAuthorizationOnATerminal) {
  test::TestContext tty(Environment(), {.stdin_tty = true, .stderr_tty = true});
  server.on("POST", kChannels)
      .reply(Answer::json(200, R"({"status":"authorization_required","authorization_url":"https://slack.test/auth"})"))
      .reply(Answer::json(200, R"({"status":"pending_approval"})"))
      .reply(Answer::json_of(200, Json{{"status", "active"}, {"channel_id", kChannelId}}));
  // An empty line answers each prompt, like pressing Enter.
  tty.prompter.expect_text("Press Enter once authorization is complete", {""});
  tty.prompter.expect_text("Press Enter once workspace approval is complete", {""});
  slack_setup(tty);
  std::string out = tty.terminal.err.str();
  EXPECT_NE(out.find("Connect Slack"), std::string::npos);
  EXPECT_NE(out.find("Authorize Quillmere to set up your Slack app using the link below."), std::string::npos);
  EXPECT_NE(out.find("https://slack.test/auth\n"), std::string::npos);
  EXPECT_NE(out.find("Approve Slack"), std::string::npos);
  // One POST per scripted answer: the first two waits, then the active one.
  EXPECT_EQ(server.requests_to("POST", kChannels).size(), 3u);
}

TEST(LiveSteps, TheWholeSequence) {
  // The platform and the deployed runtime are one TLS server: channel URLs must be https.
  FakeServer server({.tls = true});
  // The fake server's CA is added so that https calls to it succeed.
  test::TestContext t(Environment().with("VYR_EXTRA_CA_CERTS", server.ca_cert_path().string()));
  auto client = quillmere::new_platform_client(t.http, server.base_url(), server.base_url(), "key-1", "ws-1");
  // The trailing slash is dropped when each endpoint URL is built, as the assertions below show.
  const std::string runhall = server.base_url() + "/";
  server.on("POST", test::runhall::kCronSearchPath).reply(Answer::json(200, "[]"));
  server.on("POST", "/runs/crons").reply(Answer::json(200, "{}"));
  server.on("POST", kChannels).reply(Answer::json_of(200, Json{{"status", "active"}, {"channel_id", kChannelId}}));
  // Snapshot cleanup fails, but the sequence still finishes, with a warning near the end.
  server.on("GET", test::sandboxes::kSnapshotsPath).reply(Answer::json(500, R"({"detail":"snapshots down"})"));
  Json schedules = {{"hourly", {{"schedule", "0 * * * *"}}}};
  // A webhook channel with no provider-specific step; its URL is still listed under "HTTP
  // channels".
  compile::ChannelManifests manifests = {{"hook", Json{{"provider", "webhook"}, {"eventsPath", "/hooks/in"}}}};
  ResolvedChannels channels;
  channels.slack = ResolvedSlackChannel{"support", "Support Bot", "", "PNG", "#112233", false, false};
  channels.github = ResolvedGitHubChannel{};
  channels.github->events_path = "/github/events";
  channels.linear = ResolvedLinearChannel{};
  channels.linear->events_path = "/linear/events";
  channels.linear->events = {"Issue.create"};
  std::string github_webhook;
  std::string linear_webhook;
  // The callbacks record the webhook URLs they are given. The Linear callback returns KeptApp,
  // which leads to the note that Linear cannot change an app's webhook URL.
  LiveStepsInputs in{t.terminal.terminal, t.prompter, t.http, client, "agent", "dep-1", runhall,
                     "https://dash.test/d", "agent", schedules, manifests, channels, std::nullopt, "acme",
                     [&](const ResolvedGitHubChannel&, const std::string& url) { github_webhook = url; },
                     [&](const ResolvedLinearChannel&, const std::string& url) {
                       linear_webhook = url;
                       return LinearSetupResult::KeptApp;
                     }};
  run_live_steps(in);

  EXPECT_EQ(github_webhook, server.base_url() + "/github/events");
  EXPECT_EQ(linear_webhook, server.base_url() + "/linear/events");
  std::string err = t.terminal.err.str();
  std::vector<std::string> in_order = {
      "Reconciled 1 schedule(s)",
      "Deployment",
      "https://dash.test/d",
      "HTTP channels",
      server.base_url() + "/hooks/in",
      "Linear channel ready · the Linear app sends its events to " + linear_webhook,
      "https://linear.app/acme/settings/api",
      "Linear has no API to change an app's webhook URL.",
      "Deployment is live, but stale sandbox recipe snapshots could not be cleaned up: snapshots down (HTTP 500)",
      "Deployed 'agent' to Quillmere.",
  };
  // Each search starts where the previous match began, so the texts must appear in this order.
  // Because at is not moved past a match, two entries may share text.
  std::size_t at = 0;
  for (const auto& text : in_order) {
    auto found = err.find(text, at);
    ASSERT_NE(found, std::string::npos) << text << "\n" << err;
    at = found;
  }
  EXPECT_EQ(server.requests_to("POST", kChannels)[0].json()["target"]["endpoint_url"],
            server.base_url() + "/v1/channels/support/events");
  // find(…) returning 0 means the snapshot query begins with this name filter for agent "agent".
  EXPECT_EQ(server.requests_to("GET", test::sandboxes::kSnapshotsPath)[0].query.find("name_contains=agent--"), 0u);
}

}  // namespace
}  // namespace vyr::deploy
