#include "cli/logs_command.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "quillmere/platform_urls.hpp"
#include "support/error_text.hpp"
#include "util/utc_time.hpp"
#include "support/fake_deployments.hpp"
#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_context.hpp"

namespace vyr::cli {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::FakeServer;
namespace fake = test::deployments;

constexpr std::int64_t kT0 = 1700000000000;  // 2023-11-14T22:13:20.000Z

Json entry(const std::string& id, std::int64_t ts, const std::string& message) {
  return fake::log_entry(id, Json(ts), "INFO", message);
}

std::string line(std::int64_t ts, const std::string& message, const std::string& level = "INFO") {
  return format_epoch_millis(ts) + "  " + level + std::string(8 - level.size(), ' ') + "  " + message + "\n";
}

struct LogsCommandTest : ::testing::Test {
  FakeServer server;
  test::TempDir dir;
  test::TestContext t{Environment()
                          .with("QUILLMERE_API_KEY", "key-1")
                          .with("VYR_STATE_DIR", (dir / "state").string())
                          .with("HOME", dir.path().string())};

  args::LogsArgs args(bool follow) {
    args::LogsArgs a;
    a.path = dir.path();
    a.name = "My Agent";
    a.host_url = server.base_url();
    a.follow = follow;
    a.no_follow = !follow;
    return a;
  }

  void deployment_exists() {
    server.on("GET", fake::kListPath)
        .reply(fake::list({fake::deployment("d-9", "my-agent-2"), fake::deployment("d-1", "my-agent")}));
  }

  std::vector<Json> bodies() {
    std::vector<Json> out;
    for (const auto& r : server.requests_to("POST", fake::logs_path("d-1"))) out.push_back(r.json());
    return out;
  }
};

TEST_F(LogsCommandTest, PrintsTheFirstPageOldestFirstAndStops) {
  deployment_exists();
  server.on("POST", fake::logs_path("d-1"))
      .reply(fake::log_page({entry("b", kT0 + 1000, "second"), fake::log_entry(std::nullopt, std::nullopt,
                                                                              std::nullopt, "first")}));
  args::LogsArgs a = args(false);
  a.lines = 20;
  a.level = args::LogLevel::Error;
  EXPECT_EQ(run_logs(a, t.ctx), Outcome::success());

  EXPECT_EQ(t.terminal.out.str(), "-  INFO      first\n" + line(kT0 + 1000, "second"));
  EXPECT_EQ(t.terminal.err.str(), "");
  auto list = server.requests_to("GET", fake::kListPath);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].query, "name_contains=my-agent");
  EXPECT_EQ(list[0].header("X-Api-Key"), "key-1");
  EXPECT_EQ(bodies(), (std::vector<Json>{Json::parse(R"({"order":"desc","limit":20,"level":"ERROR"})")}));
  EXPECT_TRUE(t.clock.sleeps().empty());
}

TEST_F(LogsCommandTest, AnEmptyPageSaysSo) {
  deployment_exists();
  server.on("POST", fake::logs_path("d-1")).reply(fake::log_page({}));
  EXPECT_EQ(run_logs(args(false), t.ctx), Outcome::success());
  EXPECT_EQ(t.terminal.out.str(), "");
  EXPECT_EQ(t.terminal.err.str(), "No logs found for 'my-agent'.\n");
}

TEST_F(LogsCommandTest, FollowingPrintsEachNewLineOnce) {
  deployment_exists();
  server.on("POST", fake::logs_path("d-1"))
      // The first page (newest first): two lines with one time stamp.
      .reply(fake::log_page({entry("b", kT0, "two"), entry("a", kT0, "one")}))
      // The same time stamp again, with a third line of it.
      .reply(fake::log_page({entry("a", kT0, "one"), entry("b", kT0, "two"), entry("c", kT0, "three")}))
      .reply(Answer::json(502, R"({"detail":"gateway"})"))
      // A later line; the lines at the old time stamp come along again.
      .reply(fake::log_page({entry("b", kT0, "two"), entry("c", kT0, "three"), entry("d", kT0 + 5, "four")}))
      .reply(fake::log_page({entry("d", kT0 + 5, "four")}));
  int polls = 0;
  t.clock.on_sleep = [&] {
    if (++polls == 5) t.interrupt.set();
  };

  EXPECT_EQ(run_logs(args(true), t.ctx), Outcome::success());
  EXPECT_EQ(t.terminal.out.str(), line(kT0, "one") + line(kT0, "two") + line(kT0, "three") + line(kT0 + 5, "four"));
  EXPECT_EQ(t.terminal.err.str(),
            "Tailing logs for 'my-agent' — press Ctrl-C to stop.\n"
            "warning: could not read logs (gateway (HTTP 502)); retrying\n");
  const std::string t0 = format_epoch_millis(kT0);
  const std::string t5 = format_epoch_millis(kT0 + 5);
  auto sent = bodies();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[1], Json::parse(R"({"order":"asc","limit":500,"start_time":")" + t0 + R"("})"));
  EXPECT_EQ(sent[3]["start_time"], t0);
  EXPECT_EQ(sent[4]["start_time"], t5);
  EXPECT_EQ(t.clock.sleeps(), (std::vector<std::chrono::milliseconds>(5, 3s)));
}

