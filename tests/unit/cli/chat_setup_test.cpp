/*
 * Tests the setup that run_chat_command does before chatting: it probes the staged API URL, starts
 * a dev server when nothing answers, waits for it to be ready, writes the server's log under the
 * project's .vyr directory, and stops the server afterwards. Each test starts from a copied
 * project fixture whose staged .env points at a closed local port, so the probe fails unless the
 * test rewrites that file or passes a URL. The fixture's dev_server factory builds a
 * ScriptedDevServer that serves the test server's base URL, records it in `dev` and counts stop()
 * calls in `stops`. Tests then check the Outcome, the stderr text, the stop count and the clock's
 * recorded sleeps.
 */
#include "cli/chat_setup.hpp"

#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

#include "support/error_text.hpp"
#include "support/fake_runhall.hpp"
#include "support/run_vyr.hpp"
#include "support/temp_dir.hpp"
#include "support/test_context.hpp"

namespace vyr::cli {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using Kind = cli_output::PromptKind;
namespace fs = std::filesystem;

// Thread id the thread helper hands out on creation; tests look for it in the "Thread:" line and
// in the resume hint.
const std::string kThread = "6f1c2b9e-0d7a-4c3e-9b1a-2f4d5e6a7b8c";

// A dev server that writes its log and answers polls from a script.
struct ScriptedDevServer : ChatDevServer {
  // Returned from prepare() as the server's address, so "Starting the dev server on" and "Dev
  // server ready at" both name the test server's base URL.
  std::string url;
  // Written to the log by start(). Failure messages quote its last lines with blank lines dropped,
  // so "boot\n\nError: port in use\n" shows as "boot\nError: port in use".
  std::string log_text = "starting\nlistening\n";
  // Polls before the server ends by itself (none: it keeps running).
  std::optional<int> exits_after;
  // When true, every poll reports an end by signal even if the interrupt flag is clear.
  bool ctrl_c = false;
  // Counts poll() calls so that exits_after can be compared against it.
  int polls = 0;
  // Points at the fixture's counter, so stop() calls can still be counted after the code under
  // test takes ownership of this object from the factory.
  int* stops;

  ScriptedDevServer(std::string u, int* stop_count) : url(std::move(u)), stops(stop_count) {}
  std::string prepare(const compile::ProjectLayout&, const Installation&) override { return url; }
  void build_command() override {}
  // Writes the whole log text in one write() call and fails the test on a short write.
  void start(int log_fd) override { EXPECT_EQ(::write(log_fd, log_text.data(), log_text.size()), (ssize_t)log_text.size()); }
  // With exits_after = 2, polls 1 and 2 return nullopt and poll 3 returns Ended{false, "exit
  // status 3"}, which is the status quoted in the startup error. A set interrupt flag is checked
  // first and wins over both.
  std::optional<Ended> poll(const InterruptFlag& flag) override {
    ++polls;
    if (flag.is_set() || ctrl_c) return Ended{true, "signal 2"};
    if (exits_after && polls > *exits_after) return Ended{false, "exit status 3"};
    return std::nullopt;
  }
  void stop() override { ++*stops; }
};

struct ChatSetup : ::testing::Test {
  test::FakeServer server;
  test::TempDir dir;
  fs::path project = dir / "project";
  // The environment selects the npm install channel and a bundled runtime from the fixtures; stdin
  // counts as a terminal so the prompter is used, while stderr does not.
  test::TestContext t{Environment({{"VYR_INSTALL_CHANNEL", "npm"},
                                   {"VYR_BUNDLED_RUNTIME_PATH", (test::fixtures_dir() / "runtime-npm").string()}}),
                      {.stdin_tty = true, .stderr_tty = false}};
  test::runhall::Thread thread{server, kThread};
  int stops = 0;
  // Set only when the factory builds a dev server. It stays nullptr when a running server is
  // reused, when a URL is given, or when setup is cancelled before a start.
  ScriptedDevServer* dev = nullptr;
  ChatSetupOptions options;

  void SetUp() override {
    // Each test gets a fresh copy of the ts-basic project, so log files and .env edits never leak
    // between tests.
    fs::copy(test::fixtures_dir() / "projects" / "ts-basic", project, fs::copy_options::recursive);
    // Nothing answers the default URL of the staged environment.
    test::write_text(project / ".vyr/dev/.env",
                     "VYR_PUBLIC_API_URL=http://127.0.0.1:" + std::to_string(test::closed_local_port()) + "\n");
    // The default factory; a test may replace it before calling run(), and only this one updates
    // `dev`.
    options.dev_server = [this](CommandContext&) {
      auto server_double = std::make_unique<ScriptedDevServer>(server.base_url(), &stops);
      dev = server_double.get();
      return server_double;
    };
  }

