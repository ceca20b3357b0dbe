#include "chat/chat_loop.hpp"

#include <gtest/gtest.h>

#include "chat/dev_server_log.hpp"
#include "support/error_text.hpp"
#include "support/fake_server.hpp"
#include "support/scripted_prompter.hpp"
#include "support/temp_dir.hpp"

namespace vyr::chat {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using Kind = cli_output::PromptKind;

const std::string kThread = "6f1c2b9e-0d7a-4c3e-9b1a-2f4d5e6a7b8c";
const std::string kOther = "0a0b0c0d-1111-4222-8333-444455556666";

TEST(NormalizeRunhallUrl, TrimsAndRequiresABaseUrl) {
  EXPECT_EQ(normalize_runhall_url("  http://localhost:2024///  "), "http://localhost:2024");
  EXPECT_EQ(normalize_runhall_url("https://tunnel.example/base/"), "https://tunnel.example/base");
  EXPECT_EQ(normalize_runhall_url("https://u:secretpw@tunnel.example/"), "https://u:secretpw@tunnel.example");
  EXPECT_EQ(normalize_runhall_url("HTTP://127.0.0.1:9"), "HTTP://127.0.0.1:9");
  struct Case {
    std::string given;
    std::string error;
  };
  const std::string scheme = "Runhall URL must start with http:// or https:// (got ";
  const Case cases[] = {
      {"localhost:2024", scheme + "localhost:2024)"},
      {" ", scheme + " )"},
      {"ftp://x", scheme + "ftp://x)"},
      // The value is shown, but never its user information.
      {"u:secretpw@localhost:2024", scheme + "localhost:2024)"},
      {"ftp://u:secretpw@x/", scheme + "ftp://x/)"},
      // A password holding "/", "?" or "#" ends the authority early, as a reader sees it.
      {"ftp://u:S3cr/3tPw@h", scheme + "ftp://h)"},
      {"u:S3cr?3tPw@h", scheme + "h)"},
      // A scheme behind an invisible character or with a mistyped separator is no host.
      {"\xef\xbb\xbfhttp://alice:Sup3rPw99@127.0.0.1:9/", scheme + "127.0.0.1:9/)"},
      {"\xe2\x80\x8bhttp://alice:Sup3rPw99@127.0.0.1:9/", scheme + "127.0.0.1:9/)"},
      {"https//alice:Sup3rPw99@127.0.0.1:9/", scheme + "127.0.0.1:9/)"},
      {"http;//alice:Sup3rPw99@127.0.0.1:9/", scheme + "127.0.0.1:9/)"},
      // A raw "@" in the password: refused by name, the value not shown.
      {"http://u:S3c@r3tPw@127.0.0.1:9", "Runhall URL must be an http(s) URL"},
      {"https://:2024", "Runhall URL must be an http(s) URL"},
      {"http://u:secretpw@localhost:2024?x=1", "Runhall URL must be an http(s) URL without a query"},
      {"http://localhost:2024/#frag", "Runhall URL must be an http(s) URL without a fragment"},
  };
  for (const auto& c : cases) {
    try {
      normalize_runhall_url(c.given);
      ADD_FAILURE() << c.given;
    } catch (const Error& e) {
      EXPECT_EQ(e.chain_text(), c.error);
      EXPECT_EQ(classify_error_chain(e), ErrorCategory::UserInput);
    }
  }
}

TEST(DevServerLog, TailShowsTheLastTwentyNonBlankLines) {
  test::TempDir dir;
  std::string log;
  for (int i = 1; i <= 30; ++i) log += "line " + std::to_string(i) + (i % 5 == 0 ? "\n  \n\n" : "\r\n");
  auto path = dir.write("dev-server.log", log + "\x1b[31mred\x1b[0m\n");
  std::string want = "Last lines of " + path.string() + ":";
  for (int i = 12; i <= 30; ++i) want += "\nline " + std::to_string(i);
  EXPECT_EQ(dev_server_log_tail(path), want + "\n[31mred[0m");

  const std::string fallback_of = "Its output is in ";
  for (const char* content : {"", "  \n\t\n", "bad \xff byte\n"}) {
    auto p = dir.write("other.log", content);
    EXPECT_EQ(dev_server_log_tail(p), fallback_of + p.string() + ".") << content;
  }
  EXPECT_EQ(dev_server_log_tail(dir / "missing.log"), fallback_of + (dir / "missing.log").string() + ".");
  // Only the end of a long log is read; the cut line is dropped.
  auto big = dir.write("big.log", std::string(5000, 'x') + "\nlast line\n");
  EXPECT_EQ(dev_server_log_tail(big, 100), "Last lines of " + big.string() + ":\nlast line");
}

TEST(DevServerLog, RefusesASymbolicLink) {
  test::TempDir dir;
  auto target = dir.write("precious.txt", "keep");
  std::filesystem::create_symlink(target, dir / "dev-server.log");
  try {
    check_log_not_symlink(dir / "dev-server.log");
    ADD_FAILURE() << "a link was accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.chain_text(), "refusing to write the dev server log through the symlink at " +
                                  (dir / "dev-server.log").string() +
                                  ". Writing it would truncate whatever the link points at. Remove the link, then run "
                                  "`vyr chat` again.");
    EXPECT_EQ(classify_error_chain(e), ErrorCategory::Project);
  }
  EXPECT_NO_THROW(check_log_not_symlink(dir / "missing.log"));
  EXPECT_NO_THROW(check_log_not_symlink(target));
}

