/*
 * Tests compile_schedule_payload, which checks a declared schedule configuration and turns it,
 * with the schedule name and graph name, into a JSON request body. It also tests
 * schedule_run_payload, which splits a compiled body into an optional thread id and a run body
 * that names the assistant. The cases cover a prompt schedule, the optional input, context,
 * timezone and thread settings, cron fields separated by Unicode white space, and a table of
 * refused declarations compared by exact message.
 */
#include "compile/schedules.hpp"

#include <gtest/gtest.h>

#include "support/error_text.hpp"
#include "util/error.hpp"

namespace vyr::compile {
namespace {

// Returns the error text of compiling config, or an empty string if it compiles. The name "daily"
// is fixed, so every expected message mentions schedule 'daily'.
std::string failure(const Json& config) {
  return test::error_text([&] { compile_schedule_payload("daily", config, "support-bot"); });
}

TEST(CompileSchedule, PromptScheduleGetsManagedMetadataAndDefaults) {
  // The cron keeps its outer spaces in the output: it is checked for five fields but passed on as
  // written. A prompt becomes a single user message. Without a thread, on_run_completed is
  // "delete".
  auto payload = compile_schedule_payload(
      "daily", Json{{"cron", " 0 9 * * 1-5 "}, {"prompt", "Summarise the inbox"}}, "support-bot");
  EXPECT_EQ(payload.dump(), Json::parse(R"({
    "graph": "support-bot",
    "schedule": " 0 9 * * 1-5 ",
    "input": {"messages": [{"role": "user", "content": "Summarise the inbox"}]},
    "metadata": {"vyr_managed": true, "vyr_managed_by": "deploy", "vyr_schedule": "daily"},
    "context": {"vyr_schedule": {"name": "daily"}},
    "on_run_completed": "delete"
  })").dump());
}

TEST(CompileSchedule, InputContextTimezoneAndThreads) {
  // deliverTo and deliver_to are both given. The camel-case one, slack, wins and is stored as
  // vyr_schedule.deliver_to in the context, after the user's own context keys.
  auto payload = compile_schedule_payload("daily",
                                          Json{{"cron", "0 9 * * *"},
                                               {"input", Json{{"x", 1}}},
                                               {"context", Json{{"team", "ops"}}},
                                               {"deliverTo", "slack"},
                                               {"deliver_to", "linear"},
                                               {"timezone", "Europe/Paris"},
                                               {"thread", Json{{"mode", "persistent"}, {"id", "t-1"}}}},
                                          "a");
  EXPECT_EQ(payload["input"], Json({{"x", 1}}));
  EXPECT_EQ(payload["context"].dump(), R"({"team":"ops","vyr_schedule":{"name":"daily","deliver_to":"slack"}})");
  EXPECT_EQ(payload["timezone"], "Europe/Paris");
  // A persistent thread's id moves to thread_id, and on_run_completed is then left out.
  EXPECT_EQ(payload["thread_id"], "t-1");
  EXPECT_FALSE(payload.contains("on_run_completed"));
  // The key order is the documented one.
  std::vector<std::string> keys;
  // items() yields keys in stored order, so this check pins the documented order of the output
  // object.
  for (const auto& [k, v] : payload.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"graph", "schedule", "input", "metadata", "context", "timezone",
                                            "thread_id"}));

  // An empty thread object counts as no thread, so the run is still deleted on completion.
  auto empty_thread = compile_schedule_payload(
      "daily", Json{{"cron", "0 9 * * *"}, {"prompt", "p"}, {"thread", Json::object()}}, "a");
  EXPECT_EQ(empty_thread["on_run_completed"], "delete");
}

TEST(CompileSchedule, CronFieldsAreSplitAtAnyWhiteSpace) {
  // No-break, em and ideographic spaces and a tab all separate fields, so this cron has exactly
  // five fields and is kept verbatim.
  auto payload = compile_schedule_payload("daily", Json{{"cron", "\u00a00\u20039\u3000*\t* *\u00a0"}, {"prompt", "p"}}, "a");
  EXPECT_EQ(payload["schedule"], "\u00a00\u20039\u3000*\t* *\u00a0");
}

