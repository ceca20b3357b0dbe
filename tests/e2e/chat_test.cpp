// `vyr chat` as a user meets it: a pseudo-terminal, the real binary, and a scripted Runhall, or
// the stand-in Tessarine dev server that chat starts for the session.
#include <signal.h>

#include <fstream>

#include <gtest/gtest.h>

#include "child_registry.hpp"
#include "compile/build_dir.hpp"
#include "support/fake_runhall.hpp"
#include "support/pty_driver.hpp"
#include "support/run_vyr.hpp"
#include "support/temp_dir.hpp"

namespace vyr::test {
namespace {

using namespace std::chrono_literals;

// The fixed thread id that every fake thread answers with. The resume test passes it uppercased
// with two leading spaces and still expects this lowercase form in the banner and the hint.
const std::string kThread = "6f1c2b9e-0d7a-4c3e-9b1a-2f4d5e6a7b8c";
// A thread state with no messages, handed to state() and state_always() as the body the fake
// server returns for state requests.
const char* kEmptyState = R"({"values": {"messages": []}})";

// Each test gets a fresh fake server and a temporary directory that serves as both working
// directory and HOME. `thread` is built from `server`, so `server` must stay declared first:
// members are initialised in declaration order.
struct ChatE2e : ::testing::Test {
  FakeServer server;
  TempDir dir;
  runhall::Thread thread{server, kThread};

  // Builds the command line for the real binary, pointed at the fake server with a trailing slash.
  // The tests then expect the resume hint to name `base_url()` with no slash, so the binary must
  // drop it. Any `extra` arguments go after the assistant.
  PtyCommand chat(std::vector<std::string> extra = {}) const {
    PtyCommand command;
    command.program = vyr_binary();
    command.args = {"chat", "--url", server.base_url() + "/", "--assistant", "helper"};
    command.args.insert(command.args.end(), extra.begin(), extra.end());
    command.cwd = dir.path();
    // Only HOME is set, and it points inside the temporary directory, so the run's home never
    // leaves the test's own files.
    command.env = {{"HOME", dir.path().string()}};
    // At 200 columns the long resume hint, which the tests match as one string, stays on a single
    // row.
    command.cols = 200;
    command.rows = 50;
    return command;
  }

