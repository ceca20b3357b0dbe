// `vyr logs` as a user meets it: piped into a file or `head`, and following in a terminal until
// Ctrl-C, against the fake deployment host. Following runs on vyr_fast_clock (vyr with its
// 3-second polls passing 50 times faster).
#include <gtest/gtest.h>

#include <algorithm>

#include "child.hpp"
#include "support/eventually.hpp"
#include "support/fake_deployments.hpp"
#include "support/fake_server.hpp"
#include "support/pty_driver.hpp"
#include "support/run_vyr.hpp"
#include "support/temp_dir.hpp"

namespace vyr::test {
namespace {

namespace fake = test::deployments;

constexpr std::int64_t kT0 = 1700000000000;  // 2023-11-14T22:13:20.000Z

Json entry(const std::string& id, std::int64_t ts, const std::string& message) {
  return fake::log_entry(id, Json(ts), "INFO", message);
}

struct LogsE2e : ::testing::Test {
  FakeServer server;
  TempDir dir;

  std::map<std::string, std::optional<std::string>> env() const {
    return {{"QUILLMERE_API_KEY", "key-1"},
            {"VYR_STATE_DIR", (dir / "state").string()},
            {"HOME", dir.path().string()}};
  }

  std::vector<std::string> args(std::vector<std::string> more = {}) const {
    std::vector<std::string> a = {"logs", "-n", "my-agent", "--host-url", server.base_url()};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }

  VyrResult run(std::vector<std::string> a) const {
    VyrRun r;
    r.args = std::move(a);
    r.cwd = dir.path();
    r.env = env();
    return run_vyr(r);
  }

  void deployment_exists() {
    server.on("GET", fake::kListPath).reply(fake::list({fake::deployment("d-1", "my-agent")}));
  }