struct ChatFixture {
  test::FakeServer server;
  TestTerminal t{Terminal::Flags{.stdin_tty = true}};
  test::ScriptedPrompter prompter;
  InterruptFlag flag;
  ChatTerminal io{t.terminal, prompter, flag};
  ChatSession session{{server.base_url(), http::Client({"vyr-test", nullptr, {}, 5s})}, "agent-1", 2s};

  static std::string state(const std::string& extra = "") {
    return R"({"values": {"messages": []})" + extra + "}";
  }
  static std::string token(const std::string& text) {
    return "event: messages\ndata: " + Json::array({Json{{"type", "ai"}, {"content", text}}}).dump() + "\n\n";
  }
  void reply_run(const std::string& thread, const std::string& text) {
    server.on("POST", "/threads/" + thread + "/runs/stream").reply(Answer::event_stream().then(token(text)));
  }
};

TEST(OpenChatThread, CreatesOrResumesAThread) {
  struct Case {
    const char* name;
    std::optional<std::string> requested;
    const char* answer;
    std::string want;  // the thread id, or the error
  };
  for (const auto& c : std::vector<Case>{
           {"new", std::nullopt, R"({"thread_id": "6F1C2B9E-0D7A-4C3E-9B1A-2F4D5E6A7B8C"})", kThread},
           {"resumed, answer's id wins", "  {6F1C2B9E-0D7A-4C3E-9B1A-2F4D5E6A7B8C}  ",
            R"({"thread_id": "0a0b0c0d-1111-4222-8333-444455556666"})", kOther},
           {"missing id", std::nullopt, R"({"id": "x"})", "the Runhall did not return a thread_id"},
           {"id not a string", std::nullopt, R"({"thread_id": 7})", "the Runhall did not return a thread_id"},
           {"id not a UUID", std::nullopt, R"({"thread_id": "t-1"})",
            "the Runhall returned an invalid thread_id: invalid UUID \"t-1\""},
       }) {
    ChatFixture f;
    if (c.requested) {
      f.server.on("GET", "/threads/" + kThread).reply(Answer::json(200, c.answer));
    } else {
      f.server.on("POST", "/threads").reply(Answer::json(200, c.answer));
    }
    std::string got;
    try {
      got = open_chat_thread(f.session, c.requested);
    } catch (const Error& e) {
      got = e.chain_text();
    }
    EXPECT_EQ(got, c.want) << c.name;
    if (!c.requested) {
      EXPECT_EQ(f.server.requests().at(0).body, "{}") << c.name;
    }
  }
  ChatFixture f;
  try {
    open_chat_thread(f.session, std::string(" not-a-uuid "));
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.chain_text(), "--thread must be a UUID (got not-a-uuid)");
    EXPECT_EQ(classify_error_chain(e), ErrorCategory::UserInput);
  }
}

