#include "chat/stream_run.hpp"

#include <gtest/gtest.h>

#include "support/error_text.hpp"
#include "support/fake_server.hpp"
#include "support/scripted_prompter.hpp"

namespace vyr::chat {
namespace {

using namespace std::chrono_literals;
using test::Answer;

// What a non-terminal shows of the spinner before the first output.
const std::string kThinking = "│\n◒  Thinking…\n";

std::string ai(std::string_view text, std::string_view extra = "") {
  Json message{{"type", "AIMessageChunk"}, {"content", text}};
  if (!extra.empty()) message.update(parse_json(extra));
  return Json::array({message, Json::object()}).dump();
}

std::string tool(std::string_view name, std::string_view text) {
  return Json::array({Json{{"type", "tool"}, {"name", name}, {"content", text}}}).dump();
}

struct Rendered {
  std::string err;
  bool paused = false;
  std::string error;
};

Rendered render(const std::vector<SseEvent>& events, const char* baseline = "null", bool flag_after_first = false) {
  TestTerminal t;
  test::ScriptedPrompter prompter;
  InterruptFlag flag;
  ChatTerminal io{t.terminal, prompter, flag};
  Rendered out;
  try {
    RunRenderer renderer(io, parse_json(baseline));
    for (const auto& e : events) {
      if (!renderer.on_event(e)) break;
      if (flag_after_first) flag.set();
    }
    out.paused = renderer.finish();
  } catch (const Error& e) {
    out.error = e.chain_text();
  }
  out.err = t.err.str();
  return out;
}

TEST(RunRenderer, RendersTokensToolCallsAndResults) {
  std::string long_result(250, 'r');
  struct Case {
    const char* name;
    std::vector<SseEvent> events;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{
           {"tokens as they come", {{"messages", ai("Hel")}, {"messages", ai("lo\x1b[31m!")}}, "Hello[31m!\n\n"},
           {"one line per call",
            {{"messages", ai("Let me look.", R"({"tool_call_chunks": [{"id": "c1", "name": "search"}]})")},
             {"messages", ai("", R"({"tool_call_chunks": [{"id": "c1", "name": "search"}]})")},
             {"messages", ai("", R"({"tool_calls": [{"index": 1, "name": "fetch"}, {"index": 1, "name": "fetch"}]})")},
             {"messages", ai("", R"({"tool_calls": [{"id": "c3", "name": ""}]})")}},
            "Let me look.\n⚙ search\n⚙ fetch\n\n"},
           {"tool results summarised",
            {{"messages", tool("search", long_result)},
             {"messages", tool("two", "first\nsecond")},
             {"messages", tool("one", "only line\n")},
             {"messages", tool("bell\x07", "  padded \x1b")}},
            "↳ search: " + std::string(200, 'r') + "…\n↳ two: first…\n↳ one: only line\n↳ bell: padded\n\n"},
           {"empty array renders nothing", {{"messages", "[]"}}, ""},
       }) {
    Rendered r = render(c.events);
    EXPECT_EQ(r.error, "") << c.name;
    EXPECT_EQ(r.err, kThinking + c.want) << c.name;
    EXPECT_FALSE(r.paused);
  }
}

TEST(RunRenderer, FinalTextComesFromSnapshotsOnlyWithoutATokenStream) {
  const char* baseline = R"({"messages": [{"type": "ai", "id": "a0", "content": "before"}]})";
  std::string snapshot1 = R"({"messages": [{"type": "ai", "id": "a0", "content": "before"},
      {"type": "ai", "id": "a1", "content": "draft"}]})";
  std::string snapshot2 = R"({"messages": [{"type": "ai", "id": "a0", "content": "before"},
      {"type": "ai", "id": "a1", "content": "final answer"}]})";
  // Printed once, after the stream ends, from the last snapshot.
  EXPECT_EQ(render({{"values", snapshot1}, {"values", snapshot2}}, baseline).err, kThinking + "final answer\n\n");
  // Streamed text is not repeated.
  EXPECT_EQ(render({{"messages", ai("final answer")}, {"values", snapshot2}}, baseline).err,
            kThinking + "final answer\n\n");
  // A snapshot that added no answer prints nothing.
  EXPECT_EQ(render({{"values", R"({"messages": [{"type": "ai", "id": "a0", "content": "before"}]})"}}, baseline).err,
            kThinking);
}

TEST(RunRenderer, NoticesPausesErrorsAndTheInterruptFlag) {
  Rendered paused = render({{"values", R"({"messages": [], "__interrupt__": [{"value": "ok?"}]})"},
                            {"values", R"({"messages": []})"}});
  EXPECT_TRUE(paused.paused) << "the pause stays noticed";

  Rendered failed = render({{"messages", ai("partial")}, {"error", "boom\x1b]0;x\x07"}, {"messages", ai("never")}});
  EXPECT_EQ(failed.error, "the run failed: boom]0;x");
  EXPECT_EQ(failed.err, kThinking + "partial\n\n");

  Rendered malformed = render({{"messages", "not json"}});
  EXPECT_EQ(malformed.error.rfind("the Runhall sent a malformed messages event", 0), 0u) << malformed.error;

  Rendered interrupted = render({{"messages", ai("one ")}, {"messages", ai("two")}}, "null", true);
  EXPECT_EQ(interrupted.err, kThinking + "one \n\n");
}