  // Waits for the prompt before typing, so keystrokes never arrive while a run is still streaming.
  // The ASSERT here returns only from `say`, not from the calling test, which goes on to its next
  // step.
  static void say(PtySession& s, std::string_view text) {
    ASSERT_TRUE(s.wait_for_screen("Message the agent")) << s.screen();
    s.type(text);
    s.press(PtyKey::Enter);
  }
};

TEST_F(ChatE2e, TwoMessagesWithATokenStreamThenExit) {
  // `created()` means chat makes the thread itself. `state_always` answers every state request
  // with the empty state.
  thread.created().state_always(kEmptyState);
  // The second event arrives in two reads cut inside a two-byte character.
  std::string second = runhall::tokens("lo th\xc3\xa9re!");
  // `cut` falls just past the 0xC3 lead byte, so the first read ends in the middle of "é" and the
  // second starts with its 0xA9 byte. The screen must still show "Hello thére!", so chat has to
  // hold the half character until the next read.
  std::size_t cut = second.find('\xc3') + 1;
  thread.run(Answer::event_stream()
                 .then(runhall::tokens("Hel"))
                 .then(second.substr(0, cut), 30ms)
                 .then(second.substr(cut), 30ms));
  // The last event has no blank line after it: the end of the body completes it.
  std::string unfinished = runhall::tokens("Second answer.");
  // Removes the last two characters of the event, which the comment above says are its blank-line
  // terminator. The event can then end only at the end of the body.
  unfinished.resize(unfinished.size() - 2);
  // Each `thread.run` answers one run request in the order queued; this one answers the second
  // message.
  thread.run(Answer::event_stream().then(unfinished));
  PtySession s(chat());
  // The banner lines (server, assistant, thread) appear before any message is typed.
  ASSERT_TRUE(s.wait_for_screen("Runhall: " + server.base_url())) << s.screen();
  EXPECT_TRUE(s.wait_for_screen("Assistant: helper"));
  EXPECT_TRUE(s.wait_for_screen("Thread: " + kThread));
  say(s, "hello");
  ASSERT_TRUE(s.wait_for_screen("Hello th\xc3\xa9re!")) << s.screen();
  say(s, "and again");
  ASSERT_TRUE(s.wait_for_screen("Second answer.")) << s.screen();
  say(s, "/exit");
  ASSERT_EQ(s.wait_exit(), 0) << s.screen();
  // In the hint, each value is single-quoted and the project defaults to "-- '.'". The URL appears
  // without the trailing slash that was passed.
  EXPECT_TRUE(s.wait_for_screen("Resume this conversation with vyr chat --url '" + server.base_url() +
                                "' --assistant 'helper' --thread '" + kThread + "' -- '.'"))
      << s.screen();
  auto runs = thread.runs_sent();
  ASSERT_EQ(runs.size(), 2u);
  // The whole body is compared as dumped: one human message, the assistant id, and the two stream
  // modes, in this order.
  EXPECT_EQ(runs[0].dump(), R"({"input":{"messages":[{"role":"human","content":"hello"}]},"assistant_id":"helper",)"
                            R"("stream_mode":["messages-tuple","values"]})");
  EXPECT_EQ(runs[1]["input"]["messages"][0]["content"], "and again");
}

TEST_F(ChatE2e, SnapshotsToolCallsAndResults) {
  thread.created().state_always(kEmptyState);
  // A tool-call chunk carrying only an id and a name. It is sent as a token event with empty
  // content, which should draw the "⚙ get_weather" line.
  Json call{{"tool_call_chunks", Json::array({Json{{"id", "c1"}, {"name", "get_weather"}}})}};
  thread.run(Answer::event_stream()
                 .then(runhall::tokens("", call))
                 .then(runhall::tool_result("get_weather", "Sunny, 21 C\nwind 3 km/h"))
                 .then(runhall::values({{"messages", Json::array({Json{{"type", "human"}, {"content", "w?"}},
                                                                  Json{{"type", "ai"}, {"content", "It is sunny."}}})}})));
  PtySession s(chat());
  say(s, "weather?");
  ASSERT_TRUE(s.wait_for_screen("⚙ get_weather")) << s.screen();
  // The two-line tool result is shown as its first line followed by an ellipsis; "wind 3 km/h"
  // never reaches the screen.
  ASSERT_TRUE(s.wait_for_screen("↳ get_weather: Sunny, 21 C…")) << s.screen();
  // The final values snapshot holds the AI reply, so the answer comes from the snapshot rather
  // than from streamed tokens.
  ASSERT_TRUE(s.wait_for_screen("It is sunny.")) << s.screen();
  // Escape at the prompt leaves the chat with status 0.
  s.press(PtyKey::Escape);
  EXPECT_EQ(s.wait_exit(), 0) << s.screen();
}

TEST_F(ChatE2e, APauseIsReviewedInPlaceAndTheRunResumed) {
  // An interrupt whose response schema offers three choices in the order approve, edit, reject.
  Json approval = Json::array({Json{
      {"id", "int-1"},
      {"value", {{"type", "tool_approval"}, {"name", "send_email"}, {"args", {{"to", "ann"}}}}},
      {"response_schema",
       {{"anyOf", Json::array({Json{{"properties", {{"type", {{"const", "approve"}}}}}},
                               Json{{"properties", {{"type", {{"const", "edit"}}}}}},
                               Json{{"properties", {{"type", {{"const", "reject"}}}}}}})}}}}});
  // Each `state()` answers one state request in turn: two empty ones, then one carrying the
  // interrupt, then an empty one after the resume.
  thread.created()
      .state(kEmptyState)
      .state(kEmptyState)
      .state(Json{{"interrupts", approval}}.dump())
      .state(kEmptyState);
  // The first run ends in an `__interrupt__` values event. The second run is the resume, and it
  // streams the final answer.
  thread.run(Answer::event_stream().then(runhall::values({{"__interrupt__", approval}})));
  thread.run(Answer::event_stream().then(runhall::tokens("Sent to bob.")));
  PtySession s(chat());
  say(s, "email ann");
  ASSERT_TRUE(s.wait_for_screen("The agent wants to run a tool")) << s.screen();
  ASSERT_TRUE(s.wait_for_screen("Allow it?")) << s.screen();
  EXPECT_TRUE(s.wait_for_screen("\"to\": \"ann\""));
  // Down then Enter picks the second choice, which the resume command below records as "edit".
  // That matches the schema's order.
  s.press(PtyKey::Down);
  s.press(PtyKey::Enter);
  ASSERT_TRUE(s.wait_for_screen("New arguments as JSON")) << s.screen();
  // The typed JSON replaces the tool's arguments, while the name `send_email` is kept from the
  // interrupt.
  s.type("{\"to\": \"bob\"}");
  s.press(PtyKey::Enter);
  ASSERT_TRUE(s.wait_for_screen("Sent to bob.")) << s.screen();
  say(s, "/quit");
  ASSERT_EQ(s.wait_exit(), 0) << s.screen();
  auto runs = thread.runs_sent();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1]["command"].dump(),
            R"({"resume":{"type":"edit","edited_action":{"name":"send_email","args":{"to":"bob"}}}})");
}

