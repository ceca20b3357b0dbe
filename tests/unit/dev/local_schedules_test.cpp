/*
 * Tests the provisioning of project schedules as crons on the local dev server, against a fake
 * HTTP server. The fixture stages a handoff secret in the build directory's .env, points the state
 * at the fake server and makes an attempt due at t0. Each test sets state.schedules, registers
 * replies and calls provision. It then checks the requests made, state.next_attempt and what was
 * written to the terminal's error stream. server_up answers /ok and /info, where /info's
 * flags.crons tells whether crons are supported.
 */
#include "dev/local_schedules.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"

using namespace std::chrono_literals;

namespace vyr::dev {
namespace {

// Builds one item of a cron search result. The vyr_managed, vyr_schedule and vyr_managed_by
// metadata mark which crons provisioning treats as its own.
Json cron(const std::string& id, Json metadata) { return Json{{"cron_id", id}, {"metadata", std::move(metadata)}}; }

class LocalSchedulesTest : public ::testing::Test {
 protected:
  LocalSchedulesTest() : http(Environment{}, term.terminal) {
    // The value is written with spaces around it, and the header sent is "s3cret", so the staged
    // value is trimmed.
    build.write(".env", "VYR_HANDOFF_SECRET= s3cret \n");
    state.local_url = server.base_url() + "/";
    state.dev_build_dir = build.path();
    // Provisioning is due from t0 onward; a call with an earlier time sends no request.
    state.next_attempt = t0;
  }
  void provision(LocalSchedules::TimePoint now) {
    provision_local_schedules(state, now, http, term.terminal, {1000ms, 5000ms});
  }
  void server_up(bool crons = true) {
    server.on("GET", "/ok").reply(Answer::json(200, "{\"ok\":true}"));
    server.on("GET", "/info").reply(Answer::json_of(200, Json{{"flags", {{"crons", crons}}}}));
  }
  using Answer = test::Answer;
  test::FakeServer server;
  test::TempDir build;
  TestTerminal term;
  StandardHttpClientFactory http;
  LocalSchedules::TimePoint t0{std::chrono::seconds(100)};
  LocalSchedules state;
};

TEST_F(LocalSchedulesTest, ReplacesManagedCronsPageByPageAndCreatesEachSchedule) {
  state.schedules = Json{{"daily", {{"graph", "agent"}, {"schedule", "0 9 * * *"}, {"input", {{"x", 1}}}}},
                         {"weekly", {{"graph", "agent"}, {"schedule", "0 9 * * 1"}, {"thread_id", "t-1"}}}};
  server_up();
  Json page1 = Json::array();
  page1.push_back(cron("deploy-made", {{"vyr_managed", true}, {"vyr_managed_by", "deploy"}}));
  page1.push_back(cron("old-dev", {{"vyr_managed", true}, {"vyr_schedule", "daily"}}));
  page1.push_back(cron("someone-else", {{"vyr_managed", true}, {"vyr_managed_by", "person"}}));
  while (page1.size() < 100) page1.push_back(cron("user-" + std::to_string(page1.size()), Json::object()));
  Json page2 = Json::array({cron("late", {{"vyr_managed", true}, {"vyr_schedule", "weekly"}})});
  server.on("POST", "/runs/crons/search").reply(Answer::json_of(200, page1)).reply(Answer::json_of(200, page2));
  // Only these three DELETE routes are answered: both dev-managed crons and the one managed by
  // deploy.
  for (auto id : {"deploy-made", "old-dev", "late"}) server.on("DELETE", std::string("/runs/crons/") + id).reply(Answer::empty(200));
  server.on("POST", "/runs/crons").reply(Answer::json(200, "{}"));
  server.on("POST", "/threads/t-1/runs/crons").reply(Answer::json(200, "{}"));

  provision(t0 - 1s);  // not due yet: nothing is asked
  EXPECT_TRUE(server.requests().empty());
  provision(t0);

  auto searches = server.requests_to("POST", "/runs/crons/search");
  ASSERT_EQ(searches.size(), 2u);
  EXPECT_EQ(searches[0].json(), (Json{{"limit", 100}, {"offset", 0}, {"sort_by", "created_at"}, {"sort_order", "asc"}}));
  EXPECT_EQ(searches[1].json()["offset"], 100);
  EXPECT_EQ(searches[0].header("x-vyr-handoff-secret"), "s3cret");
  EXPECT_EQ(searches[0].header("x-vyr-user-id"), "vyr:local-dev");
  auto created = server.requests_to("POST", "/runs/crons");
  ASSERT_EQ(created.size(), 1u);
  // The schedule's graph becomes the cron's assistant_id, and thread_id goes into the URL path
  // instead of the body.
  EXPECT_EQ(created[0].json()["assistant_id"], "agent");
  EXPECT_EQ(created[0].json()["schedule"], "0 9 * * *");
  EXPECT_FALSE(created[0].json().contains("graph"));
  EXPECT_FALSE(server.requests_to("POST", "/threads/t-1/runs/crons")[0].json().contains("thread_id"));
  // Success clears next_attempt, so no retry is pending.
  EXPECT_EQ(state.next_attempt, std::nullopt);
  EXPECT_NE(term.err.str().find("Reconciled 2 schedule(s) on the local dev server"), std::string::npos)
      << term.err.str();
}

TEST_F(LocalSchedulesTest, IdsFromTheServerOrAScheduleStayOnePathSegment) {
  state.schedules = Json{{"weekly", {{"graph", "agent"}, {"schedule", "0 9 * * 1"}, {"thread_id", "../t?x"}}}};
  server_up();
  server.on("POST", "/runs/crons/search")
      .reply(Answer::json_of(200, Json::array({cron("../../runs/crons/x?y", {{"vyr_managed", true}, {"vyr_schedule", "weekly"}})})));
  // Ids from search results and from a schedule's thread_id are percent-encoded as single path
  // segments, so "/", ".." and "?" cannot change the route.
  server.on("DELETE", "/runs/crons/..%2F..%2Fruns%2Fcrons%2Fx%3Fy").reply(Answer::empty(200));
  server.on("POST", "/threads/..%2Ft%3Fx/runs/crons").reply(Answer::json(200, "{}"));

  provision(t0);

  EXPECT_EQ(server.requests_to("DELETE", "/runs/crons/..%2F..%2Fruns%2Fcrons%2Fx%3Fy").size(), 1u);
  EXPECT_EQ(server.requests_to("POST", "/threads/..%2Ft%3Fx/runs/crons").size(), 1u);
  EXPECT_EQ(state.next_attempt, std::nullopt) << term.err.str();
}

TEST_F(LocalSchedulesTest, CtrlCCutsARequestThatHangsAndSaysNothing) {
  state.schedules = Json{{"daily", {{"graph", "agent"}, {"schedule", "0 9 * * *"}}}};
  server_up();
  server.on("POST", "/runs/crons/search").reply(Answer::dripping("[]", 60s));
  std::atomic<bool> pressed{false};
  // After 200ms this thread sets pressed, which the cancel callback reads. The search reply drips
  // over 60s, so returning within 4s with nothing printed shows the hung request was cut silently.
  std::jthread ctrl_c([&] {
    std::this_thread::sleep_for(200ms);
    pressed = true;
  });
  const auto started = std::chrono::steady_clock::now();
  provision_local_schedules(state, t0, http, term.terminal, {1000ms, 5000ms}, [&] { return pressed.load(); });
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
  EXPECT_EQ(term.err.str(), "");
}

TEST_F(LocalSchedulesTest, ServerNotAnsweringYetKeepsTheAttemptDue) {
  // Nothing listens on this port: the attempt stays due at t0 and no warning is printed, so a
  // later call tries again.
  state.local_url = "http://127.0.0.1:" + std::to_string(test::closed_local_port());
  provision(t0);
  EXPECT_EQ(state.next_attempt, t0);
  EXPECT_EQ(term.err.str(), "");
}

TEST_F(LocalSchedulesTest, NoCronSupportWarnsOnceAndGivesUp) {
  state.schedules = Json{{"daily", {{"schedule", "0 9 * * *"}}}};
  server_up(false);
  provision(t0);
  // With flags.crons false, provisioning marks crons as unsupported and clears next_attempt, so it
  // is not tried again.
  EXPECT_TRUE(state.crons_unsupported);
  EXPECT_EQ(state.next_attempt, std::nullopt);
  EXPECT_NE(term.err.str().find("Schedules are not active locally: this dev server has no cron support"),
            std::string::npos);
}

TEST_F(LocalSchedulesTest, FailuresAreOneWarningWithTheirChain) {
  state.schedules = Json{{"daily", {{"schedule", "0 9 * * *"}}}};
  // Without VYR_HANDOFF_SECRET in the staged .env, the failure is one warning naming the missing
  // key, followed by a line saying schedules wait for the next change.
  build.write(".env", "OTHER=1\n");
  server_up();
  provision(t0);
  EXPECT_NE(term.err.str().find("Could not provision schedules on the local dev server: VYR_HANDOFF_SECRET is not "
                                "staged in .vyr/dev/.env\n│  Schedules will not run locally until the next change"),
            std::string::npos)
      << term.err.str();

  build.write(".env", "VYR_HANDOFF_SECRET=x\n");
  // Each step sets next_attempt back to t0 so the following provision call is due.
  state.next_attempt = t0;
  server_up();
  // A search answer that is an object rather than an array is reported as a shape error.
  server.on("POST", "/runs/crons/search").reply(Answer::json(200, R"({"items":[]})"));
  provision(t0);
  EXPECT_NE(term.err.str().find("failed to search existing managed crons: unexpected cron search response shape"),
            std::string::npos)
      << term.err.str();

  state.next_attempt = t0;
  server_up();
  server.on("POST", "/runs/crons/search").reply(Answer::json(200, "[]"));
  // A 422 on create puts the server's detail text, along with the schedule name, into the warning.
  server.on("POST", "/runs/crons").reply(Answer::json(422, R"({"detail":"bad cron"})"));
  provision(t0);
  EXPECT_NE(term.err.str().find("failed to create cron for schedule 'daily': bad cron"), std::string::npos)
      << term.err.str();
}

// With no schedules set, the one dev-managed cron found is deleted and reported as removed.
TEST_F(LocalSchedulesTest, RemovingTheLastScheduleRemovesItsCron) {
  server_up();
  server.on("POST", "/runs/crons/search")
      .reply(Answer::json_of(200, Json::array({cron("c1", {{"vyr_managed", true}, {"vyr_schedule", "daily"}})})));
  server.on("DELETE", "/runs/crons/c1").reply(Answer::empty(200));
  provision(t0);
  EXPECT_NE(term.err.str().find("Removed 1 schedule(s) on the local dev server"), std::string::npos) << term.err.str();
}

}  // namespace
}  // namespace vyr::dev