  // Runs the chat command on the copied project with no thread id, so a new thread is created.
  Outcome run(std::optional<std::string> assistant, std::optional<std::string> url = std::nullopt) {
    return run_chat_command(args::ChatArgs{project, std::move(url), std::move(assistant), std::nullopt}, t.ctx,
                            options);
  }
  std::string err() const { return t.terminal.err.str(); }
};

TEST_F(ChatSetup, StartsAServerForTheSessionAndStopsItAfterwards) {
  // The first readiness poll gets 503 and the second gets 200, so exactly one 250ms wait is
  // recorded below.
  server.on("GET", "/ok").reply(Answer::json(503, "{}")).reply_always(Answer::json(200, "{}"));
  thread.created().state_always(R"({"values": {}})");
  // Input ends at the first "You" prompt, so the chat loop exits as soon as setup and thread
  // creation finish.
  t.prompter.expect_end_of_input(Kind::Text, "You");
  EXPECT_EQ(run("helper"), Outcome::success());
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(test::read_text(project / ".vyr/dev-server.log"), "starting\nlistening\n");
  std::string out = err();
  // Each expected line only needs to appear somewhere in stderr; the resume hint must be followed
  // by a blank line.
  for (const std::string& line : std::vector<std::string>{
           std::string("No local dev server is running — starting one for this session"),
        "Starting the dev server on " + server.base_url(), "Dev server ready at " + server.base_url(),
        "Runhall: " + server.base_url(), "Assistant: helper",
        "Server log: " + (project / ".vyr/dev-server.log").string(), std::string("Edits need a restart — `vyr dev` reloads"),
        "Thread: " + kThread, std::string("Type a message, /new for a fresh thread, /exit to leave."),
        "Resume this conversation with vyr chat --assistant 'helper' --thread '" + kThread + "' -- '" +
            project.string() + "'\n\n"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
  EXPECT_EQ(t.clock.sleeps(), std::vector<std::chrono::milliseconds>{250ms});
}

// Two failure modes, each run with its own factory: a server that exits on its third poll, and one
// that never answers /ok until the wait limit is reached.
TEST_F(ChatSetup, AServerThatDoesNotComeUpFailsWithItsLog) {
  server.on("GET", "/ok").reply_always(Answer::json(503, "{}"));
  {
    options.dev_server = [this](CommandContext&) {
      auto d = std::make_unique<ScriptedDevServer>(server.base_url(), &stops);
      d->exits_after = 2;
      d->log_text = "boot\n\nError: port in use\n";
      return d;
    };
    std::string text = test::error_text([&] { run("a"); });
    EXPECT_EQ(text, "The local dev server exited during startup (exit status 3).\nLast lines of " +
                        (project / ".vyr/dev-server.log").string() + ":\nboot\nError: port in use");
    EXPECT_NE(err().find("Could not start the dev server"), std::string::npos);
  }
  {
    options.dev_server = [this](CommandContext&) { return std::make_unique<ScriptedDevServer>(server.base_url(), &stops); };
    std::string text = test::error_text([&] { run("a"); });
    EXPECT_EQ(text, "The local dev server did not answer at " + server.base_url() + " within 180s.\nLast lines of " +
                        (project / ".vyr/dev-server.log").string() + ":\nstarting\nlistening");
  }
  // The first factory never sets `dev`, so the stop count is the only evidence that both failed
  // servers were stopped.
  EXPECT_GE(stops, 2) << "a server that failed to start is still stopped";
}

TEST_F(ChatSetup, CtrlCWhileWaitingEndsCancelled) {
  server.on("GET", "/ok").reply_always(Answer::json(503, "{}"));
  // The first wait between readiness polls sets the interrupt, so setup ends as cancelled instead
  // of waiting out the timeout.
  t.clock.on_sleep = [&] { t.interrupt.set(); };
  EXPECT_EQ(run("a"), Outcome::cancelled());
  EXPECT_NE(err().find("Stopped before the dev server was ready"), std::string::npos) << err();
  EXPECT_EQ(stops, 1);
}

// The probe of the staged URL hangs on a slow response while a second thread raises the interrupt
// after 200ms. The run must return cancelled within 4s and must never reach the point of building
// a dev server.
TEST_F(ChatSetup, CtrlCCutsAProbeThatHangs) {
  // Something listens at the staged URL but takes a minute to answer.
  test::FakeServer silent;
  silent.on("GET", "/ok").reply(Answer::dripping("{}", 60s));
  test::write_text(project / ".vyr/dev/.env", "VYR_PUBLIC_API_URL=" + silent.base_url() + "\n");
  std::jthread ctrl_c([&] {
    std::this_thread::sleep_for(200ms);
    t.interrupt.set();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(run("a"), Outcome::cancelled());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
  EXPECT_EQ(dev, nullptr) << "no dev server is started after Ctrl-C";
}

// First the log file itself is a symlink, then the .vyr directory is. Both are refused, the link
// target keeps its text, and no log appears in the linked directory.
TEST_F(ChatSetup, NeverWritesTheLogThroughALink) {
  auto precious = dir.write("precious.txt", "keep me");
  fs::create_directories(project / ".vyr");
  fs::create_symlink(precious, project / ".vyr/dev-server.log");
  std::string text = test::error_text([&] { run("a"); });
  EXPECT_EQ(text.rfind("refusing to write the dev server log through the symlink at " +
                           (project / ".vyr/dev-server.log").string(),
                       0),
            0u)
      << text;
  EXPECT_EQ(test::read_text(precious), "keep me");

  // Removes the link itself, not precious.txt, before .vyr is replaced with a directory symlink.
  fs::remove(project / ".vyr/dev-server.log");
  fs::remove_all(project / ".vyr");
  fs::create_directories(dir / "elsewhere");
  fs::create_symlink(dir / "elsewhere", project / ".vyr");
  text = test::error_text([&] { run("a"); });
  EXPECT_EQ(text.rfind("refusing to write the dev server log through the symlink at " + (project / ".vyr").string(), 0),
            0u)
      << text;
  EXPECT_FALSE(fs::exists(dir / "elsewhere/dev-server.log"));
}

// The URL is given with a leading space and trailing slashes and still reaches the server's thread
// endpoints, with no /ok probe and no dev server. The run streams tokens, then stalls for 5s; the
// 200ms idle limit ends it with a stream read error after the tokens were printed.
TEST_F(ChatSetup, AGivenUrlIsUsedWithoutAProbeAndAStalledRunTimesOut) {
  options.stream_idle_timeout = 200ms;
  thread.created().state_always(R"({"values": {}})");
  thread.run(Answer::event_stream().then(test::runhall::tokens("Thinking about it")).then("", 5s));
  t.prompter.expect_text("You", {"hi"});
  std::string text = test::error_text([&] { run("a", " " + server.base_url() + "//"); });
  EXPECT_EQ(text.rfind("failed to read the event stream: ", 0), 0u) << text;
  EXPECT_TRUE(server.requests_to("GET", "/ok").empty());
  EXPECT_EQ(dev, nullptr);
  EXPECT_NE(err().find("Thinking about it"), std::string::npos);
}

// A given URL with credentials and a non-ASCII path must come back in the resume hint as $'...'
// shell quoting with the bytes escaped, and the password must not appear anywhere in stderr.
TEST_F(ChatSetup, TheResumeHintPastesBackAsTheGivenUrlWithoutItsPassword) {
  // A C1 control character in the path: shown escaped by the shell quoting, once.
  const std::string path = "/r\xC2\x9B";
  const std::string sent = "/r%c2%9b";  // as libcurl sends it
  // Routes are registered under the percent-encoded path because the request line carries that
  // form.
  server.on("POST", sent + "/threads").reply(Answer::json_of(200, Json{{"thread_id", kThread}}));
  server.on("GET", sent + "/threads/" + kThread + "/state").reply_always(Answer::json(200, R"({"values": {}})"));
  t.prompter.expect_text("You", {"/exit"});
  const std::string given = server.base_url().insert(std::string("http://").size(), "u:S3cr3tPw@") + path;
  EXPECT_EQ(run("a", given), Outcome::success());
  const std::string want = "vyr chat --url $'" + server.base_url() + "/r\\xc2\\x9b' --assistant 'a'";
  EXPECT_NE(err().find(want), std::string::npos) << want << "\n" << err();
  EXPECT_EQ(err().find("S3cr3tPw"), std::string::npos) << err();
}

// The staged .env points at a server that answers health checks and sets an assistant id padded
// with spaces. The id is shown trimmed, no dev server is built, and no server log line is printed.
TEST_F(ChatSetup, AssistantFromTheStagedEnvironmentOrTheProject) {
  test::runhall::serve_health(server);
  test::write_text(project / ".vyr/dev/.env",
                   "VYR_PUBLIC_API_URL=" + server.base_url() + "\nVYR_ASSISTANT_ID=  staged  \n");
  thread.created().state_always(R"({"values": {}})");
  t.prompter.expect_text("You", {"/exit"});
  EXPECT_EQ(run(std::nullopt), Outcome::success());
  EXPECT_NE(err().find("Assistant: staged\n"), std::string::npos) << err();
  EXPECT_EQ(dev, nullptr) << "a running server is reused";
  EXPECT_EQ(err().find("Server log"), std::string::npos);
}

}  // namespace
}  // namespace vyr::cli