// A tool review is answered only at a terminal: with piped input the chat asks nothing, shows
// the way back to the thread and says why it stopped.
TEST_F(ChatE2e, AToolReviewWithoutATerminalEndsWithTheResumeHintAndSaysWhy) {
  // Here the schema allows only "approve", but with piped input no choice is ever offered.
  Json approval = Json::array({Json{
      {"id", "int-1"},
      {"value", {{"type", "tool_approval"}, {"name", "send_email"}, {"args", {{"to", "ann"}}}}},
      {"response_schema", {{"properties", {{"type", {{"const", "approve"}}}}}}}}});
  // Only three state answers are queued, since no resume follows.
  thread.created().state(kEmptyState).state(kEmptyState).state(Json{{"interrupts", approval}}.dump());
  thread.run(Answer::event_stream().then(runhall::values({{"__interrupt__", approval}})));
  VyrRun run;
  run.args = {"chat", "--url", server.base_url(), "--assistant", "helper"};
  run.cwd = dir.path();
  run.env = {{"HOME", dir.path().string()}};
  // Input comes from a pipe, not a pseudo-terminal, so chat cannot show the review menu.
  run.stdin_data = "a message that makes the agent pause\n";
  run.timeout = 30s;
  auto result = run_vyr(run);
  EXPECT_EQ(result.status, 1) << result.err;
  const std::string hint = "Resume this conversation with vyr chat --url '" + server.base_url() +
                           "' --assistant 'helper' --thread '" + kThread + "' -- '.'";
  const std::string error = "error: the run paused for a tool review, which requires a terminal; answer it from one "
                            "with the resume command above\n";
  auto at = result.err.find(hint);
  ASSERT_NE(at, std::string::npos) << result.err;
  EXPECT_TRUE(result.err.ends_with(error)) << result.err;
  // The first "error:" sits exactly where the final error line begins. So the error is printed
  // once, and last, after the hint.
  EXPECT_EQ(result.err.find("error:"), result.err.size() - error.size()) << result.err;
  EXPECT_EQ(result.err.find("Allow it?"), std::string::npos) << result.err;
  // Only the first run was sent; no resume command went out.
  ASSERT_EQ(thread.runs_sent().size(), 1u);
  EXPECT_EQ(thread.runs_sent()[0]["input"]["messages"][0]["content"], "a message that makes the agent pause");
}

TEST_F(ChatE2e, ResumesAThreadAndEndsOnAnErrorEventWithTheResumeHint) {
  thread.found().state_always(kEmptyState);
  thread.run(Answer::event_stream().then(runhall::tokens("Working")).then(runhall::event("error", "model overloaded")));
  // The id is given uppercased with leading spaces. The banner must show it trimmed and lowercased
  // as `kThread`.
  PtySession s(chat({"--thread", "  " + std::string("6F1C2B9E-0D7A-4C3E-9B1A-2F4D5E6A7B8C")}));
  ASSERT_TRUE(s.wait_for_screen("Thread: " + kThread)) << s.screen();
  say(s, "go on");
  // An error event after some tokens ends the chat with status 1.
  ASSERT_EQ(s.wait_exit(), 1) << s.screen();
  EXPECT_TRUE(s.wait_for_screen("error: the run failed: model overloaded")) << s.screen();
  // The thread is still there to go back to.
  auto hint = s.screen().find("Resume this conversation with vyr chat --url '" + server.base_url() +
                              "' --assistant 'helper' --thread '" + kThread + "' -- '.'");
  ASSERT_NE(hint, std::string::npos) << s.screen();
  // Positions on the final screen prove the resume hint is printed before the error line.
  EXPECT_LT(hint, s.screen().find("error: the run failed")) << "the hint comes before the error line";
  EXPECT_EQ(server.requests_to("POST", "/threads").size(), 0u);
}