TEST(ToolResultSummary, CutsAtTheFirstLineAndTwoHundredCharacters) {
  std::string accents;
  for (int i = 0; i < 201; ++i) accents += "é";
  EXPECT_EQ(tool_result_summary(accents), accents.substr(0, 400) + "…");
  EXPECT_EQ(tool_result_summary(std::string(200, 'x')), std::string(200, 'x'));
  EXPECT_EQ(tool_result_summary(""), "");
  EXPECT_EQ(tool_result_summary("a\n\n"), "a…");
}

// --- the request and its stream ---------------------------------------------------------

struct StreamFixture {
  test::FakeServer server;
  TestTerminal t;
  test::ScriptedPrompter prompter;
  InterruptFlag flag;
  ChatTerminal io{t.terminal, prompter, flag};
  ChatSession session{{server.base_url(), http::Client({"vyr-test", nullptr, {}, 5s})}, "agent-1", 300ms};
  const std::string thread = "6f1c2b9e-0d7a-4c3e-9b1a-2f4d5e6a7b8c";
  std::string path(std::string_view tail) const { return "/threads/" + thread + std::string(tail); }

  std::vector<PendingInterrupt> run() {
    return stream_run(session, thread, Json{{"input", {{"messages", Json::array()}}}}, io);
  }
};

TEST(StreamRun, SendsTheRunAndRendersPiecesCutAnywhere) {
  StreamFixture f;
  f.server.on("GET", f.path("/state")).reply(Answer::json(200, R"({"values": {"messages": []}})"));
  std::string hello = "event: messages\ndata: " + ai("h\xc3\xa9llo") + "\r\n\r\n";
  // Cut inside the "data:" field name, inside the two-byte character and between CR and LF.
  std::size_t in_char = hello.find("\xc3") + 1;
  std::size_t in_crlf = hello.find("\r\n") + 1;
  f.server.on("POST", f.path("/runs/stream"))
      .reply(Answer::event_stream()
                 .then(hello.substr(0, 18))
                 .then(hello.substr(18, in_char - 18), 20ms)
                 .then(hello.substr(in_char, in_crlf - in_char), 20ms)
                 .then(hello.substr(in_crlf), 20ms)
                 .then(": keep-alive\n\nevent: messages\ndata: " + ai(" world"), 20ms));
  EXPECT_TRUE(f.run().empty());
  EXPECT_EQ(f.t.err.str(), kThinking + "h\xc3\xa9llo world\n\n");
  auto sent = f.server.requests_to("POST", f.path("/runs/stream")).at(0);
  EXPECT_EQ(sent.body, R"({"input":{"messages":[]},"assistant_id":"agent-1","stream_mode":["messages-tuple","values"]})");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
}

TEST(StreamRun, APausedRunReturnsTheThreadsPendingInterrupts) {
  StreamFixture f;
  f.server.on("GET", f.path("/state"))
      .reply(Answer::json(200, R"({"values": {}})"))
      .reply(Answer::json(200, R"({"interrupts": [{"id": "i1", "value": {"question": "Proceed?"}}]})"));
  f.server.on("POST", f.path("/runs/stream"))
      .reply(Answer::event_stream().then("event: values\ndata: {\"__interrupt__\": [{\"value\": 1}]}\n\n"));
  auto pending = f.run();
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].id, "i1");
}

TEST(StreamRun, FailuresEndTheRun) {
  {
    StreamFixture f;
    f.server.on("GET", f.path("/state")).reply(Answer::json(200, "{}"));
    f.server.on("POST", f.path("/runs/stream"))
        .reply(Answer::event_stream().then("event: messages\ndata: " + ai("partial") + "\n\n").then("late", 3s));
    EXPECT_EQ(test::error_text([&] { f.run(); }).rfind("failed to read the event stream: ", 0), 0u);
    EXPECT_EQ(f.t.err.str(), kThinking + "partial\n\n") << "the error line starts a line of its own";
  }
  {
    StreamFixture f;
    f.server.on("GET", f.path("/state")).reply(Answer::json(200, "{}"));
    f.server.on("POST", f.path("/runs/stream")).reply(Answer::json(404, R"({"detail": "no such assistant"})"));
    EXPECT_NE(test::error_text([&] { f.run(); }).find("no such assistant"), std::string::npos);
  }
  {
    StreamFixture f;
    f.server.on("GET", f.path("/state")).reply(Answer::json(200, "{}"));
    f.server.on("POST", f.path("/runs/stream")).reply(Answer::event_stream().then("data: \xff\n\n"));
    EXPECT_EQ(test::error_text([&] { f.run(); }), "the event stream contains invalid UTF-8");
  }
}

TEST(StreamRun, CtrlCEndsASilentStream) {
  StreamFixture f;
  f.session.stream_idle_timeout = 10s;
  f.server.on("GET", f.path("/state")).reply(Answer::json(200, "{}"));
  f.server.on("POST", f.path("/runs/stream")).reply(Answer::event_stream().then("event: messages\ndata: " + ai("so far") + "\n\n").then("", 10s));
  // Ctrl-C comes once the stream has started and then gone quiet, however slow the machine is.
  std::thread ctrl_c([&] {
    auto until = std::chrono::steady_clock::now() + 5s;
    while (f.server.requests_to("POST", f.path("/runs/stream")).empty() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(400ms);
    f.flag.set();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(f.run().empty());
  ctrl_c.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
  EXPECT_EQ(f.t.err.str(), kThinking + "so far\n\n");
}

}  // namespace
}  // namespace vyr::chat
