#include "quillmere/oauth_session.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "quillmere/sealwick.hpp"
#include "support/error_text.hpp"
#include "support/fake_sealwick.hpp"
#include "support/run_vyr.hpp"
#include "support/temp_dir.hpp"
#include "support/test_context.hpp"

namespace vyr::quillmere {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::error_text;
using test::session_answer;

constexpr const char* kUrl = "https://sealwick.test/authorize/abc";

struct OAuthSessionTest : ::testing::Test {
  test::FakeServer server;
  test::FakeSealwick sealwick{server};
  test::TempDir tmp;
  test::TestContext t{Environment()
                          .with("PATH", (test::fixtures_dir() / "bin-browser").string() + ":/usr/bin:/bin")
                          .with("VYR_TEST_BROWSER_LOG", (tmp / "browser.log").string())};
  PlatformClient client = new_platform_client(t.http, server.base_url(), server.base_url(), "k", "ws");

  // Sets the test's Ctrl-C flag after `delay`, from another thread.
  std::jthread press_ctrl_c_after(std::chrono::milliseconds delay) {
    return std::jthread([this, delay] {
      std::this_thread::sleep_for(delay);
      t.interrupt.set();
    });
  }
};

TEST_F(OAuthSessionTest, CreateSendsOwnerAfterExtraFieldsAndChecksTheAnswer) {
  sealwick.create_session()
      .reply(session_answer(test::kSessionA, "pending", kUrl))
      .reply(session_answer(test::kSessionA, "completed"))
      .reply(session_answer(test::kSessionA, "pending", "  "))
      .reply(session_answer(" ", "completed"));
  Json extra = Json::object({{"installation_id", "77"}, {"owner_id", "placeholder"}});
  auto session = create_oauth_authorization_session(client, test::kConnectionA, "dep-1", extra);
  EXPECT_EQ(session, (OAuthAuthorizationSession{test::kSessionA, "pending", kUrl, std::nullopt}));
  // A key among the extra fields keeps its place and takes the new value.
  EXPECT_EQ(sealwick.requests_to("POST", "/v1/sealwick/oauth-authorization-sessions")[0].body,
            std::string(R"({"installation_id":"77","owner_id":"dep-1","connection_id":")") + test::kConnectionA +
                R"(","owner_type":"agent"})");
  // A completed session needs no URL to open.
  EXPECT_EQ(start_oauth_authorization(client, test::kConnectionA, "dep-1").status, "completed");
  EXPECT_EQ(error_text([&] { start_oauth_authorization(client, test::kConnectionA, "dep-1"); }),
            "OAuth authorization session response missing verification_url");
  EXPECT_EQ(error_text([&] { start_oauth_authorization(client, test::kConnectionA, "dep-1"); }),
            "OAuth authorization session response missing id");
}