// An event whose first member nests 100,000 arrays, with more members after it: refused while
// it is read, where building it ran out of stack and left the terminal's cursor hidden.
TEST_F(ChatE2e, ADeeplyNestedEventEndsTheRunWithOneErrorLine) {
  thread.created().state_always(kEmptyState);
  // A 200,000-character value: 100,000 opening brackets, then as many closing ones.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The nested value is the first member, and more members follow it, so the event must be refused
  // while it is being read. The "Hel" tokens first start the run and its spinner.
  thread.run(Answer::event_stream().then(runhall::tokens("Hel")).then(runhall::event(
      "messages", R"([{"extra":)" + deep + R"(,"type":"AIMessageChunk","content":"lo"},{"node":"agent"}])")));
  PtySession s(chat());
  say(s, "hello");
  ASSERT_EQ(s.wait_exit(), 1) << s.screen();
  const std::string& out = s.output();
  EXPECT_NE(out.find("error: the Runhall sent a malformed messages event: arrays and objects nested more than 512 "
                     "levels deep"),
            std::string::npos)
      << s.screen();
  // `find` equal to `rfind` means exactly one "error:" appears in the whole raw output.
  EXPECT_EQ(out.find("error:"), out.rfind("error:")) << s.screen();
  // The last cursor-hide sequence in the raw output. A show-cursor sequence must come somewhere
  // after it, or the terminal would be left with no cursor.
  auto hidden = out.rfind("\x1b[?25l");
  ASSERT_NE(hidden, std::string::npos) << "the run's spinner hides the cursor";
  EXPECT_NE(out.find("\x1b[?25h", hidden), std::string::npos) << "cursor left hidden";
}

// Standard input that is not a terminal gives one message per line; its end ends the chat as
// leaving it would, with the resume hint.
TEST_F(ChatE2e, EndOfPipedInputEndsTheChatWithTheResumeHint) {
  // One piped-input case: what to feed on stdin, which messages must be sent, and how the project
  // argument should appear in the hint.
  struct Case {
    const char* name;
    std::optional<std::string> input;  // none: /dev/null
    std::vector<std::string> sent;
    std::optional<std::string> path;  // the project argument, if any
    std::string shown_path = "'.'";   // as the resume hint names it
  };
  // For the second case, "hello\r\n  \nagain" sends "hello" without its carriage return, skips the
  // whitespace-only line, and still sends "again" although it has no line end.
  const Case cases[] = {
      {"no input at all", std::nullopt, {}, std::nullopt},
      {"messages, a blank line between them, the last without a line end", "hello\r\n  \nagain", {"hello", "again"},
       std::nullopt},
      // The hint shows no raw control character, in a form a shell reads back.
      {"a project directory with a carriage return in its name", std::nullopt, {}, "a\rb", "$'a\\x0db'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own server and thread, so runs and queued answers never carry over between
    // cases. The fixture's server goes unused here.
    FakeServer fresh;
    runhall::Thread t(fresh, kThread);
    t.created().state_always(kEmptyState);
    // One answer is queued per expected message, reading "Answer 0", "Answer 1" and so on. Each
    // must later appear on stderr.
    for (std::size_t i = 0; i < c.sent.size(); ++i) t.run(Answer::event_stream().then(runhall::tokens("Answer " + std::to_string(i))));
    VyrRun run;
    run.args = {"chat", "--url", fresh.base_url(), "--assistant", "helper"};
    if (c.path) run.args.insert(run.args.end(), {"--", *c.path});
    run.cwd = dir.path();
    run.env = {{"HOME", dir.path().string()}};
    // A nullopt here means stdin is /dev/null, per the field's comment.
    run.stdin_data = c.input;
    run.timeout = 30s;
    auto result = run_vyr(run);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err.find("error:"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Resume this conversation with vyr chat --url '" + fresh.base_url() +
                              "' --assistant 'helper' --thread '" + kThread + "' -- " + c.shown_path),
              std::string::npos)
        << result.err;
    // No raw carriage return may reach stderr anywhere, even in the third case, whose project name
    // contains one.
    EXPECT_EQ(result.err.find('\r'), std::string::npos) << result.err;
    auto runs = t.runs_sent();
    ASSERT_EQ(runs.size(), c.sent.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i]["input"]["messages"][0]["content"], c.sent[i]);
      EXPECT_NE(result.err.find("Answer " + std::to_string(i)), std::string::npos) << result.err;
    }
    // Only the second case sends messages, and it is also the one with a whitespace-only line.
    // That line is skipped with this notice rather than sent.
    if (!c.sent.empty()) {
      EXPECT_NE(result.err.find("Type a message first"), std::string::npos) << result.err;
    }
  }
}

