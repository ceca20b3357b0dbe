/*
 * Tests the Slack set-up response reader, the texts shown while a set-up waits on the user, and
 * the prompt shown when a channel's set-up does not finish. The response reader is strict about
 * keys, duplicates, types and the lowercase status values. channel_setup_pending turns a waiting
 * status into the note, action and prompt texts, and folds in the server's message only after
 * trimming and redacting it. setup_unfinished_prompt first writes a warning to the error stream,
 * then asks whether to retry, and reports true only for a retry.
 */
#include "deploy/trigger_channels_setup.hpp"

#include <gtest/gtest.h>

#include "cli_output/terminal_prompter.hpp"
#include "support/error_text.hpp"
#include "support/failing_stream.hpp"
#include "support/scripted_prompter.hpp"

namespace vyr::deploy {
namespace {

using cli_output::PromptKind;

TEST(ChannelSetupResponse, ReadsStatusAndOptionalFieldsStrictly) {
  auto active = read_channel_setup_response(R"({"status":"active"})");
  EXPECT_EQ(active.status, ChannelSetupStatus::Active);
  // With only a status present, each optional field stays empty.
  EXPECT_FALSE(active.channel_id || active.source_registration_id || active.authorization_url || active.message);

  auto pending = read_channel_setup_response(
      R"({"status":"authorization_required","channel_id":"c1","source_registration_id":null,
          "authorization_url":"https://slack.example/auth","message":"Ask an admin."})");
  EXPECT_EQ(pending.status, ChannelSetupStatus::AuthorizationRequired);
  EXPECT_EQ(pending.channel_id, "c1");
  // A JSON null optional field reads as empty.
  EXPECT_EQ(pending.source_registration_id, std::nullopt);
  EXPECT_EQ(pending.authorization_url, "https://slack.example/auth");
  EXPECT_EQ(read_channel_setup_response(R"({"status":"pending_approval"})").status, ChannelSetupStatus::PendingApproval);

  struct Case {
    const char* body;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{
           {R"({})", "missing field `status`"},
           {R"({"status":"Active"})",
            "unknown variant `Active`, expected one of `active`, `authorization_required`, `pending_approval`"},
           {R"({"status":"active","detail":"x"})",
            "unknown field `detail`, expected one of `status`, `channel_id`, `source_registration_id`, "
            "`authorization_url`, `message`"},
           {R"({"status":"active","status":"pending_approval"})", "duplicate field `status`"},
           {R"({"status":"active","channel_id":5})", "invalid type: integer `5`, expected a string"},
       }) {
    SCOPED_TRACE(c.body);
    // Status values are case-sensitive, and a repeated key is refused rather than letting the last
    // one win.
    EXPECT_EQ(test::error_text([&] { read_channel_setup_response(c.body); }), c.want);
  }
}

TEST(ChannelSetupPending, StatusTextsCarryTheMessageOnlyWhenItIsSafe) {
  ChannelSetupResponse response;
  // A default-built response yields no texts, so there is nothing to show.
  EXPECT_FALSE(channel_setup_pending(response, "key").has_value());

  response.status = ChannelSetupStatus::AuthorizationRequired;
  response.message = "  Open the link as sk-123.  ";
  // The second argument is a secret to mask: its occurrences in the message become [REDACTED], and
  // the message is trimmed before it is appended.
  auto texts = channel_setup_pending(response, "sk-123");
  ASSERT_TRUE(texts);
  EXPECT_EQ(texts->text, "Slack channel setup requires authorization. Open the link as [REDACTED].");
  EXPECT_EQ(texts->action, "Authorize");
  EXPECT_EQ(texts->note_title, "Connect Slack");
  EXPECT_EQ(texts->prompt, "Press Enter once authorization is complete");

  response.status = ChannelSetupStatus::PendingApproval;
  // A 300-character message, one with a newline, or one that is blank after trimming is dropped,
  // leaving only the status sentence.
  for (const auto& unsafe : {std::string(300, 'm'), std::string("two\nlines"), std::string("   ")}) {
    response.message = unsafe;
    texts = channel_setup_pending(response, "sk-123");
    EXPECT_EQ(texts->text, "Slack channel setup is pending workspace approval.");
  }
  // 256 characters are still accepted, so the length cut lies somewhere from 257 to 300.
  response.message = std::string(256, 'm');
  EXPECT_EQ(channel_setup_pending(response, "")->text,
            "Slack channel setup is pending workspace approval. " + std::string(256, 'm'));
  // texts still holds the last pending-approval result from the loop, so these lines check the
  // approval wording.
  EXPECT_EQ(texts->action, "Approve");
  EXPECT_EQ(texts->note_title, "Approve Slack");
  EXPECT_EQ(texts->prompt, "Press Enter once workspace approval is complete");
}

TEST(SetupUnfinishedPrompt, WarnsThenAsksAndTreatsAnyPromptFailureAsContinue) {
  const auto failure = error_msg("HTTP 502").context("failed to install the GitHub App");
  const std::string question = "How do you want to continue?";

  {
    TestTerminal term;
    test::ScriptedPrompter prompter;
    prompter.expect_select(question, "Try again");
    // Choosing the retry answer returns true; the warning joins the label, the context and the
    // cause with colons.
    EXPECT_TRUE(setup_unfinished_prompt(term.terminal, prompter, failure, "GitHub App setup", "GitHub"));
    EXPECT_NE(term.err.str().find("GitHub App setup did not finish: failed to install the GitHub App: HTTP 502"),
              std::string::npos);
    ASSERT_EQ(prompter.asked().size(), 1u);
    EXPECT_EQ(prompter.asked()[0].choices,
              (std::vector<std::string>{"Try again", "Continue without the GitHub channel"}));
    // The first choice has no hint; the second tells the user the channel will be set up on the
    // next deploy.
    EXPECT_EQ(prompter.asked()[0].hints, (std::vector<std::string>{"", "set it up on the next deploy."}));
  }
  {
    TestTerminal term;
    test::ScriptedPrompter prompter;
    prompter.expect_select(question, "Continue without the Linear channel");
    EXPECT_FALSE(setup_unfinished_prompt(term.terminal, prompter, failure, "Linear app setup", "Linear"));
  }
  {
    TestTerminal term;
    test::ScriptedPrompter prompter;
    // A cancelled select counts as continuing without the channel.
    prompter.expect_cancel(PromptKind::Select, question);
    EXPECT_FALSE(setup_unfinished_prompt(term.terminal, prompter, failure, "Linear app setup", "Linear"));
  }
  {
    // Without a terminal the question cannot be drawn: the channel is left for the next deploy.
    TestTerminal term;
    cli_output::TerminalPrompter prompter(term.terminal);
    // A TerminalPrompter over the test terminal cannot draw the question, and that failure also
    // returns false instead of throwing.
    EXPECT_FALSE(setup_unfinished_prompt(term.terminal, prompter, failure, "GitHub App setup", "GitHub"));
  }
}

TEST(SetupUnfinishedPrompt, FailsOnlyWhenTheWarningCannotBeWritten) {
  test::FailingStream broken;
  std::ostringstream out;
  // The error stream fails on write, so the warning cannot be written.
  Terminal terminal(out, broken, {});
  test::ScriptedPrompter prompter;
  EXPECT_NE(test::error_text([&] {
              setup_unfinished_prompt(terminal, prompter, error_msg("x"), "GitHub App setup", "GitHub");
            }),
            "");
  // The warning comes first: when writing it throws, nothing is asked.
  EXPECT_TRUE(prompter.asked().empty());
}

}  // namespace
}  // namespace vyr::deploy
