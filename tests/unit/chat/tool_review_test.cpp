/*
 * Tests how the pending interrupts of a chat thread are read and answered on the terminal.
 * parse_interrupts turns a raw JSON value into PendingInterrupt records, and
 * fetch_pending_interrupts finds them in a thread's state served by a fake server.
 * answer_interrupts asks through a scripted prompter and builds the resume value. Each case
 * scripts the prompts in the order they must come, then checks the JSON produced, what was asked,
 * the note on standard error, or the error text. render_tool_call is checked for its bold name and
 * escaped arguments.
 */
#include "chat/tool_review.hpp"

#include <gtest/gtest.h>

#include "support/error_text.hpp"
#include "support/fake_server.hpp"
#include "support/scripted_prompter.hpp"

namespace vyr::chat {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using Kind = cli_output::PromptKind;

// Lets cases be written as JSON text literals.
Json parsed(std::string_view text) { return parse_json(text); }

// The fallback id fills in only where an entry has none: the first array entry becomes "task"
// while the second keeps "own". In an object the key serves as the id of its array members, and an
// empty "id" also takes the key, so "y" gets "k". A member with its own id ("mine") keeps it. A
// null response_schema counts as none. Without a value member the whole interrupt becomes the
// value. A string gives no interrupts, and so does a null pointer.
TEST(ParseInterrupts, ReadsArraysAndObjectsKeyedById) {
  struct Case {
    const char* name;
    const char* value;
    std::optional<std::string> fallback;
    // id, value, schema (as JSON text, "" for none) per interrupt
    std::vector<std::tuple<std::optional<std::string>, std::string, std::string>> want;
  };
  for (const auto& c : std::vector<Case>{
           {"array with fallback", R"([{"value": 1}, {"id": "own", "value": 2, "response_schema": {"a": 1}}])", "task",
            {{"task", "1", ""}, {"own", "2", R"({"a":1})"}}},
           {"object keyed by id",
            R"({"k": [{"value": "x"}, {"id": "", "value": "y", "response_schema": null}], "m": {"id": "mine", "value": 3}})",
            std::nullopt, {{"k", "\"x\"", ""}, {"k", "\"y\"", ""}, {"mine", "3", ""}}},
           {"no value member: the whole interrupt", R"([{"question": "why?"}])", std::nullopt,
            {{std::nullopt, R"({"question":"why?"})", ""}}},
           {"neither array nor object", R"("text")", std::nullopt, {}},
       }) {
    Json value = parsed(c.value);
    auto got = parse_interrupts(&value, c.fallback);
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].id, std::get<0>(c.want[i])) << c.name;
      // Values are compared through dump(), so the string x is expected as "\"x\"".
      EXPECT_EQ(got[i].value.dump(), std::get<1>(c.want[i])) << c.name;
      // An empty string here stands for "no schema".
      EXPECT_EQ(got[i].response_schema ? got[i].response_schema->dump() : "", std::get<2>(c.want[i])) << c.name;
    }
  }
  EXPECT_TRUE(parse_interrupts(nullptr, "x").empty());
}

// The first case shows that non-empty top-level interrupts win and the task's are ignored. An
// empty top-level list falls through to tasks: an interrupt without an id takes its task's id
// ("t1"), and one with its own id keeps it ("x") even under the numeric task id 5. When the task
// lists are empty, values.__interrupt__ is read. A state with none of these gives nothing.
TEST(FetchPendingInterrupts, InterruptsThenTasksThenValues) {
  struct Case {
    const char* state;
    std::vector<std::string> ids;
  };
  for (const auto& c : std::vector<Case>{
           {R"({"interrupts": [{"id": "top"}], "tasks": [{"id": "t", "interrupts": [{}]}]})", {"top"}},
           {R"({"interrupts": [], "tasks": [{"id": "t1", "interrupts": [{}]}, {"id": 5, "interrupts": [{"id": "x"}]}]})",
            {"t1", "x"}},
           {R"({"tasks": [{"id": "t1", "interrupts": []}], "values": {"__interrupt__": [{"id": "v"}]}})", {"v"}},
           {R"({"values": {"messages": []}})", {}},
       }) {
    test::FakeServer server;
    // The thread id passed below is "t", so the state is served at this path.
    server.on("GET", "/threads/t/state").reply(Answer::json(200, c.state));
    ChatSession session{{server.base_url(), http::Client({"vyr-test", nullptr, {}, 5s})}, "a"};
    std::vector<std::string> ids;
    // "-" marks an interrupt without an id, so a lost id shows in the comparison.
    for (const auto& p : fetch_pending_interrupts(session, "t")) ids.push_back(p.id.value_or("-"));
    EXPECT_EQ(ids, c.ids) << c.state;
  }
}