TEST_F(ChatE2e, CtrlDAtAnEmptyMessageEndsTheChat) {
  thread.created().state_always(kEmptyState);
  thread.run(Answer::event_stream().then(runhall::tokens("Got it.")));
  PtySession s(chat());
  ASSERT_TRUE(s.wait_for_screen("Message the agent")) << s.screen();
  // Inside a message Ctrl-D does nothing.
  s.type("hel");
  // Ctrl-D inside "hel" is ignored, so the message sent is "hello".
  s.press(PtyKey::CtrlD);
  s.type("lo");
  s.press(PtyKey::Enter);
  ASSERT_TRUE(s.wait_for_screen("Got it.")) << s.screen();
  ASSERT_TRUE(s.wait_for_screen("Message the agent")) << s.screen();
  // Ctrl-D at an empty prompt ends the chat with status 0 and prints the hint.
  s.press(PtyKey::CtrlD);
  ASSERT_EQ(s.wait_exit(), 0) << s.screen();
  EXPECT_TRUE(s.wait_for_screen("Resume this conversation with vyr chat --url '" + server.base_url() + "'"))
      << s.screen();
  auto runs = thread.runs_sent();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["input"]["messages"][0]["content"], "hello");
}

TEST_F(ChatE2e, ReusesTheLocalServerNamedByTheStagedEnvironment) {
  // The fake server answers the health check, so chat takes it as an already running local server.
  runhall::serve_health(server);
  write_text(dir / ".vyr/dev/.env", "VYR_PUBLIC_API_URL=" + server.base_url() + "\nVYR_ASSISTANT_ID=staged-agent\n");
  thread.created().state_always(kEmptyState);
  PtyCommand command = chat();
  // With only "chat" on the command line, the URL and assistant can come only from the staged .env
  // file.
  command.args = {"chat"};
  PtySession s(command);
  ASSERT_TRUE(s.wait_for_screen("Assistant: staged-agent")) << s.screen();
  say(s, "/exit");
  ASSERT_EQ(s.wait_exit(), 0) << s.screen();
  EXPECT_EQ(s.screen().find("Server log"), std::string::npos);
  // The hint leaves out --url, since none was given.
  EXPECT_EQ(s.screen().find("--url"), std::string::npos) << "the resume hint names no URL that was not given";
  // Exactly one health check is made, and no dev server is started ("Server log" never appears).
  EXPECT_EQ(server.requests_to("GET", "/ok").size(), 1u);
}

// A password in --url goes to the Runhall, but no line shows it: not the connection banner, not
// the resume hint, not the error for a server that is not there.
TEST_F(ChatE2e, APasswordInTheUrlIsNeverShown) {
  thread.created().state_always(kEmptyState);
  const std::string address = server.base_url().substr(std::string("http://").size());
  // A local port where nothing listens, for the case where the connection fails.
  const std::string closed = "127.0.0.1:" + std::to_string(closed_local_port());
  struct Case {
    std::string address;
    int status;
    std::string shown;
  };
  // The reachable case exits 0 with a hint naming the URL without credentials. The closed case
  // exits 1 with the "Nothing is serving" message.
  const Case cases[] = {
      {address, 0, "Resume this conversation with vyr chat --url 'http://" + address + "' --assistant 'helper'"},
      {closed, 1, "Nothing is serving http://" + closed + ". Start it with `vyr dev`"},
  };
  for (const auto& c : cases) {
    VyrRun run;
    run.args = {"chat", "--url", "http://user:secretpw@" + c.address, "--assistant", "helper"};
    run.cwd = dir.path();
    run.env = {{"HOME", dir.path().string()}};
    run.timeout = 30s;
    auto result = run_vyr(run);
    EXPECT_EQ(result.status, c.status) << result.err;
    // The banner names the host and port but drops "user:secretpw@".
    EXPECT_NE(result.err.find("Runhall: http://" + c.address + "\n"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.shown), std::string::npos) << result.err;
    // Both stdout and stderr are searched for the password.
    for (const std::string& output : {result.out, result.err}) {
      EXPECT_EQ(output.find("secretpw"), std::string::npos) << output;
    }
  }
}