TEST(RunChat, HoldsAConversationUntilTheUserLeaves) {
  ChatFixture f;
  std::string t = "/threads/" + kThread;
  f.server.on("GET", t + "/state").reply_always(Answer::json(200, ChatFixture::state()));
  f.server.on("POST", t + "/runs/stream")
      .reply(Answer::event_stream().then(ChatFixture::token("Hi!")))
      .reply(Answer::event_stream().then(ChatFixture::token("Sure.")));
  f.server.on("POST", "/threads").reply(Answer::json(200, R"({"thread_id": ")" + kOther + "\"}"));
  f.server.on("GET", "/threads/" + kOther + "/state").reply_always(Answer::json(200, ChatFixture::state()));
  f.reply_run(kOther, "Fresh start.");
  f.prompter.expect_text("You", {"   ", "  hello  "})
      .expect_text("You", {"/EXIT"})
      .expect_text("You", {"  /new "})
      .expect_text("You", {"again"})
      .expect_text("You", {"/quit"});
  std::string thread = kThread;
  EXPECT_EQ(run_chat(f.session, thread, f.io), Outcome::success());
  EXPECT_EQ(thread, kOther);
  EXPECT_EQ(f.prompter.asked().at(0).refusals, std::vector<std::string>{"Type a message first"});
  EXPECT_EQ(f.prompter.asked().at(0).theme, "chat");
  EXPECT_EQ(f.prompter.asked().at(0).placeholder, "Message the agent");
  auto runs = f.server.requests_to("POST", t + "/runs/stream");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].json()["input"]["messages"][0]["content"], "hello");
  EXPECT_EQ(runs[1].json()["input"]["messages"][0]["content"], "/EXIT") << "a command in capitals is a message";
  EXPECT_EQ(f.server.requests_to("POST", "/threads/" + kOther + "/runs/stream").at(0).json()["input"]["messages"][0]["content"],
            "again");
  std::string err = f.t.err.str();
  EXPECT_NE(err.find("Hi!\n\n"), std::string::npos);
  EXPECT_NE(err.find("New thread: " + kOther + "\n\n"), std::string::npos);
}

TEST(RunChat, AnswersAPendingPauseFirstAndResumesTheRun) {
  ChatFixture f;
  std::string t = "/threads/" + kThread;
  f.server.on("GET", t + "/state")
      .reply(Answer::json(200, R"({"interrupts": [{"id": "i1", "value": "Which city?"}]})"))
      .reply(Answer::json(200, ChatFixture::state()));
  f.reply_run(kThread, "Paris it is.");
  f.prompter.expect_text("Your reply", {"Paris"}).expect_end_of_input(Kind::Text, "You");
  std::string thread = kThread;
  EXPECT_EQ(run_chat(f.session, thread, f.io), Outcome::success());
  EXPECT_EQ(f.server.requests_to("POST", t + "/runs/stream").at(0).body,
            R"({"command":{"resume":"Paris"},"assistant_id":"agent-1","stream_mode":["messages-tuple","values"]})");
}

TEST(RunChat, EndsCancelledOrWithTheError) {
  {
    // Esc at a review prompt cancels; nothing is sent.
    ChatFixture f;
    f.server.on("GET", "/threads/" + kThread + "/state")
        .reply(Answer::json(200, R"({"interrupts": [{"value": "?"}]})"));
    f.prompter.expect_cancel(Kind::Text, "Your reply");
    std::string thread = kThread;
    EXPECT_EQ(run_chat(f.session, thread, f.io), Outcome::cancelled());
  }
  {
    // Esc at the message prompt leaves with success.
    ChatFixture f;
    f.server.on("GET", "/threads/" + kThread + "/state").reply(Answer::json(200, ChatFixture::state()));
    f.prompter.expect_cancel(Kind::Text, "You");
    std::string thread = kThread;
    EXPECT_EQ(run_chat(f.session, thread, f.io), Outcome::success());
  }
  {
    // Ctrl-C during a run: the next round ends as cancelled.
    ChatFixture f;
    std::string t = "/threads/" + kThread;
    f.server.on("GET", t + "/state").reply_always(Answer::json(200, ChatFixture::state()));
    f.server.on("POST", t + "/runs/stream")
        .reply(Answer::event_stream().then(ChatFixture::token("a")).then(ChatFixture::token("b"), 200ms));
    f.prompter.expect_text("You", {"go"});
    std::thread ctrl_c([&] {
      std::this_thread::sleep_for(100ms);
      f.flag.set();
    });
    std::string thread = kThread;
    EXPECT_EQ(run_chat(f.session, thread, f.io), Outcome::cancelled());
    ctrl_c.join();
  }
  {
    ChatFixture f;
    f.server.on("GET", "/threads/" + kThread + "/state").reply(Answer::json(500, R"({"detail": "db down"})"));
    std::string thread = kThread;
    EXPECT_NE(test::error_text([&] { run_chat(f.session, thread, f.io); }).find("db down"), std::string::npos);
  }
}

}  // namespace
}  // namespace vyr::chat