// Each case builds a fresh Review. The terminal claims a tty on standard input, so
// answer_interrupts agrees to prompt. io is declared last because it refers to t, prompter and
// flag, and members are built in declaration order.
struct Review {
  TestTerminal t{Terminal::Flags{.stdin_tty = true}};
  test::ScriptedPrompter prompter;
  InterruptFlag flag;
  ChatTerminal io{t.terminal, prompter, flag};
};

// Offers all four decisions: three through $ref into $defs and respond inline, so both forms are
// read.
const char* kApprovalSchema = R"({
  "oneOf": [{"$ref": "#/$defs/Approve"}, {"$ref": "#/$defs/Edit"}, {"$ref": "#/$defs/Reject"},
            {"properties": {"type": {"const": "respond"}}}],
  "$defs": {"Approve": {"properties": {"type": {"const": "approve"}}},
            "Edit": {"properties": {"type": {"const": "edit"}}},
            "Reject": {"properties": {"type": {"const": "reject"}}}}})";

// A tool_approval for send_email with args {"to": "ann"}. Passing nullptr leaves response_schema
// empty, which the schema test expects to be refused.
PendingInterrupt approval(const char* schema = kApprovalSchema) {
  PendingInterrupt p;
  p.value = parsed(R"({"type": "tool_approval", "name": "send_email", "args": {"to": "ann"}})");
  if (schema) p.response_schema = parsed(schema);
  return p;
}

// Choices come in a fixed order with one hint each. The note on standard error names the tool and
// shows its arguments indented.
TEST(AnswerInterrupts, ToolApprovalDecisions) {
  {
    Review r;
    r.prompter.expect_select("Allow it?", "Approve");
    EXPECT_EQ(answer_interrupts({approval()}, r.io)->dump(), R"({"type":"approve"})");
    const auto& asked = r.prompter.asked().at(0);
    EXPECT_EQ(asked.choices, (std::vector<std::string>{"Approve", "Edit", "Reject", "Respond"}));
    EXPECT_EQ(asked.hints, (std::vector<std::string>{"run the tool as proposed", "change the arguments, then run it",
                                                     "skip it and tell the agent why",
                                                     "answer for the tool instead of running it"}));
    std::string note = r.t.err.str();
    EXPECT_NE(note.find("The agent wants to run a tool"), std::string::npos);
    EXPECT_NE(note.find("send_email"), std::string::npos);
    EXPECT_NE(note.find("\"to\": \"ann\""), std::string::npos);
  }
  {
    Review r;
    // A reason of only spaces trims to nothing, so the answer carries no message member.
    r.prompter.expect_select("Allow it?", "Reject").expect_text("Reason for the agent (optional)", {"   "});
    EXPECT_EQ(answer_interrupts({approval()}, r.io)->dump(), R"({"type":"reject"})");
  }
  {
    Review r;
    // The reason is trimmed, so " wrong person " is sent as "wrong person".
    r.prompter.expect_select("Allow it?", "Reject").expect_text("Reason for the agent (optional)", {" wrong person "});
    EXPECT_EQ(answer_interrupts({approval()}, r.io)->dump(), R"({"type":"reject","message":"wrong person"})");
  }
  {
    Review r;
    // Respond needs text. The empty first entry is refused with "A value is required." and the
    // second is taken.
    r.prompter.expect_select("Allow it?", "Respond")
        .expect_text("Your answer, given to the agent as the tool's result", {"", "sent already"});
    EXPECT_EQ(answer_interrupts({approval()}, r.io)->dump(), R"({"type":"respond","message":"sent already"})");
    EXPECT_EQ(r.prompter.asked().at(1).refusals, std::vector<std::string>{"A value is required."});
  }
  {
    Review r;
    // "[1]" is valid JSON but not an object, so it is refused before {"to": "bob"} is accepted.
    // The default shown is the proposed args, pretty-printed with a two-space indent.
    // edited_action keeps the original tool name.
    r.prompter.expect_select("Allow it?", "Edit").expect_text("New arguments as JSON", {"[1]", "{\"to\": \"bob\"}"});
    EXPECT_EQ(answer_interrupts({approval()}, r.io)->dump(),
              R"({"type":"edit","edited_action":{"name":"send_email","args":{"to":"bob"}}})");
    const auto& asked = r.prompter.asked().at(1);
    EXPECT_EQ(asked.refusals, std::vector<std::string>{R"(Enter a JSON object, like {"to": "bob"})"});
    EXPECT_EQ(asked.default_value, "{\n  \"to\": \"ann\"\n}");
  }
  {
    // Submitting the default keeps the proposed arguments.
    Review r;
    r.prompter.expect_select("Allow it?", "Edit").expect_text("New arguments as JSON", {""});
    EXPECT_EQ(answer_interrupts({approval()}, r.io)->dump(),
              R"({"type":"edit","edited_action":{"name":"send_email","args":{"to":"ann"}}})");
  }
}