TEST_F(ChatE2e, RefusesAUrlWithoutAScheme) {
  PtyCommand command = chat();
  command.args = {"chat", "--url", "localhost:2024"};
  PtySession s(command);
  // A URL with no scheme is refused before anything starts, with status 1.
  EXPECT_EQ(s.wait_exit(), 1);
  EXPECT_TRUE(s.wait_for_screen("error: Runhall URL must start with http:// or https:// (got localhost:2024)"))
      << s.screen();
}

// A line feed in an argument that an error quotes must not start a line of its own.
TEST_F(ChatE2e, AnArgumentCannotForgeASecondErrorLine) {
  // The first case puts a line feed in the URL and fails on its scheme. The second puts a line
  // feed and an escape sequence in the thread id.
  const std::vector<std::vector<std::string>> cases = {
      {"chat", "--url", "ftp://x\nerror: FAKE"},
      {"chat", "--url", server.base_url(), "--assistant", "helper", "--thread", "x\nerror: FAKE\x1b[31m"},
  };
  for (const auto& args : cases) {
    VyrRun run;
    run.args = args;
    run.cwd = dir.path();
    run.env = {{"HOME", dir.path().string()}};
    run.timeout = 30s;
    auto result = run_vyr(run);
    EXPECT_EQ(result.status, 1) << result.err;
    std::size_t error_lines = 0;
    // Counts the lines that begin with "error: ". `min` turns `npos` into the string's size, so a
    // last line with no line feed is still checked, and `at` then steps past the end.
    for (std::size_t at = 0; at < result.err.size();) {
      std::size_t end = std::min(result.err.find('\n', at), result.err.size());
      if (result.err.compare(at, 7, "error: ") == 0) ++error_lines;
      at = end + 1;
    }
    EXPECT_EQ(error_lines, 1u) << result.err;
    // The line feed is written out as the escape "\x0a", so "error: FAKE" stays inside the one
    // real error line.
    EXPECT_NE(result.err.find("x\\x0aerror: FAKE"), std::string::npos) << result.err;
    // No escape byte reaches stderr, so the colour sequence in the thread id is never passed to
    // the terminal.
    EXPECT_EQ(result.err.find('\x1b'), std::string::npos) << result.err;
  }
}

// Chat starting the stand-in dev server itself: nothing answers at the local URL that an earlier
// dev build staged, and the session's server then takes that port.
struct ChatStartsServerE2e : ::testing::Test {
  // `dir` is declared before `project` and `log` because both are built from it. `url` is built
  // from `port`, which no server holds when the fixture starts.
  TempDir dir;
  std::filesystem::path project = dir / "project";
  std::filesystem::path log = dir / "tessarine.log";
  int port = closed_local_port();
  std::string url = "http://localhost:" + std::to_string(port);

  // Copies a sample project, then stages a .env that points at the closed port and adds an empty
  // build stamp. Chat thus finds an earlier build but nothing serving it.
  ChatStartsServerE2e() {
    std::filesystem::copy(fixtures_dir() / "projects/py-basic", project, std::filesystem::copy_options::recursive);
    // As an earlier dev build left it.
    write_text(project / ".vyr/dev/.env", "VYR_PUBLIC_API_URL=http://127.0.0.1:" + std::to_string(port) + "\n");
    write_text(project / ".vyr/dev" / compile::kBuildStampName, "");
  }
  // Kills every process group the log records as started, so even a test that fails early leaves
  // no server running.
  ~ChatStartsServerE2e() override {
    // A failed test must not leave its server behind either.
    for (pid_t group : server_groups()) signal_process_group(group, SIGKILL);
  }

