// The usage event of a whole run of vyr, sent to a fake telemetry service on 127.0.0.1.
#include <gtest/gtest.h>


#include "support/fake_posthog.hpp"
#include "support/run_vyr.hpp"
#include "support/temp_dir.hpp"
#include "util/text.hpp"

namespace vyr::test {
namespace {

using namespace std::chrono_literals;

struct TelemetryE2e : ::testing::Test {
  FakeServer posthog;
  TempDir dir;

  void SetUp() override { std::filesystem::create_directories(dir / "work"); }

  VyrResult run(std::vector<std::string> args, std::string host, std::map<std::string, std::optional<std::string>> extra = {}) {
    VyrRun r;
    r.args = std::move(args);
    r.cwd = dir / "work";
    r.env = {{"VYR_TELEMETRY_DISABLED", std::nullopt},
             {"VYR_POSTHOG_API_KEY", "phc_test"},
             {"VYR_POSTHOG_HOST", std::move(host)},
             {"VYR_STATE_DIR", (dir / "state").string()}};
    for (auto& [k, v] : extra) r.env[k] = v;
    r.timeout = 20s;
    return run_vyr(r);
  }
};

TEST_F(TelemetryE2e, AFailedRunReportsOneEventAfterItsErrorLine) {
  posthog::accept_events(posthog);
  auto r = run({"channel", "init", "slack"}, posthog.base_url());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("error: ", 0), 0u);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;

  auto events = posthog::events(posthog);
  ASSERT_EQ(events.size(), 1u);
  const Json& p = events[0]["properties"];
  const std::string install_id(trim_ascii(read_text(dir / "state" / "install-id")));
  EXPECT_EQ(events[0]["api_key"], "phc_test");
  EXPECT_EQ(events[0]["event"], "command_completed");
  EXPECT_EQ(events[0]["distinct_id"], install_id);
  // The hidden alias is reported by its canonical name.
  EXPECT_EQ(p["command_path"], "channels init slack");
  EXPECT_EQ(p["flags_present"], Json::array());
  EXPECT_EQ(p["outcome"], "failure");
  EXPECT_EQ(p["error_code"], "unclassified");
  EXPECT_TRUE(p["error_category"].is_string());
  EXPECT_EQ(p["invoker_detection_method"], "non_interactive_terminal");
  EXPECT_EQ(p["user_id"], Json());
  EXPECT_EQ(posthog.requests()[0].header("User-Agent"), "vyr-cli/0.0.1");
}

TEST_F(TelemetryE2e, ParserExitsAndOptOutsSendNothing) {
  const std::vector<std::vector<std::string>> parser_exits = {{}, {"--help"}, {"-V"}, {"bogus"}};
  for (const auto& args : parser_exits) run(args, posthog.base_url());
  run({"channels", "init", "slack"}, posthog.base_url(), {{"DO_NOT_TRACK", "1"}});
  run({"channels", "init", "slack"}, posthog.base_url(), {{"VYR_TELEMETRY_DISABLED", "true"}});
  run({"channels", "init", "slack"}, posthog.base_url(), {{"VYR_POSTHOG_API_KEY", std::nullopt}});
  EXPECT_TRUE(posthog.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "state" / "install-id"));
}

TEST_F(TelemetryE2e, ADeadOrSlowServiceCostsAtMostItsSecond) {
  // The one-second limit itself is the sender's configured time-out (see the unit tests). Here
  // the slow service answers only after a minute, so a run that waits for it runs into the
  // run's 20-second limit, far beyond what a loaded machine adds to the second.
  posthog.on("POST", posthog::kCapturePath).reply(Answer::json(200, "{}").after(60s));
  auto baseline = run({"channels", "init", "slack"}, posthog.base_url(), {{"VYR_TELEMETRY_DISABLED", "1"}});
  for (const std::string& host : {posthog.base_url(), "http://127.0.0.1:" + std::to_string(closed_local_port())}) {
    auto start = std::chrono::steady_clock::now();
    auto r = run({"channels", "init", "slack"}, host);
    EXPECT_FALSE(r.timed_out) << host;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 12s) << host;
    EXPECT_EQ(r.status, baseline.status);
    EXPECT_EQ(r.err, baseline.err);
  }
  EXPECT_EQ(posthog.requests().size(), 1u);
}

}  // namespace
}  // namespace vyr::test