// The schema alone decides what is offered, and the offer is listed in the fixed order: anyOf
// naming reject before approve still gives Approve, Reject. A type outside the four, or no schema
// at all, leaves nothing to offer and ends in an error.
TEST(AnswerInterrupts, ToolApprovalOffersWhatTheSchemaAllows) {
  struct Case {
    const char* schema;
    std::vector<std::string> offered;  // empty: refused
  };
  for (const auto& c : std::vector<Case>{
           {R"({"anyOf": [{"properties": {"type": {"const": "reject"}}}, {"properties": {"type": {"const": "approve"}}}]})",
            {"Approve", "Reject"}},
           {R"({"properties": {"type": {"const": "respond"}}})", {"Respond"}},
           // A reference to a missing definition stays as it is and counts with its own type.
           {R"({"oneOf": [{"$ref": "#/$defs/Gone", "properties": {"type": {"const": "edit"}}}], "$defs": {}})",
            {"Edit"}},
           {R"({"oneOf": [{"properties": {"type": {"const": "maybe"}}}]})", {}},
           {nullptr, {}},
       }) {
    Review r;
    // An empty list in `offered` marks a case that must be refused.
    if (c.offered.empty()) {
      EXPECT_EQ(test::error_text([&] { answer_interrupts({approval(c.schema)}, r.io); }),
                "vyr chat can't answer this tool approval. Answer it in Loomview.")
          << (c.schema ? c.schema : "no schema");
      continue;
    }
    // Only the first offered choice is picked. Respond and Edit then ask a follow-up text, which
    // has to be scripted too.
    r.prompter.expect_select("Allow it?", c.offered.front());
    if (c.offered.front() == "Respond") r.prompter.expect_text("Your answer, given to the agent as the tool's result", {"x"});
    if (c.offered.front() == "Edit") r.prompter.expect_text("New arguments as JSON", {""});
    answer_interrupts({approval(c.schema)}, r.io);
    EXPECT_EQ(r.prompter.asked().at(0).choices, c.offered) << c.schema;
  }
}

// A review with several action requests asks once per request, in order, and collects the answers
// under "decisions". camelCase and snake_case key spellings are both read. Only approve and reject
// are ever offered: search allows edit too but gets Approve and Reject, and delete_file gets only
// Reject. That Reject has its own hint and no reason prompt.
TEST(AnswerInterrupts, ToolReviewAsksPerCallWithApproveAndRejectOnly) {
  PendingInterrupt review;
  review.value = parsed(R"({
    "actionRequests": [{"name": "search", "args": {"q": "x"}}, {"name": "delete_file", "args": {"path": "/tmp/a"}}],
    "reviewConfigs": [{"actionName": "search", "allowedDecisions": ["approve", "reject", "edit"]},
                      {"action_name": "delete_file", "allowed_decisions": ["edit", "respond", "reject"]}]})");
  Review r;
  r.prompter.expect_select("Allow it?", "Approve").expect_select("Allow it?", "Reject");
  EXPECT_EQ(answer_interrupts({review}, r.io)->dump(), R"({"decisions":[{"type":"approve"},{"type":"reject"}]})");
  EXPECT_EQ(r.prompter.asked().at(0).choices, (std::vector<std::string>{"Approve", "Reject"}));
  EXPECT_EQ(r.prompter.asked().at(1).choices, std::vector<std::string>{"Reject"});
  EXPECT_EQ(r.prompter.asked().at(1).hints, std::vector<std::string>{"skip it and let the agent continue"});
}