  // `mode` chooses how the fake dev server behaves. PATH puts the fixture tools first. The last
  // entry maps to nullopt, which, as in the CLI tests' "unset" channel, leaves that variable out.
  PtyCommand chat(const std::string& mode, std::map<std::string, std::optional<std::string>> extra = {}) const {
    PtyCommand command;
    command.program = vyr_binary();
    command.args = {"chat", "--assistant", "helper"};
    command.cwd = project;
    command.env = {{"HOME", dir.path().string()},
                   {"PATH", (fixtures_dir() / "bin-tessarine").string() + ":/usr/bin:/bin"},
                   {"VYR_STATE_DIR", (dir / "state").string()},
                   {"VYR_INSTALL_CHANNEL", "pypi"},
                   {"VYR_BUNDLED_RUNTIME_PATH", (fixtures_dir() / "runtime-pypi").string()},
                   {"VYR_TEST_TESSARINE_LOG", log.string()},
                   {"VYR_TEST_TESSARINE_MODE", mode},
                   {"VYR_TEST_CHAT_DEV_PORT", std::to_string(port)},
                   {"QUILLMERE_API_KEY", std::nullopt}};
    // `std::map::merge` does not overwrite keys that are already present. An `extra` entry for a
    // key already set here is ignored, so the test that replaces PATH assigns
    // `command.env["PATH"]` directly.
    command.env.merge(extra);
    command.cols = 200;
    command.rows = 50;
    return command;
  }

  // The stand-in's log records of one kind.
  std::vector<Json> events(const std::string& kind) const {
    std::vector<Json> found;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      // Parsing without exceptions marks a bad line as discarded. Such lines, a half-written one
      // for example, are skipped instead of failing the test.
      Json record = Json::parse(line, nullptr, false);
      if (!record.is_discarded() && record.value("event", "") == kind) found.push_back(record);
    }
    return found;
  }
  std::vector<pid_t> server_groups() const {
    std::vector<pid_t> groups;
    // Each start record carries the process group id of the server it launched.
    for (const auto& start : events("start")) groups.push_back(start["pgid"].get<pid_t>());
    return groups;
  }
  // Every server started was started once, and none of its group is left.
  void expect_one_server_gone() const {
    auto groups = server_groups();
    // This ASSERT returns only from the helper; the calling test carries on.
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_FALSE(process_group_alive(groups[0])) << "the session's server outlived vyr";
  }
};

TEST_F(ChatStartsServerE2e, StartsItsOwnServerHoldsAConversationAndStopsIt) {
  // An empty mode asks for the fake server's ordinary behaviour.
  PtySession s(chat(""));
  ASSERT_TRUE(s.wait_for_screen("No local dev server is running — starting one for this session")) << s.screen();
  ASSERT_TRUE(s.wait_for_screen("Dev server ready at " + url, 30s)) << s.screen();
  EXPECT_TRUE(s.wait_for_screen("Runhall: " + url));
  EXPECT_TRUE(s.wait_for_screen("Server log: "));
  EXPECT_TRUE(s.wait_for_screen("Edits need a restart — `vyr dev` reloads"));
  ChatE2e::say(s, "hello there");
  ASSERT_TRUE(s.wait_for_screen("Echo: hello there")) << s.screen();
  ChatE2e::say(s, "/exit");
  ASSERT_EQ(s.wait_exit(), 0) << s.screen();
  EXPECT_TRUE(s.wait_for_screen("Resume this conversation with vyr chat --assistant 'helper' --thread '"))
      << s.screen();
  expect_one_server_gone();

  auto start = events("start")[0];
  // Since pid equals pgid, the server leads its own group, so killing that group also reaches its
  // children.
  EXPECT_EQ(start["pid"], start["pgid"]) << "the server leads a process group of its own";
  // The server runs in the project's .vyr/dev directory, compared as a canonical path.
  EXPECT_EQ(start["cwd"], std::filesystem::canonical(project / ".vyr/dev").string());
  // The server is started on the port that the staged .env named.
  EXPECT_EQ(start["options"]["port"], port);
  EXPECT_TRUE(start["options"]["no_browser"].get<bool>());
  EXPECT_FALSE(start["options"]["no_reload"].get<bool>());
  std::vector<Json> runs;
  // Keeps the body of each POST to a path ending in "/runs/stream". One conversation turn should
  // produce exactly one.
  for (auto& r : events("request")) {
    if (r["method"] == "POST" && r["path"].get<std::string>().ends_with("/runs/stream")) runs.push_back(r["body"]);
  }
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["assistant_id"], "helper");
  EXPECT_TRUE(std::filesystem::is_regular_file(project / ".vyr/dev-server.log"));
}

