// The revision wait against a fake deployment host, on a fake clock.
#include "deploy/revision_wait.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/error_text.hpp"
#include "support/fake_server.hpp"
#include "support/test_context.hpp"

namespace vyr::deploy {
namespace {

using namespace std::chrono_literals;
using test::Answer;

// Path of the single revision every wait here polls; the replies queued on it are handed out one
// per poll, in order.
constexpr const char* kRevision = "/v2/deployments/dep-1/revisions/rev-1";

// A 200 reply for rev-1 carrying the given status, used for each successful poll.
Answer status(std::string_view value) { return Answer::json_of(200, {{"id", "rev-1"}, {"status", value}}); }

// Holds the fake host, a client pointed at it and the wait's inputs; tests change timeout or
// dashboard before calling run.
struct WaitFixture {
  explicit WaitFixture(Terminal::Flags flags = {}) : t(Environment(), flags) {}
  test::TestContext t;
  test::FakeServer server;
  quillmere::PlatformClient client =
      quillmere::new_platform_client(t.http, server.base_url(), server.base_url(), "key", std::nullopt);
  // Link printed with the failure notes; tests reset it to check that no note is printed without
  // it.
  std::optional<std::string> dashboard = std::string("https://app.test/o/t/host/deployments/dep-1");
  std::chrono::seconds timeout{1800};