TEST_F(OAuthSessionTest, WaitLongPollsUntilSealwickEndsTheSession) {
  struct Case {
    std::vector<std::string> statuses;
    std::string error;
  };
  const Case cases[] = {
      {{"pending", "pending", "completed"}, ""},
      {{"failed"}, "Agent account sign-in failed; try again."},
      {{"pending", "expired"}, "Agent account sign-in expired; run the command again."},
      {{"revoked"}, "Agent account sign-in returned an unexpected status: revoked."},
  };
  for (const auto& c : cases) {
    test::FakeServer s;
    test::FakeSealwick sw(s);
    for (const auto& status : c.statuses) sw.session(test::kSessionA).reply(session_answer(test::kSessionA, status));
    PlatformClient cl = new_platform_client(t.http, s.base_url(), s.base_url(), "k", std::nullopt);
    EXPECT_EQ(error_text([&] { wait_for_oauth_authorization("pending", cl, test::kSessionA, t.clock, t.interrupt); }), c.error);
    auto polls = sw.requests_to("GET", std::string("/v1/sealwick/oauth-authorization-sessions/") + test::kSessionA);
    ASSERT_EQ(polls.size(), c.statuses.size());
    EXPECT_EQ(polls[0].query, "wait_seconds=25");
  }
  // A status that is not pending is judged without a request.
  EXPECT_EQ(error_text([&] { wait_for_oauth_authorization("expired", client, test::kSessionA, t.clock, t.interrupt); }),
            "Agent account sign-in expired; run the command again.");
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(OAuthSessionTest, AnImmediatePendingIsAskedAgainOnlyAfterASecond) {
  // Sealwick answers at once instead of holding the request: each next request waits out the
  // rest of the second; a final answer is not held.
  sealwick.session(test::kSessionA)
      .reply(session_answer(test::kSessionA, "pending"))
      .reply(session_answer(test::kSessionA, "pending"))
      .reply(session_answer(test::kSessionA, "completed"));
  wait_for_oauth_authorization("pending", client, test::kSessionA, t.clock, t.interrupt);
  EXPECT_EQ(t.clock.sleeps(), (std::vector<std::chrono::milliseconds>{1s, 1s}));
  EXPECT_EQ(server.requests().size(), 3u);

  // Ctrl-C during that pause ends the wait before the next request.
  test::FakeClock clock;
  clock.on_sleep = [&] { t.interrupt.set(); };
  sealwick.session(test::kSessionA).reply(session_answer(test::kSessionA, "pending"));
  Error error = test::caught_error([&] { wait_for_oauth_authorization("pending", client, test::kSessionA, clock, t.interrupt); });
  EXPECT_TRUE(is_cancelled(error)) << error.chain_text();
  EXPECT_EQ(server.requests().size(), 4u);
}

TEST_F(OAuthSessionTest, WatchErrorsAreReported) {
  sealwick.session(test::kSessionA).reply(Answer::json(500, R"({"detail":"store down"})"));
  EXPECT_EQ(error_text([&] { watch_oauth_authorization(client, test::kSessionA, t.clock, t.interrupt); }),
            "failed to check the OAuth authorization session: store down (HTTP 500)");
  sealwick.session(test::kSessionA).reply(Answer::json(200, R"({"status":"pending"})"));
  EXPECT_EQ(error_text([&] { watch_oauth_authorization(client, test::kSessionA, t.clock, t.interrupt); }),
            "failed to check the OAuth authorization session: failed to decode the OAuth authorization session "
            "status: missing field `id`");
  EXPECT_EQ(error_text([&] { watch_oauth_authorization(client, "../x", t.clock, t.interrupt); }),
            "Sealwick id '../x' is not a UUID, so vyr will not put it into a request path");
}

TEST_F(OAuthSessionTest, CtrlCEndsTheWaitAtOnceAndFreesTheClient) {
  // On a loaded machine the Ctrl-C may come before the poll reaches the server.
  sealwick.session(test::kSessionA).optional().reply(session_answer(test::kSessionA, "completed").after(20s));
  sealwick.connection("DELETE", test::kConnectionA).reply(Answer::empty(204));
  auto started = std::chrono::steady_clock::now();
  {
    auto ctrl_c = press_ctrl_c_after(150ms);
    try {
      wait_for_oauth_authorization("pending", client, test::kSessionA, t.clock, t.interrupt);
      ADD_FAILURE();
    } catch (const Error& e) {
      EXPECT_TRUE(is_cancelled(e)) << e.chain_text();
    }
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
  // The abandoned poll lets go of the shared HTTP client, so the clean-up is not held up.
  started = std::chrono::steady_clock::now();
  EXPECT_TRUE(delete_connection(client, test::kConnectionA));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
  // An already set flag starts no poll at all.
  const auto requests_before = server.requests().size();
  EXPECT_TRUE(is_cancelled(
      test::caught_error([&] { spawn_oauth_authorization_watch(client, test::kSessionA, t.clock, t.interrupt); })));
  EXPECT_EQ(server.requests().size(), requests_before);
}

TEST(OAuthSessionWatch, NoPollOutlivesTheWait) {
  // The caller, its client and the server all go away right after a Ctrl-C while the poll was
  // in flight; the poll thread must be gone by then (the sanitizer build checks this).
  for (int round = 0; round < 3; ++round) {
    auto server = std::make_unique<test::FakeServer>();
    test::FakeSealwick(*server).session(test::kSessionA).optional().reply(
        session_answer(test::kSessionA, "completed").after(20s));
    auto context = std::make_unique<test::TestContext>();
    auto client = std::make_unique<PlatformClient>(
        new_platform_client(context->http, server->base_url(), server->base_url(), "k", std::nullopt));
    std::jthread ctrl_c([&] {
      std::this_thread::sleep_for(50ms);
      context->interrupt.set();
    });
    EXPECT_EQ(error_text([&] { watch_oauth_authorization(*client, test::kSessionA, context->clock, context->interrupt); }),
              "operation interrupted");
    ctrl_c.join();
    client.reset();
    context.reset();
    server.reset();
  }
}

TEST_F(OAuthSessionTest, SignInWithoutTerminalsWaitsAndConnects) {
  sealwick.session(test::kSessionA)
      .reply(session_answer(test::kSessionA, "pending", kUrl))
      .reply(session_answer(test::kSessionA, "completed", kUrl));
  auto session = OAuthAuthorizationSession{test::kSessionA, "pending", kUrl, std::nullopt};
  sign_in_agent_account(t.ctx, client, test::kConnectionA, "crm", {agent_sign_in_item("crm", kUrl)}, session);
  const std::string err = t.terminal.err.str();
  EXPECT_NE(err.find("Sign in to the account that this agent will use for 'crm'"), std::string::npos) << err;
  EXPECT_NE(err.find(kUrl), std::string::npos);
  EXPECT_NE(err.find("Waiting for you to finish signing in...\n"), std::string::npos);
  EXPECT_NE(err.find("Agent account connected"), std::string::npos);
  EXPECT_EQ(err.find("Sign-in did not complete"), std::string::npos);
  // Nothing is asked and no browser is opened without terminals.
  EXPECT_FALSE(std::filesystem::exists(tmp / "browser.log"));
}

TEST_F(OAuthSessionTest, SignInOnATerminalOpensTheBrowser) {
  test::TestContext tty(Environment()
                            .with("PATH", (test::fixtures_dir() / "bin-browser").string() + ":/usr/bin:/bin")
                            .with("VYR_TEST_BROWSER_LOG", (tmp / "browser.log").string()),
                        {.stdin_tty = true, .stderr_tty = true});
  tty.prompter.expect_select("Press Enter to open your browser", "");
  sealwick.session(test::kSessionA).reply(session_answer(test::kSessionA, "completed"));
  sign_in_agent_account(tty.ctx, client, test::kConnectionA, "crm", {agent_sign_in_item("crm", kUrl)},
                        OAuthAuthorizationSession{test::kSessionA, "pending", kUrl, std::nullopt});
  ASSERT_EQ(tty.prompter.asked().size(), 1u);
  EXPECT_EQ(tty.prompter.asked()[0].theme, "press-enter");
  EXPECT_EQ(test::read_text(tmp / "browser.log"), std::string("1\t") + kUrl + "\n");
  EXPECT_NE(tty.terminal.err.str().find("Agent account connected"), std::string::npos);
}

TEST_F(OAuthSessionTest, SessionsThatNeedNoWait) {
  // Without a session only the items are shown.
  sign_in_agent_account(t.ctx, client, test::kConnectionA, "crm",
                        {cli_output::output_item_from_text("OAuth connection created", "crm")}, std::nullopt);
  EXPECT_NE(t.terminal.err.str().find("OAuth connection created"), std::string::npos);
  EXPECT_EQ(t.terminal.err.str().find("Agent account connected"), std::string::npos);
  // Completed already: no wait, no request.
  sign_in_agent_account(t.ctx, client, test::kConnectionA, "crm", {agent_sign_in_item("crm", kUrl)},
                        OAuthAuthorizationSession{test::kSessionA, "completed", std::nullopt, std::nullopt});
  EXPECT_NE(t.terminal.err.str().find("Agent account connected"), std::string::npos);
  EXPECT_EQ(t.terminal.err.str().find("Waiting for you"), std::string::npos);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(OAuthSessionTest, FailedSignInRemovesTheNewConnection) {
  const std::string session_path = std::string("/v1/sealwick/oauth-authorization-sessions/") + test::kSessionA;
  auto pending = OAuthAuthorizationSession{test::kSessionA, "pending", kUrl, std::nullopt};
  auto sign_in = [&] {
    sign_in_agent_account(t.ctx, client, test::kConnectionA, "crm", {agent_sign_in_item("crm", kUrl)}, pending);
  };

  sealwick.session(test::kSessionA).reply(session_answer(test::kSessionA, "failed"));
  sealwick.connection("DELETE", test::kConnectionA).reply(Answer::empty(204));
  EXPECT_EQ(error_text(sign_in), "Agent account sign-in failed; try again.");
  EXPECT_NE(t.terminal.err.str().find("Sign-in did not complete"), std::string::npos);

  // A removal that fails is said, with the command that does it by hand.
  sealwick.session(test::kSessionA).reply(session_answer(test::kSessionA, "expired"));
  sealwick.connection("DELETE", test::kConnectionA).reply(Answer::json(500, R"({"detail":"locked"})"));
  EXPECT_EQ(error_text(sign_in),
            "OAuth authorization failed and vyr could not remove the new connection 'crm'. Delete it with `vyr "
            "connections delete crm`. Cleanup error: locked (HTTP 500): Agent account sign-in expired; run the command "
            "again.");

  // Ctrl-C: the connection goes, and the run is cancelled.
  sealwick.connection("DELETE", test::kConnectionA).reply(Answer::empty(404));
  t.interrupt.set();
  try {
    sign_in();
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_TRUE(is_cancelled(e));
  }
  // ... unless the connection could not be removed: then that is the error, not a cancellation.
  sealwick.connection("DELETE", test::kConnectionA).reply(Answer::json(500, R"({"detail":"locked"})"));
  try {
    sign_in();
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_FALSE(is_cancelled(e));
    EXPECT_EQ(e.chain_text(),
              "OAuth authorization failed and vyr could not remove the new connection 'crm'. Delete it with `vyr "
              "connections delete crm`. Cleanup error: locked (HTTP 500)");
  }
  EXPECT_EQ(server.requests_to("GET", session_path).size(), 2u);
}

}  // namespace
}  // namespace vyr::quillmere