TEST_F(ChatStartsServerE2e, AServerThatNeverComesUpShowsTheEndOfItsLog) {
  // A server that exits while chat waits for it.
  {
    // In "crash" mode the server exits with status 3 during startup, and the error quotes the end
    // of its log.
    PtySession s(chat("crash"));
    ASSERT_EQ(s.wait_exit(), 1) << s.screen();
    EXPECT_TRUE(s.wait_for_screen("Could not start the dev server")) << s.screen();
    EXPECT_TRUE(s.wait_for_screen("error: The local dev server exited during startup (exit status: 3).\nLast lines of " +
                                  (project / ".vyr/dev-server.log").string() + ":\ntessarine dev: stand-in crash"))
        << s.screen();
    expect_one_server_gone();
  }
  // One that says something and then never answers: its uv writes the line at once, before
  // anything slow, and then sleeps until it is stopped.
  auto bin = dir / "bin-silent";
  // `exec` gives `sleep` the shell's pid, which goes into silent.pid. The server leads its own
  // group, as the first test checks, so that pid is also its group id.
  write_text(bin / "uv",
             "#!/bin/sh\n"
             "if [ \"$1\" = run ]; then echo $$ > '" + (dir / "silent.pid").string() +
                 "'; echo 'tessarine dev: still loading' >&2; exec sleep 600; fi\n"
             "exec '" + (fixtures_dir() / "bin-tessarine/uv").string() + "' \"$@\"\n");
  // Owner permissions include execute, so the script can run as `uv`.
  std::filesystem::permissions(bin / "uv", std::filesystem::perms::owner_all);
  // A startup wait of 600 ms is reported in whole seconds, so the error says "within 0s".
  PtyCommand command = chat("", {{"VYR_TEST_CHAT_START_MS", "600"}});
  command.env["PATH"] = bin.string() + ":/usr/bin:/bin";
  PtySession s(command);
  ASSERT_EQ(s.wait_exit(), 1) << s.screen();
  EXPECT_TRUE(s.wait_for_screen("Could not start the dev server")) << s.screen();
  EXPECT_TRUE(s.wait_for_screen("error: The local dev server did not answer at " + url + " within 0s.\nLast lines of " +
                                (project / ".vyr/dev-server.log").string() + ":\ntessarine dev: still loading"))
      << s.screen();
  pid_t group = std::stoi(read_text(dir / "silent.pid"));
  EXPECT_FALSE(process_group_alive(group)) << "a server that did not answer in time is stopped";
  // Kills the group in case the assertion above failed and the server is still running.
  signal_process_group(group, SIGKILL);
}

TEST_F(ChatStartsServerE2e, AStalledRunEndsWithTheIdleTimeOutAndStillStopsTheServer) {
  // In "stall-runs" mode the run sends "Echo:" and then goes quiet. With a 500 ms idle limit,
  // reading the stream fails, and the server must still be stopped.
  PtySession s(chat("stall-runs", {{"VYR_TEST_CHAT_IDLE_MS", "500"}}));
  ASSERT_TRUE(s.wait_for_screen("Dev server ready at " + url, 30s)) << s.screen();
  ChatE2e::say(s, "hello");
  ASSERT_EQ(s.wait_exit(), 1) << s.screen();
  EXPECT_TRUE(s.wait_for_screen("Echo:")) << s.screen();
  EXPECT_TRUE(s.wait_for_screen("error: failed to read the event stream: ")) << s.screen();
  expect_one_server_gone();
}

TEST(ChatTestSettings, AreCheckedAsNumbers) {
  TempDir dir;
  VyrRun run;
  run.args = {"chat", "--url", "http://127.0.0.1:1"};
  run.cwd = dir.path();
  // A non-numeric value for the idle setting is refused with status 1. The message names the
  // variable, its limit and the value given.
  run.env = {{"VYR_TEST_CHAT_IDLE_MS", "soon"}};
  auto result = run_vyr(run);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("error: VYR_TEST_CHAT_IDLE_MS must be a whole number up to 86400000 (got soon)"),
            std::string::npos)
      << result.err;
}

}  // namespace
}  // namespace vyr::test