// Each malformed review fails with its own message and the prompter records no question. The last
// case fails even though "a" allows approve, because "b" allows neither approve nor reject.
TEST(AnswerInterrupts, ToolReviewRefusesWhatItCannotAnswerBeforeAsking) {
  struct Case {
    const char* value;
    const char* error;
  };
  for (const auto& c : std::vector<Case>{
           {R"({"action_requests": {}})", "the tool review action requests must be an array"},
           {R"({"action_requests": [{"args": {}}]})", "the tool review is missing an action name"},
           {R"({"action_requests": [{"name": "a"}]})",
            "the tool review is missing review configs; resume this thread in Loomview"},
           {R"({"action_requests": [{"name": "a"}], "review_configs": [{"action_name": "b"}]})",
            "the tool review is missing an action's policy; resume this thread in Loomview"},
           {R"({"action_requests": [{"name": "a"}], "review_configs": [{"action_name": "a"}]})",
            "the tool review policy is missing allowed decisions"},
           {R"({"action_requests": [{"name": "a"}], "review_configs": [{"action_name": "a", "allowed_decisions": [1]}]})",
            "the tool review allowed decisions must be strings"},
           {R"({"action_requests": [{"name": "a"}, {"name": "b"}],
                "review_configs": [{"action_name": "a", "allowed_decisions": ["approve"]},
                                   {"action_name": "b", "allowed_decisions": ["edit"]}]})",
            "this tool review does not allow approve or reject; resume this thread in Loomview"},
       }) {
    Review r;
    PendingInterrupt p;
    p.value = parsed(c.value);
    EXPECT_EQ(test::error_text([&] { answer_interrupts({p}, r.io); }), c.error);
    EXPECT_TRUE(r.prompter.asked().empty()) << c.value;
  }
}

