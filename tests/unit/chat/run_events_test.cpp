#include "chat/run_events.hpp"

#include <gtest/gtest.h>

#include "support/error_text.hpp"

namespace vyr::chat {
namespace {

Json j(std::string_view text) { return parse_json(text); }

TEST(MessageText, TakesStringsAndTextParts) {
  struct Case {
    const char* content;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{
           {R"("plain")", "plain"},
           {R"(["a", {"type": "text", "text": "b"}, {"type": "image", "text": "x"}, {"type": "text"}, 3, "c"])",
            "abc"},
           {"null", ""},
           {"42", ""},
           {R"({"text": "no"})", ""},
       }) {
    Json content = j(c.content);
    EXPECT_EQ(message_text(&content), c.want) << c.content;
  }
  EXPECT_EQ(message_text(nullptr), "");
}

TEST(ToolCallsOfMessage, KeysByIdThenIndexThenName) {
  Json message = j(R"({
    "tool_call_chunks": [{"id": "c1", "name": " search "}, {"index": 0, "name": "fetch"}, {"name": "   "}],
    "tool_calls": [{"id": "", "name": "plain"}, {"name": 5}, "junk"]
  })");
  EXPECT_EQ(tool_calls_of_message(message),
            (std::vector<ToolCallRef>{{"c1", "search"}, {"index:0", "fetch"}, {"name:plain", "plain"}}));
  EXPECT_TRUE(tool_calls_of_message(j(R"({"tool_calls": "x"})")).empty());
}

TEST(FinalTextOf, PicksTheNewestAnswerNotInTheBaseline) {
  const char* baseline = R"({"messages": [
      {"type": "human", "id": "h1", "content": "hi"},
      {"type": "ai", "id": "a1", "content": "old answer"}]})";
  struct Case {
    const char* name;
    const char* baseline;
    const char* snapshot;
    std::optional<std::string> want;
  };
  for (const auto& c : std::vector<Case>{
           {"new message with id", baseline,
            R"({"messages": [{"type": "human", "id": "h1", "content": "hi"},
                {"type": "ai", "id": "a1", "content": "old answer"},
                {"type": "human", "id": "h2", "content": "more"},
                {"type": "AIMessage", "id": "a2", "content": [{"type": "text", "text": "new answer"}]}]})",
            "new answer"},
           {"same id and text as before", baseline,
            R"({"messages": [{"type": "human", "id": "h1", "content": "hi"},
                {"type": "ai", "id": "a1", "content": "old answer"}]})",
            std::nullopt},
           {"same id, changed text", baseline,
            R"({"messages": [{"type": "ai", "id": "a1", "content": "edited"}]})", "edited"},
           {"no id, beyond an unchanged prefix", baseline,
            R"({"messages": [{"type": "human", "id": "h1", "content": "hi"},
                {"type": "ai", "id": "a1", "content": "old answer"},
                {"type": "ai", "content": "fresh"}]})",
            "fresh"},
           {"no id, prefix changed", baseline,
            R"({"messages": [{"type": "human", "id": "hX", "content": "other"},
                {"type": "ai", "id": "a1", "content": "old answer"},
                {"type": "ai", "content": "fresh"}]})",
            std::nullopt},
           {"newest is a tool message", "null",
            R"({"messages": [{"type": "ai", "content": "answer"}, {"type": "tool", "content": "result"}]})",
            "answer"},
           {"blank answer", "null", R"({"messages": [{"type": "ai", "content": "  \n"}]})", std::nullopt},
           {"no messages array", baseline, R"({"other": 1})", std::nullopt},
       }) {
    EXPECT_EQ(final_text_of(j(c.baseline), j(c.snapshot)), c.want) << c.name;
  }
}

TEST(DecodeRunEvent, SortsEventsAndRefusesMalformedData) {
  Json none;
  auto decoded = decode_run_event({"messages", R"([{"type": "AIMessageChunk", "content": "hi"}, {"meta": 1}])"}, none);
  ASSERT_TRUE(std::holds_alternative<AiChunk>(decoded));
  EXPECT_EQ(std::get<AiChunk>(decoded).text, "hi");
  decoded = decode_run_event({"messages", R"([{"type": "tool", "content": "42"}])"}, none);
  ASSERT_TRUE(std::holds_alternative<ToolResult>(decoded));
  EXPECT_EQ(std::get<ToolResult>(decoded).name, "tool");
  EXPECT_TRUE(std::holds_alternative<IgnoredEvent>(decode_run_event({"messages", "[]"}, none)));
  EXPECT_TRUE(std::holds_alternative<IgnoredEvent>(decode_run_event({"messages", R"([{"type": "human"}])"}, none)));
  EXPECT_TRUE(std::holds_alternative<IgnoredEvent>(decode_run_event({"metadata", "not json"}, none)));
  EXPECT_TRUE(std::holds_alternative<IgnoredEvent>(decode_run_event({"", "x"}, none)));
  decoded = decode_run_event({"values", R"({"__interrupt__": [{"value": "ok?", "id": "i1"}]})"}, none);
  ASSERT_TRUE(std::holds_alternative<StateSnapshot>(decoded));
  EXPECT_EQ(std::get<StateSnapshot>(decoded).interrupts.size(), 1u);
  EXPECT_EQ(std::get<RunError>(decode_run_event({"error", "boom"}, none)).data, "boom");

  EXPECT_EQ(test::error_text([&] { decode_run_event({"messages", "{oops"}, none); })
                .rfind("the Runhall sent a malformed messages event", 0),
            0u);
  EXPECT_EQ(test::error_text([&] { decode_run_event({"values", ""}, none); })
                .rfind("the Runhall sent a malformed values event", 0),
            0u);
}

}  // namespace
}  // namespace vyr::chat