  // `{program} {args} | head -n {lines}` in bash; the exit status is the program's.
  ChildResult piped_into_head(const std::string& program, const std::vector<std::string>& a, int lines) const {
    ChildCommand command;
    command.program = "/bin/bash";
    command.args = {"-c", "\"$@\" | head -n " + std::to_string(lines) + "; exit ${PIPESTATUS[0]}", "bash", program};
    command.args.insert(command.args.end(), a.begin(), a.end());
    Environment e = Environment().with("PATH", "/usr/bin:/bin").with("VYR_TELEMETRY_DISABLED", "1");
    for (const auto& [k, v] : env()) e = e.with(k, v);
    command.env = e;
    command.timeout = std::chrono::seconds(60);
    return run_captured(command);
  }
};

TEST_F(LogsE2e, IntoAFileTheLastLinesArePrintedAndTheCommandEnds) {
  deployment_exists();
  server.on("POST", fake::logs_path("d-1"))
      .reply(fake::log_page({entry("b", kT0 + 1, "second\x1b]0;title\x07"), entry("a", kT0, "first")}));
  auto r = run(args({"--lines", "2"}));
  EXPECT_EQ(r.status, 0) << r.err;
  // Written to a file, a line keeps what the platform sent.
  EXPECT_EQ(r.out,
            "2023-11-14T22:13:20.000Z  INFO      first\n"
            "2023-11-14T22:13:20.001Z  INFO      second\x1b]0;title\x07\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(server.requests_to("POST", fake::logs_path("d-1"))[0].body, R"({"order":"desc","limit":2})");
}

// A page whose one message holds a byte that is not UTF-8; written by hand, as a JSON writer
// refuses such text.
Answer page_with_ill_formed_byte(const std::string& id, std::int64_t ts) {
  return Answer::json(200, R"({"logs":[{"id":")" + id + R"(","timestamp":)" + std::to_string(ts) +
                               ",\"level\":\"INFO\",\"message\":\"caf\xe9 \xff ok\"}],\"next_offset\":null}");
}

TEST_F(LogsE2e, AByteThatIsNotUtf8CostsOnlyThatCharacter) {
  deployment_exists();
  server.on("POST", fake::logs_path("d-1")).reply(page_with_ill_formed_byte("a", kT0));
  auto r = run(args({"--no-follow"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "2023-11-14T22:13:20.000Z  INFO      caf\uFFFD \uFFFD ok\n");
  EXPECT_EQ(r.err, "");

  // Following, the line is printed once and the next one after it.
  FakeServer follow;
  follow.on("GET", fake::kListPath).reply(fake::list({fake::deployment("d-1", "my-agent")}));
  auto& logs = follow.on("POST", fake::logs_path("d-1"));
  logs.reply(fake::log_page({entry("a", kT0, "one")}));
  logs.reply(page_with_ill_formed_byte("b", kT0 + 1));
  // Lines keep coming, so that vyr writes again and sees head gone.
  for (int i = 2; i < 40; ++i) logs.reply(fake::log_page({entry("n" + std::to_string(i), kT0 + i, "more")}));
  logs.optional();
  auto followed = piped_into_head(fast_clock_binary().string(),
                                  {"logs", "-n", "my-agent", "--host-url", follow.base_url(), "--follow"}, 3);
  EXPECT_EQ(followed.exit_code, 0) << followed.err;
  EXPECT_EQ(followed.out,
            "2023-11-14T22:13:20.000Z  INFO      one\n"
            "2023-11-14T22:13:20.001Z  INFO      caf\uFFFD \uFFFD ok\n"
            "2023-11-14T22:13:20.002Z  INFO      more\n");
  EXPECT_EQ(followed.err, "Tailing logs for 'my-agent' — press Ctrl-C to stop.\n");
}

TEST_F(LogsE2e, FailuresEndWithOneErrorLine) {
  struct Case {
    Answer list;
    std::string error;
  };
  const std::vector<Case> cases = {
      {fake::list({}), "error: No deployment named 'my-agent' exists in this workspace.\n"},
      {Answer::json(401, R"({"detail":"Invalid API key"})"),
       "error: failed to reach Quillmere: Invalid API key (HTTP 401)\n"},
  };
  for (const auto& c : cases) {
    FakeServer s;
    s.on("GET", fake::kListPath).reply(c.list);
    std::vector<std::string> a = {"logs", "-n", "my-agent", "--host-url", s.base_url()};
    auto r = run(a);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(r.err.starts_with(c.error)) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// An endpoint with a user name and password names the same server as one without them: a
// self-hosted platform whose web app the hint points at. vyr's requests carry the credentials;
// an error page that echoes them, and the API key beside them, is shown without either.
TEST_F(LogsE2e, TheUserInformationOfTheEndpointChangesNothingThatIsDerived) {
  const std::string host = server.base_url().substr(std::string("http://").size());
  const std::string key = "qm_key_0123456789abcdef";
  server.on("GET", std::string("/api-host") + fake::kListPath)
      .reply(fake::list({}))
      .reply(Answer::text(500, "proxy error for GET http://u:S3cr3tPw@" + host +
                                   "\nAuthorization: Basic dTpTM2NyM3RQdw==\nX-Api-Key: " + key));
  for (int attempt = 0; attempt < 2; ++attempt) {
    VyrRun r;
    r.args = {"logs", "-n", "nosuch"};
    r.cwd = dir.path();
    r.env = env();
    r.env["QUILLMERE_ENDPOINT"] = "http://u:S3cr3tPw@" + host;
    r.env["QUILLMERE_API_KEY"] = key;
    auto result = run_vyr(r);
    EXPECT_EQ(result.status, 1);
    if (attempt == 0) {
      EXPECT_TRUE(result.err.starts_with("error: No deployment named 'nosuch' exists in this workspace."))
          << result.err;
      EXPECT_NE(result.err.find("workspace (" + server.base_url() + ")."), std::string::npos) << result.err;
    } else {
      EXPECT_NE(result.err.find("proxy error for GET http://u:[REDACTED]@" + host +
                                "\nAuthorization: Basic [REDACTED]\nX-Api-Key: [REDACTED]"),
                std::string::npos)
          << result.err;
    }
    EXPECT_EQ(result.err.find("S3cr3tPw"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("dTpTM2NyM3RQdw"), std::string::npos) << result.err;
  }
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.header("Authorization"), "Basic dTpTM2NyM3RQdw==");
  }
}

TEST_F(LogsE2e, AReaderThatLeavesEarlyEndsTheRunQuietly) {
  deployment_exists();
  // More than a pipe holds, so that vyr is still writing when head has gone.
  std::vector<Json> page;
  for (int i = 5000; i > 0; --i) page.push_back(entry("e" + std::to_string(i), kT0 + i, std::string(60, 'x')));
  server.on("POST", fake::logs_path("d-1")).reply(fake::log_page(page));
  auto r = piped_into_head(vyr_binary().string(), args({"--lines", "5000"}), 1);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "2023-11-14T22:13:20.001Z  INFO      " + std::string(60, 'x') + "\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(LogsE2e, FollowingIntoHeadEndsWhenHeadHasEnough) {
  deployment_exists();
  auto& logs = server.on("POST", fake::logs_path("d-1"));
  logs.reply(fake::log_page({entry("a", kT0, "one")}));
  // Every poll brings one new line; head leaves after the third.
  for (int i = 1; i < 40; ++i) logs.reply(fake::log_page({entry("n" + std::to_string(i), kT0 + i, "more")}));
  logs.optional();
  auto r = piped_into_head(fast_clock_binary().string(), args({"--follow"}), 3);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
  EXPECT_EQ(r.err, "Tailing logs for 'my-agent' — press Ctrl-C to stop.\n");
}

TEST_F(LogsE2e, InATerminalItFollowsUntilCtrlC) {
  deployment_exists();
  auto& logs = server.on("POST", fake::logs_path("d-1"));
  logs.reply(fake::log_page({entry("a", kT0, "one")}));
  logs.reply(fake::log_page({entry("a", kT0, "one"), entry("b", kT0 + 1, "two\x1b]0;title\x07 end")}));
  logs.optional().reply_always(fake::log_page({entry("b", kT0 + 1, "two\x1b]0;title\x07 end")}));
  PtySession s({.program = fast_clock_binary(), .args = args(), .cwd = dir.path(), .env = env(), .cols = 120});
  ASSERT_TRUE(s.wait_for_screen("two]0;title end")) << s.screen();
  s.press(PtyKey::CtrlC);
  ASSERT_EQ(s.wait_exit(), 0) << s.screen();
  const std::string screen = s.screen();
  EXPECT_NE(screen.find("Tailing logs for 'my-agent' — press Ctrl-C to stop."), std::string::npos) << screen;
  // Each line once, the control characters of the platform's text left out.
  EXPECT_EQ(s.output().find('\x07'), std::string::npos);
  EXPECT_EQ(screen.find("two"), screen.rfind("two")) << screen;
  EXPECT_EQ(screen.find("error"), std::string::npos) << screen;
}

TEST_F(LogsE2e, CtrlCCutsAPollThatHangs) {
  deployment_exists();
  auto& logs = server.on("POST", fake::logs_path("d-1"));
  logs.reply(fake::log_page({entry("a", kT0, "one")}));
  // The first poll would take a minute to answer.
  logs.reply(Answer::dripping(fake::log_page({}).body, std::chrono::seconds(60)));
  PtySession s({.program = fast_clock_binary(), .args = args(), .cwd = dir.path(), .env = env(), .cols = 120});
  ASSERT_TRUE(s.wait_for_screen("press Ctrl-C to stop")) << s.screen();
  ASSERT_TRUE(eventually([&] { return server.requests_to("POST", fake::logs_path("d-1")).size() == 2; }))
      << s.screen();
  const auto pressed = std::chrono::steady_clock::now();
  s.press(PtyKey::CtrlC);
  ASSERT_EQ(s.wait_exit(), 0) << s.screen();
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(5));
  EXPECT_EQ(s.screen().find("warning"), std::string::npos) << s.screen();
  EXPECT_EQ(s.screen().find("error"), std::string::npos) << s.screen();
}

}  // namespace
}  // namespace vyr::test
