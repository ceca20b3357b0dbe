// The scripted prompter is what command tests answer prompts with; a fault in it would
// hide faults in every command that asks.
#include "support/scripted_prompter.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "util/error.hpp"

namespace vyr::test {
namespace {

using cli_output::PromptKind;

// Expectations queue in the order they are chained, and each prompt call must match the next one
// by kind and message.
TEST(ScriptedPrompter, AnswersInOrderAndRecordsWhatWasAsked) {
  ScriptedPrompter prompter;
  // The text answers are tried in turn: "1bad" is refused by the validator and kept as a refusal,
  // then "good" passes.
  prompter.expect_text("Name your agent", {"1bad", "good"})
      .expect_select("Handoff to a coding agent", "Exit")
      .expect_confirm("Delete 'x'?", true)
      .expect_password("Secret value", {"s3cret"});
  {
    cli_output::ScopedPromptTheme theme(std::make_shared<cli_output::InitPromptTheme>());
    auto name = prompter.text({"Name your agent", "my-agent", true, [](const std::string& v) -> std::optional<std::string> {
                                 if (v[0] == '1') return "starts with a digit";
                                 return std::nullopt;
                               }});
    EXPECT_EQ(name, "good");
  }
  // The select expectation names a choice by label, and the call returns that choice's index, 1
  // for "Exit".
  EXPECT_EQ(prompter.select({"Handoff to a coding agent", {{"Cindrals Code", ""}, {"Exit", ""}}, 0}), 1u);
  // The scripted true wins over the prompt's default of false, and that default is still recorded
  // in asked.
  EXPECT_TRUE(prompter.confirm({"Delete 'x'?", false}));
  EXPECT_EQ(prompter.password({"Secret value", {}}), "s3cret");
  EXPECT_EQ(prompter.remaining(), 0u);

  const auto& asked = prompter.asked();
  ASSERT_EQ(asked.size(), 4u);
  // The theme is recorded by name when the prompt is asked: "init" inside the scoped theme,
  // "default" once it has ended.
  EXPECT_EQ(asked[0].theme, "init");
  EXPECT_EQ(asked[0].placeholder, "my-agent");
  EXPECT_EQ(asked[0].refusals, std::vector<std::string>{"starts with a digit"});
  EXPECT_EQ(asked[1].theme, "default");
  EXPECT_EQ(asked[1].choices, (std::vector<std::string>{"Cindrals Code", "Exit"}));
  EXPECT_EQ(asked[2].confirm_default, false);
}

TEST(ScriptedPrompter, CancelThrowsTheInterruption) {
  ScriptedPrompter prompter;
  prompter.expect_cancel(PromptKind::Text, "Name your agent");
  try {
    prompter.text({"Name your agent", "", true, {}});
    ADD_FAILURE() << "not cancelled";
  } catch (const Error& e) {
    EXPECT_TRUE(is_cancelled(e));
  }
}

TEST(ScriptedPrompter, RejectsUnexpectedPrompts) {
  // Each bad case must both report a non-fatal test failure with the quoted text and throw Error
  // to the caller.
  EXPECT_NONFATAL_FAILURE(
      {
        ScriptedPrompter prompter;
        EXPECT_THROW(prompter.confirm({"Surprise?", true}), Error);
      },
      "unexpected confirm prompt \"Surprise?\"");
  EXPECT_NONFATAL_FAILURE(
      {
        ScriptedPrompter prompter;
        prompter.expect_text("A", {"x"});
        EXPECT_THROW(prompter.text({"B", "", false, {}}), Error);
      },
      "expected text prompt \"A\", got text prompt \"B\"");
  // No prompt call is made, so the failure can only come when the prompter ends with the confirm
  // still queued.
  EXPECT_NONFATAL_FAILURE({ ScriptedPrompter prompter; prompter.expect_confirm("Never asked?", true); },
                          "was never asked");
  // An empty answer to a required prompt is refused, and with no answers left the prompter fails.
  EXPECT_NONFATAL_FAILURE(
      {
        ScriptedPrompter prompter;
        prompter.expect_text("Q", {""});
        EXPECT_THROW(prompter.text({"Q", "", true, {}}), Error);
      },
      "every scripted answer to \"Q\" was refused");
  EXPECT_NONFATAL_FAILURE(
      {
        ScriptedPrompter prompter;
        prompter.expect_select("Q", "Missing");
        EXPECT_THROW(prompter.select({"Q", {{"A", ""}}, 0}), Error);
      },
      "offers no choice \"Missing\"");
}

}  // namespace
}  // namespace vyr::test