  void run() {
    // Deployment dep-1 and revision rev-1, shown as 'shop' in every message.
    wait_for_revision({t.terminal.terminal, t.clock, t.interrupt, client, dashboard, {.timeout = timeout}}, "dep-1",
                      "rev-1", "shop");
  }
  std::string err() const { return t.terminal.err.str(); }
};

TEST(RevisionWait, ShownStatusAndFinalStates) {
  // A status of 1 to 64 characters such as BUILDING is shown as read; an empty or 65-character
  // one, lower case, a slash or an escape sequence becomes UNKNOWN.
  EXPECT_EQ(shown_revision_status("BUILDING"), "BUILDING");
  EXPECT_EQ(shown_revision_status(std::string(64, 'A')), std::string(64, 'A'));
  for (std::string odd : {std::string(), std::string(65, 'A'), std::string("building"), std::string("A/B"),
                          std::string("\x1b[2J")}) {
    EXPECT_EQ(shown_revision_status(odd), "UNKNOWN") << odd;
  }
  EXPECT_TRUE(is_final_revision_status("SKIPPED"));
  // The final check is case-sensitive: lower-case deployed is not final.
  EXPECT_FALSE(is_final_revision_status("deployed"));
}

TEST(RevisionWait, LatestRevisionIsTheFirstListed) {
  WaitFixture f;
  f.server.on("GET", "/v2/deployments/dep-1/revisions")
      .reply(Answer::json(200, R"({"resources":[{"id":"rev-2"},{"id":"rev-1"}]})"))
      .reply(Answer::json(200, R"({"resources":[]})"))
      .reply(Answer::json(500, R"({"detail":"boom"})"));
  // The list is asked for a single entry (limit=1), and the first id listed is taken as the
  // latest.
  EXPECT_EQ(latest_revision_id(f.client, "dep-1"), "rev-2");
  EXPECT_EQ(f.server.requests()[0].query, "limit=1");
  // An empty list gives no revision rather than an error; an HTTP failure is raised with its own
  // prefix.
  EXPECT_EQ(latest_revision_id(f.client, "dep-1"), std::nullopt);
  EXPECT_TRUE(test::error_text([&] { latest_revision_id(f.client, "dep-1"); }).starts_with("failed to list revisions: "));
}

TEST(RevisionWait, PollsUntilDeployedShowingEachNewStatusOnce) {
  WaitFixture f;
  f.server.on("GET", kRevision).reply(status("QUEUED")).reply(status("QUEUED")).reply(status("building")).reply(status("DEPLOYED"));
  f.run();
  // Four polls with the 3-second default interval between them make three sleeps; none follows the
  // final DEPLOYED.
  EXPECT_EQ(f.t.clock.sleeps(), (std::vector<std::chrono::milliseconds>{3s, 3s, 3s}));
  // Without a terminal each change is a plain line; an odd status is shown as UNKNOWN.
  auto err = f.err();
  EXPECT_NE(err.find("Deployment status: QUEUED\nDeployment status: UNKNOWN\nDeployment status: DEPLOYED\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Deployment live"), std::string::npos);
}

TEST(RevisionWait, FinalStatesFailWithTheDeploymentCategoryAndTheDashboardNote) {
  struct Case {
    std::string status;
    std::string spinner;
    std::string note;
    std::string error;
  };
  for (const auto& c : std::vector<Case>{
           {"BUILD_FAILED", "Deployment failed (BUILD_FAILED)", "Inspect the failure",
            "deployment of 'shop' failed with status BUILD_FAILED"},
           {"INTERRUPTED", "Deployment interrupted from another interface", "Inspect the deployment",
            "deployment of 'shop' was interrupted (status INTERRUPTED)"},
       }) {
    SCOPED_TRACE(c.status);
    WaitFixture f;
    f.server.on("GET", kRevision).reply(status(c.status));
    Error error = test::caught_error([&] { f.run(); });
    // Each final status fails with the deployment name and the raw status, and classifies as a
    // deployment error.
    EXPECT_EQ(error.chain_text(), c.error);
    EXPECT_EQ(classify_error_chain(error), ErrorCategory::Deployment);
    auto err = f.err();
    EXPECT_NE(err.find(c.spinner), std::string::npos) << err;
    EXPECT_NE(err.find(c.note), std::string::npos) << err;
    // The note and the dashboard link are written to stderr beside the spinner's final text.
    EXPECT_NE(err.find(*f.dashboard), std::string::npos) << err;
  }
}

TEST(RevisionWait, DeadlineEndsTheWait) {
  {
    // A zero deadline sends no poll at all.
    WaitFixture f;
    f.timeout = 0s;
    f.dashboard.reset();
    // With no time left the wait fails before any request, so it has no status to quote; without a
    // dashboard no note is printed.
    EXPECT_EQ(test::error_text([&] { f.run(); }), "timed out waiting for 'shop' to deploy (no status reported)");
    EXPECT_TRUE(f.server.requests().empty());
    EXPECT_EQ(f.err().find("Inspect the deployment"), std::string::npos);
  }
  {
    // The error quotes the status as read, the spinner its shown form.
    WaitFixture f;
    f.timeout = 5s;
    // Two replies are queued: one poll at the start and one after the first 3-second pause fit
    // within the 5 seconds.
    f.server.on("GET", kRevision).reply(status("building/2")).reply(status("building/2"));
    EXPECT_EQ(test::error_text([&] { f.run(); }), "deployment of 'shop' did not reach DEPLOYED (last status: building/2)");
    EXPECT_NE(f.err().find("Deployment did not reach DEPLOYED (UNKNOWN)"), std::string::npos) << f.err();
  }
}

TEST(RevisionWait, FourFailedPollsAreRetriedTheFifthEndsTheWait) {
  {
    WaitFixture f;
    auto& route = f.server.on("GET", kRevision);
    // Four 502 replies in a row each get a warning and a retry before DEPLOYED arrives.
    for (int i = 0; i < 4; ++i) route.reply(Answer::json(502, R"({"detail":"bad gateway"})"));
    route.reply(status("DEPLOYED"));
    f.run();
    auto err = f.err();
    EXPECT_NE(err.find("warning: could not check deployment status (bad gateway (HTTP 502)); retrying\n"),
              std::string::npos)
        << err;
    // The status read after failures is shown again.
    EXPECT_NE(err.find("Deployment status: DEPLOYED"), std::string::npos);
  }
  {
    WaitFixture f;
    auto& route = f.server.on("GET", kRevision);
    route.reply(status("QUEUED"));
    // A status is read first, then five failures follow in a row; the fifth consecutive failure
    // ends the wait with a lost-connection error.
    for (int i = 0; i < 5; ++i) route.reply(Answer::json(502, R"({"detail":"bad gateway"})"));
    auto text = test::error_text([&] { f.run(); });
    EXPECT_TRUE(text.starts_with("lost connection while polling deployment status: ")) << text;
    EXPECT_NE(f.err().find("Lost connection while polling status"), std::string::npos);
  }
}

TEST(RevisionWait, CtrlCDuringTheWaitCancels) {
  WaitFixture f;
  f.server.on("GET", kRevision).reply(status("BUILDING"));
  // The fake clock's sleep hook raises Ctrl-C during the first pause after BUILDING, so the wait
  // stops between polls.
  f.t.clock.on_sleep = [&] { f.t.interrupt.set(); };
  Error error = test::caught_error([&] { f.run(); });
  EXPECT_TRUE(is_cancelled(error));
  EXPECT_NE(f.err().find("Stopped waiting for the deployment"), std::string::npos);
}

TEST(RevisionWait, APollInFlightIsCutByCtrlCAndByTheDeadline) {
  using Steady = std::chrono::steady_clock;
  {
    // The poll would answer after a minute; Ctrl-C ends the wait at once.
    WaitFixture f;
    f.server.on("GET", kRevision).reply(Answer::dripping(R"({"status":"DEPLOYED"})", 60s));
    // Ctrl-C arrives from another thread 200 ms in, while the single poll is still receiving its
    // slow reply.
    std::jthread ctrl_c([&] {
      std::this_thread::sleep_for(200ms);
      f.t.interrupt.set();
    });
    const auto started = Steady::now();
    Error error = test::caught_error([&] { f.run(); });
    // Well under the reply's 60 seconds, which shows the request itself was cut.
    EXPECT_LT(Steady::now() - started, 5s);
    EXPECT_TRUE(is_cancelled(error)) << error.chain_text();
    // A cancelled poll is not reported as a failed one.
    EXPECT_EQ(f.err().find("warning:"), std::string::npos) << f.err();
  }
  {
    // One poll and a pause of 3.7 seconds leave 300 ms of the 4-second deadline: the second
    // poll gets no more than that, and being cut by the deadline ends the wait as the deadline
    // does, not as a failed poll.
    WaitFixture f;
    f.server.on("GET", kRevision).reply(status("BUILDING")).reply(Answer::dripping(R"({"status":"DEPLOYED"})", 60s));
    const auto started = Steady::now();
    auto text = test::error_text([&] {
      wait_for_revision({f.t.terminal.terminal, f.t.clock, f.t.interrupt, f.client, std::nullopt,
                         {.timeout = 4s, .poll_interval = 3700ms}},
                        "dep-1", "rev-1", "shop");
    });
    EXPECT_LT(Steady::now() - started, 5s);
    EXPECT_EQ(text, "deployment of 'shop' did not reach DEPLOYED (last status: BUILDING)");
    EXPECT_EQ(f.err().find("warning:"), std::string::npos) << f.err();
    // Only one pause happens; cutting the second poll ends the wait without another sleep.
    EXPECT_EQ(f.t.clock.sleeps(), (std::vector<std::chrono::milliseconds>{3700ms}));
  }
}

TEST(RevisionWait, OnATerminalTheSpinnerCarriesTheStatus) {
  // With stderr marked as a terminal, neither the retry warning nor a status line is printed as
  // text.
  WaitFixture f({.stderr_tty = true});
  f.server.on("GET", kRevision).reply(Answer::json(502, "{}")).reply(status("DEPLOYED"));
  f.run();
  EXPECT_EQ(f.err().find("warning:"), std::string::npos);
  EXPECT_EQ(f.err().find("Deployment status:"), std::string::npos);
}

}  // namespace
}  // namespace vyr::deploy
