// `vyr chat` as a user meets it: a pseudo-terminal, the real binary, and a scripted Runhall.
#include <gtest/gtest.h>

#include "support/fake_runhall.hpp"
#include "support/pty_driver.hpp"
#include "support/run_vyr.hpp"
#include "support/temp_dir.hpp"

namespace vyr::test {
namespace {

using namespace std::chrono_literals;

const std::string kThread = "6f1c2b9e-0d7a-4c3e-9b1a-2f4d5e6a7b8c";
const char* kEmptyState = R"({"values": {"messages": []}})";

struct ChatE2e : ::testing::Test {
  FakeServer server;
  TempDir dir;
  runhall::Thread thread{server, kThread};

  PtyCommand chat(std::vector<std::string> extra = {}) const {
    PtyCommand command;
    command.program = vyr_binary();
    command.args = {"chat", "--url", server.base_url() + "/", "--assistant", "helper"};
    command.args.insert(command.args.end(), extra.begin(), extra.end());
    command.cwd = dir.path();
    command.env = {{"HOME", dir.path().string()}};
    command.cols = 200;
    command.rows = 50;
    return command;
  }

  static void say(PtySession& s, std::string_view text) {
    ASSERT_TRUE(s.wait_for_screen("Message the agent")) << s.screen();
    s.type(text);
    s.press(PtyKey::Enter);
  }
};

TEST_F(ChatE2e, TwoMessagesWithATokenStreamThenExit) {
  thread.created().state_always(kEmptyState);
  // The second event arrives in two reads cut inside a two-byte character.
  std::string second = runhall::tokens("lo th\xc3\xa9re!");
  std::size_t cut = second.find('\xc3') + 1;
  thread.run(Answer::event_stream()
                 .then(runhall::tokens("Hel"))
                 .then(second.substr(0, cut), 30ms)
                 .then(second.substr(cut), 30ms));
  // The last event has no blank line after it: the end of the body completes it.
  std::string unfinished = runhall::tokens("Second answer.");
  unfinished.resize(unfinished.size() - 2);
  thread.run(Answer::event_stream().then(unfinished));
  PtySession s(chat());
  ASSERT_TRUE(s.wait_for_screen("Runhall: " + server.base_url())) << s.screen();
  EXPECT_TRUE(s.wait_for_screen("Assistant: helper"));
  EXPECT_TRUE(s.wait_for_screen("Thread: " + kThread));
  say(s, "hello");
  ASSERT_TRUE(s.wait_for_screen("Hello th\xc3\xa9re!")) << s.screen();
  say(s, "and again");
  ASSERT_TRUE(s.wait_for_screen("Second answer.")) << s.screen();
  say(s, "/exit");
  ASSERT_EQ(s.wait_exit(), 0) << s.screen();
  EXPECT_TRUE(s.wait_for_screen("Resume this conversation with vyr chat --url '" + server.base_url() +
                                "' --assistant 'helper' --thread '" + kThread + "' -- '.'"))
      << s.screen();
  auto runs = thread.runs_sent();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].dump(), R"({"input":{"messages":[{"role":"human","content":"hello"}]},"assistant_id":"helper",)"
                            R"("stream_mode":["messages-tuple","values"]})");
  EXPECT_EQ(runs[1]["input"]["messages"][0]["content"], "and again");
}

TEST_F(ChatE2e, SnapshotsToolCallsAndResults) {
  thread.created().state_always(kEmptyState);
  Json call{{"tool_call_chunks", Json::array({Json{{"id", "c1"}, {"name", "get_weather"}}})}};
  thread.run(Answer::event_stream()
                 .then(runhall::tokens("", call))
                 .then(runhall::tool_result("get_weather", "Sunny, 21 C\nwind 3 km/h"))
                 .then(runhall::values({{"messages", Json::array({Json{{"type", "human"}, {"content", "w?"}},
                                                                  Json{{"type", "ai"}, {"content", "It is sunny."}}})}})));
  PtySession s(chat());
  say(s, "weather?");
  ASSERT_TRUE(s.wait_for_screen("⚙ get_weather")) << s.screen();
  ASSERT_TRUE(s.wait_for_screen("↳ get_weather: Sunny, 21 C…")) << s.screen();
  ASSERT_TRUE(s.wait_for_screen("It is sunny.")) << s.screen();
  s.press(PtyKey::Escape);
  EXPECT_EQ(s.wait_exit(), 0) << s.screen();
}