// A plain pause asks "Your reply". With a single interrupt and no id, the trimmed reply itself is
// the resume value. Several interrupts resume as an object keyed by id, and an empty reply stays
// as "". A missing id among several, or a repeated id, is an error.
TEST(AnswerInterrupts, PlainPausesAndTheResumeValue) {
  auto pause = [](std::optional<std::string> id, const char* value) {
    PendingInterrupt p;
    p.id = std::move(id);
    p.value = parsed(value);
    return p;
  };
  {
    Review r;
    r.prompter.expect_text("Your reply", {"  yes  "});
    // The value holds an escape character. The note must show the text without the ESC byte while
    // keeping "[2J".
    EXPECT_EQ(answer_interrupts({pause(std::nullopt, R"("Ship it?\u001b[2J")")}, r.io)->dump(), R"("yes")");
    std::string note = r.t.err.str();
    EXPECT_NE(note.find("The agent paused and is waiting on you"), std::string::npos);
    EXPECT_NE(note.find("Ship it?[2J"), std::string::npos);
    EXPECT_EQ(note.find('\x1b'), std::string::npos);
  }
  {
    Review r;
    r.prompter.expect_text("Your reply", {"one"}).expect_text("Your reply", {""});
    EXPECT_EQ(answer_interrupts({pause("a", R"({"q": 1})"), pause("b", "2")}, r.io)->dump(), R"({"a":"one","b":""})");
  }
  {
    Review r;
    r.prompter.expect_text("Your reply", {"one"}).expect_text("Your reply", {"two"});
    EXPECT_EQ(test::error_text([&] { answer_interrupts({pause(std::nullopt, "1"), pause("b", "2")}, r.io); }),
              "Cannot resume multiple interrupts without their IDs. Resume this thread in Loomview.");
  }
  {
    Review r;
    r.prompter.expect_text("Your reply", {"one"}).expect_text("Your reply", {"two"});
    EXPECT_EQ(test::error_text([&] { answer_interrupts({pause("a", "1"), pause("a", "2")}, r.io); }),
              "Cannot resume interrupts with duplicate IDs. Resume this thread in Loomview.");
  }
}

// Every answer is asked on the terminal: without one on standard input nothing is shown or asked,
// and the error says what the run waits for.
TEST(AnswerInterrupts, WithoutATerminalNothingIsAskedAndTheErrorSaysWhy) {
  // Each interrupt gets id "i", so the id rules above play no part here.
  auto pending = [](const char* value) {
    PendingInterrupt p;
    p.id = "i";
    p.value = parsed(value);
    return p;
  };
  const PendingInterrupt review = pending(R"({"action_requests": [{"name": "a"}],
      "review_configs": [{"action_name": "a", "allowed_decisions": ["approve"]}]})");
  const PendingInterrupt pause = pending(R"("Ship it?")");
  struct Case {
    const char* name;
    std::vector<PendingInterrupt> interrupts;
    const char* waits_for;
  };
  // In the mixed case the pause comes first, yet the error names the tool review.
  for (const auto& c : std::vector<Case>{
           {"tool approval", {approval()}, "a tool review"},
           {"tool review", {review}, "a tool review"},
           {"plain pause", {pause}, "your reply"},
           {"a pause and a tool approval", {pause, approval()}, "a tool review"},
       }) {
    // Built with default flags, so standard input does not count as a terminal.
    TestTerminal piped;  // standard input is not a terminal
    test::ScriptedPrompter prompter;
    InterruptFlag flag;
    ChatTerminal io{piped.terminal, prompter, flag};
    try {
      answer_interrupts(c.interrupts, io);
      ADD_FAILURE() << c.name << ": answered without a terminal";
    } catch (const Error& e) {
      // The error says what the run waits for and is classed as user input.
      EXPECT_EQ(e.chain_text(), std::string("the run paused for ") + c.waits_for +
                                    ", which requires a terminal; answer it from one with the resume command above")
          << c.name;
      EXPECT_EQ(classify_error_chain(e), ErrorCategory::UserInput) << c.name;
    }
    // Nothing was asked and no note was written, so the terminal check comes before anything is
    // shown.
    EXPECT_TRUE(prompter.asked().empty()) << c.name;
    EXPECT_EQ(piped.err.str(), "") << c.name;
  }
}

// Esc during the reason prompt cancels the whole answer and yields nullopt, not an error. End of
// input is an error, prefixed by what was being read: "the decision" at the select, "the reply" at
// a plain pause.
TEST(AnswerInterrupts, EscCancelsAndOtherPromptFailuresCarryTheirContext) {
  {
    Review r;
    r.prompter.expect_select("Allow it?", "Reject").expect_cancel(Kind::Text, "Reason for the agent (optional)");
    EXPECT_EQ(answer_interrupts({approval()}, r.io), std::nullopt);
  }
  {
    Review r;
    r.prompter.expect_end_of_input(Kind::Select, "Allow it?");
    EXPECT_EQ(test::error_text([&] { answer_interrupts({approval()}, r.io); }),
              "failed to read the decision: the terminal closed while waiting for an answer");
  }
  {
    Review r;
    PendingInterrupt p;
    // A bare JSON string value, so this is a plain pause.
    p.value = "?";
    r.prompter.expect_end_of_input(Kind::Text, "Your reply");
    EXPECT_EQ(test::error_text([&] { answer_interrupts({p}, r.io); }),
              "failed to read the reply: the terminal closed while waiting for an answer");
  }
}

TEST(RenderToolCall, BoldNameAndIndentedArguments) {
  EXPECT_EQ(render_tool_call(parsed(R"({"name": "run\u0007", "args": {"cmd": "ls\u001b"}})"), true),
            "\x1b[1mrun\x1b[0m\n{\n  \"cmd\": \"ls\\u001b\"\n}");
  EXPECT_EQ(render_tool_call(parsed(R"({"name": 3})"), false), "tool\nnull");
}

}  // namespace
}  // namespace vyr::chat