TEST(CompileSchedule, RefusesInvalidDeclarations) {
  Json base = {{"cron", "0 9 * * *"}, {"prompt", "p"}};
  // with and without derive one invalid variant from the valid base, so each case differs from it
  // in a single key.
  auto with = [&](const char* key, Json value) {
    Json c = base;
    c[key] = std::move(value);
    return c;
  };
  auto without = [&](const char* key) {
    Json c = base;
    c.erase(key);
    return c;
  };
  struct Case {
    Json config;
    std::string message;
  };
  // Order of checks seen here: a non-object config fails first. A missing, blank or non-string
  // cron counts as absent, and one with more or fewer than five fields is refused. Having both
  // prompt and input, or neither, is an error. A blank prompt is refused separately. Context may
  // not use `channel` or any `vyr_` key, which the compiler adds itself.
  std::vector<Case> cases = {
      {Json::array(), "schedule 'daily' must be a configuration object"},
      {without("cron"), "schedule 'daily' must declare a non-empty `cron`"},
      {with("cron", "  "), "schedule 'daily' must declare a non-empty `cron`"},
      {with("cron", 5), "schedule 'daily' must declare a non-empty `cron`"},
      {with("cron", "0 9 * * * *"), "schedule 'daily' cron must be a standard 5-field expression"},
      {with("cron", "daily"), "schedule 'daily' cron must be a standard 5-field expression"},
      // No-break and ideographic spaces are white space too.
      {with("cron", "\u00a0\u3000"), "schedule 'daily' must declare a non-empty `cron`"},
      {with("cron", "0\u00a09 * * * *"), "schedule 'daily' cron must be a standard 5-field expression"},
      {with("input", "x"), "schedule 'daily' must define exactly one of `prompt` or `input`"},
      {without("prompt"), "schedule 'daily' must define exactly one of `prompt` or `input`"},
      {with("prompt", "   "), "schedule 'daily' prompt must be a non-empty string"},
      {with("prompt", "\u2003\u00a0"), "schedule 'daily' prompt must be a non-empty string"},
      {with("context", "x"), "schedule 'daily' context must be an object"},
      {with("context", Json{{"channel", "x"}}), "schedule 'daily' context keys `channel` and `vyr_*` are reserved"},
      {with("context", Json{{"vyr_user", 1}}), "schedule 'daily' context keys `channel` and `vyr_*` are reserved"},
      {with("timezone", ""), "schedule 'daily' timezone must be a non-empty string"},
      {with("thread", "x"), "schedule 'daily' thread must be an object"},
      {with("thread", Json{{"mode", "persistent"}}), "schedule 'daily' persistent thread requires an id"},
      {with("thread", Json{{"mode", "forked"}}), "schedule 'daily' has unsupported thread mode 'forked'"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure(c.config), c.message) << c.config.dump();
}

TEST(ScheduleRunPayload, SplitsThreadAndAssistant) {
  // graph becomes assistant_id and thread_id is taken out of the body; other keys such as schedule
  // pass through unchanged.
  auto with_thread = schedule_run_payload("s", Json{{"graph", "bot"}, {"thread_id", "t"}, {"schedule", "x"}});
  EXPECT_EQ(with_thread.thread_id, "t");
  EXPECT_EQ(with_thread.body, Json({{"schedule", "x"}, {"assistant_id", "bot"}}));
  // A graph that is not a string falls back to the assistant "agent", and no thread_id is
  // reported.
  auto bare = schedule_run_payload("s", Json{{"graph", 3}});
  EXPECT_EQ(bare.body["assistant_id"], "agent");
  EXPECT_FALSE(bare.thread_id);
  try {
    schedule_run_payload("s", Json::array());
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.chain_text(), "schedule 's' did not compile to an object");
  }
}

}  // namespace
}  // namespace vyr::compile