TEST_F(LogsCommandTest, AFullPageWithNewLinesIsFollowedAtOnce) {
  deployment_exists();
  std::vector<Json> full, full_again;
  for (int i = 0; i < 500; ++i) full.push_back(entry("f" + std::to_string(i), kT0 + i, "m"));
  full_again = full;
  auto& logs = server.on("POST", fake::logs_path("d-1"));
  // An empty first page: the first poll has no start time.
  logs.reply(fake::log_page({}));
  logs.reply(fake::log_page(full));
  // A full page of lines already printed is no reason to hurry.
  logs.reply(fake::log_page(full_again));
  int polls = 0;
  t.clock.on_sleep = [&] {
    if (++polls == 2) t.interrupt.set();
  };

  EXPECT_EQ(run_logs(args(true), t.ctx), Outcome::success());
  EXPECT_EQ(t.terminal.err.str(),
            "No logs yet for 'my-agent'. Waiting for new output — press Ctrl-C to stop.\n");
  auto sent = bodies();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1], Json::parse(R"({"order":"asc","limit":500})"));
  // A wait before the first poll, none after the full page, then the wait that Ctrl-C ends.
  EXPECT_EQ(t.clock.sleeps().size(), 2u);
  const std::string out = t.terminal.out.str();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 500);
}

TEST_F(LogsCommandTest, AServerIgnoringTheStartTimeNeitherRepeatsLinesNorSpins) {
  deployment_exists();
  // Whatever it is asked, the server answers with the newest 500 lines, oldest first.
  auto window = [](int newest) {
    std::vector<Json> page;
    for (int i = newest - 499; i <= newest; ++i) page.push_back(entry("e" + std::to_string(i), kT0 + i, "m"));
    return page;
  };
  auto first = window(1000);
  std::reverse(first.begin(), first.end());
  auto& logs = server.on("POST", fake::logs_path("d-1"));
  logs.reply(fake::log_page(first));
  logs.reply(fake::log_page(window(1001)));
  logs.reply(fake::log_page(window(1001)));
  logs.reply(fake::log_page(window(1002)));
  logs.reply(fake::log_page(window(1002)));
  int polls = 0;
  t.clock.on_sleep = [&] {
    if (++polls == 3) t.interrupt.set();
  };

  EXPECT_EQ(run_logs(args(true), t.ctx), Outcome::success());
  const std::string out = t.terminal.out.str();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 502);
  EXPECT_TRUE(out.ends_with(line(kT0 + 1001, "m") + line(kT0 + 1002, "m")));
  // Each new line hurries one poll; a page of lines already seen waits again.
  EXPECT_EQ(bodies().size(), 5u);
  EXPECT_EQ(t.clock.sleeps().size(), 3u);
}

TEST_F(LogsCommandTest, FiveFailedPollsInARowEndTheCommand) {
  deployment_exists();
  auto& logs = server.on("POST", fake::logs_path("d-1"));
  logs.reply(fake::log_page({entry("a", kT0, "one")}));
  for (int i = 0; i < 4; ++i) logs.reply(Answer::json(500, R"({"detail":"down"})"));
  logs.reply(fake::log_page({}));
  for (int i = 0; i < 5; ++i) logs.reply(Answer::json(500, R"({"detail":"down"})"));

  EXPECT_EQ(test::error_text([&] { run_logs(args(true), t.ctx); }),
            "lost connection while tailing logs for 'my-agent': down (HTTP 500)");
  const std::string err = t.terminal.err.str();
  std::size_t warnings = 0;
  for (auto at = err.find("warning: "); at != std::string::npos; at = err.find("warning: ", at + 1)) ++warnings;
  // Four, a success that resets the count, then four more before the fifth ends it.
  EXPECT_EQ(warnings, 8u);
}

TEST_F(LogsCommandTest, Refusals) {
  struct Case {
    std::string name;
    std::function<void(FakeServer&)> script;
    std::function<void(args::LogsArgs&, Environment&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"unknown name",
       [](FakeServer& s) { s.on("GET", fake::kListPath).reply(fake::list({fake::deployment("d-9", "my-agent-2")})); },
       nullptr,
       "No deployment named 'my-agent' exists in this workspace.\nDeploy it with `vyr deploy` first, or pass `-n "
       "<name>` / `--workspace-id <id>` if it lives under a different name or workspace ({web})."},
      {"rejected key",
       [](FakeServer& s) { s.on("GET", fake::kListPath).reply(Answer::json(401, R"({"detail":"bad key"})")); },
       nullptr, "failed to reach Quillmere: bad key (HTTP 401)"},
      {"first page fails",
       [](FakeServer& s) {
         s.on("GET", fake::kListPath).reply(fake::list({fake::deployment("d-1", "my-agent")}));
         s.on("POST", fake::logs_path("d-1")).reply(Answer::json(200, R"({"next_offset":null})"));
       },
       nullptr, "failed to read logs for 'my-agent': failed to decode the deployment logs response: missing field `logs`"},
      {"legacy workspace variable", nullptr,
       [](args::LogsArgs&, Environment& env) { env = env.with("QUILLMERE_TENANT_ID", "t-1"); },
       "QUILLMERE_TENANT_ID is no longer supported; set QUILLMERE_WORKSPACE_ID or pass --workspace-id instead"},
      {"bad name", nullptr, [](args::LogsArgs& a, Environment&) { a.name = "!!"; },
       "name must contain at least one ASCII letter or digit"},
  };
  for (const auto& c : cases) {
    FakeServer s;
    if (c.script) c.script(s);
    test::TestContext ctx{Environment().with("QUILLMERE_API_KEY", "key-1").with("HOME", dir.path().string())};
    args::LogsArgs a = args(false);
    a.host_url = s.base_url();
    if (c.change) c.change(a, ctx.env);
    std::string expected = c.error;
    if (auto at = expected.find("{web}"); at != std::string::npos) {
      expected.replace(at, 5, quillmere::web_app_url(s.base_url()));
    }
    EXPECT_EQ(test::error_text([&] { run_logs(a, ctx.ctx); }), expected) << c.name;
    EXPECT_EQ(ctx.terminal.out.str(), "") << c.name;
  }
}

}  // namespace
}  // namespace vyr::cli