TEST_F(ChatE2e, APauseIsReviewedInPlaceAndTheRunResumed) {
  Json approval = Json::array({Json{
      {"id", "int-1"},
      {"value", {{"type", "tool_approval"}, {"name", "send_email"}, {"args", {{"to", "ann"}}}}},
      {"response_schema",
       {{"anyOf", Json::array({Json{{"properties", {{"type", {{"const", "approve"}}}}}},
                               Json{{"properties", {{"type", {{"const", "edit"}}}}}},
                               Json{{"properties", {{"type", {{"const", "reject"}}}}}}})}}}}});
  thread.created()
      .state(kEmptyState)
      .state(kEmptyState)
      .state(Json{{"interrupts", approval}}.dump())
      .state(kEmptyState);
  thread.run(Answer::event_stream().then(runhall::values({{"__interrupt__", approval}})));
  thread.run(Answer::event_stream().then(runhall::tokens("Sent to bob.")));
  PtySession s(chat());
  say(s, "email ann");
  ASSERT_TRUE(s.wait_for_screen("The agent wants to run a tool")) << s.screen();
  ASSERT_TRUE(s.wait_for_screen("Allow it?")) << s.screen();
  EXPECT_TRUE(s.wait_for_screen("\"to\": \"ann\""));
  s.press(PtyKey::Down);
  s.press(PtyKey::Enter);
  ASSERT_TRUE(s.wait_for_screen("New arguments as JSON")) << s.screen();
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

TEST_F(ChatE2e, ResumesAThreadAndEndsOnAnErrorEvent) {
  thread.found().state_always(kEmptyState);
  thread.run(Answer::event_stream().then(runhall::tokens("Working")).then(runhall::event("error", "model overloaded")));
  PtySession s(chat({"--thread", "  " + std::string("6F1C2B9E-0D7A-4C3E-9B1A-2F4D5E6A7B8C")}));
  ASSERT_TRUE(s.wait_for_screen("Thread: " + kThread)) << s.screen();
  say(s, "go on");
  ASSERT_EQ(s.wait_exit(), 1) << s.screen();
  EXPECT_TRUE(s.wait_for_screen("error: the run failed: model overloaded")) << s.screen();
  EXPECT_EQ(server.requests_to("POST", "/threads").size(), 0u);
}

TEST_F(ChatE2e, ReusesTheLocalServerNamedByTheStagedEnvironment) {
  runhall::serve_health(server);
  write_text(dir / ".vyr/dev/.env", "VYR_PUBLIC_API_URL=" + server.base_url() + "\nVYR_ASSISTANT_ID=staged-agent\n");
  thread.created().state_always(kEmptyState);
  PtyCommand command = chat();
  command.args = {"chat"};
  PtySession s(command);
  ASSERT_TRUE(s.wait_for_screen("Assistant: staged-agent")) << s.screen();
  say(s, "/exit");
  ASSERT_EQ(s.wait_exit(), 0) << s.screen();
  EXPECT_EQ(s.screen().find("Server log"), std::string::npos);
  EXPECT_EQ(s.screen().find("--url"), std::string::npos) << "the resume hint names no URL that was not given";
  EXPECT_EQ(server.requests_to("GET", "/ok").size(), 1u);
}

TEST_F(ChatE2e, RefusesAUrlWithoutAScheme) {
  PtyCommand command = chat();
  command.args = {"chat", "--url", "localhost:2024"};
  PtySession s(command);
  EXPECT_EQ(s.wait_exit(), 1);
  EXPECT_TRUE(s.wait_for_screen("error: Runhall URL must start with http:// or https:// (got localhost:2024)"))
      << s.screen();
}

}  // namespace
}  // namespace vyr::test
