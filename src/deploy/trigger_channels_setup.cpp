/*
 * Turns the platform's JSON answer to a Slack channel set-up into a ChannelSetupResponse, maps a
 * non-active status to the texts shown while a person authorizes or approves, and asks whether to
 * retry a failed GitHub or Linear set-up. read_channel_setup_response comes first, and its result
 * feeds channel_setup_pending, which decides whether any waiting is needed.
 */
#include "deploy/trigger_channels_setup.hpp"

#include <fmt/format.h>

#include "cli_output/log_lines.hpp"
#include "util/json_record.hpp"
#include "util/server_text.hpp"

namespace vyr::deploy {

namespace {

constexpr JsonField kResponseFields[] = {
    {"status", Presence::Required},
    {"channel_id", Presence::Optional},
    {"source_registration_id", Presence::Optional},
    {"authorization_url", Presence::Optional},
    {"message", Presence::Optional},
};

// The longest platform message, in characters, that the pending text may carry.
constexpr std::size_t kMaxShownMessageChars = 256;

// An exact, case-sensitive match, so "Active" throws an error worded like the JSON reader's own.
ChannelSetupStatus parse_status(const std::string& word) {
  if (word == "active") return ChannelSetupStatus::Active;
  if (word == "authorization_required") return ChannelSetupStatus::AuthorizationRequired;
  if (word == "pending_approval") return ChannelSetupStatus::PendingApproval;
  throw error_msg(fmt::format(
      "unknown variant `{}`, expected one of `active`, `authorization_required`, `pending_approval`", word));
}

}  // namespace

ChannelSetupResponse read_channel_setup_response(std::string_view body) {
  // Duplicate keys are rejected while parsing, before the record check refuses unknown keys.
  Json value = parse_json_unique_keys(body);
  JsonRecord record(value, "ChannelSetupResponse", kResponseFields, UnknownKeys::Refuse);
  ChannelSetupResponse response;
  response.status = parse_status(record.string("status"));
  response.channel_id = record.optional_string("channel_id");
  response.source_registration_id = record.optional_string("source_registration_id");
  response.authorization_url = record.optional_string("authorization_url");
  response.message = record.optional_string("message");
  return response;
}

std::optional<ChannelSetupPending> channel_setup_pending(const ChannelSetupResponse& response,
                                                         std::string_view api_key) {
  ChannelSetupPending pending;
  // Active returns before pending is used; the other two statuses fill all four texts.
  switch (response.status) {
    case ChannelSetupStatus::Active: return std::nullopt;
    case ChannelSetupStatus::AuthorizationRequired:
      pending = {"Slack channel setup requires authorization.", "Authorize", "Connect Slack",
                 "Press Enter once authorization is complete"};
      break;
    case ChannelSetupStatus::PendingApproval:
      pending = {"Slack channel setup is pending workspace approval.", "Approve", "Approve Slack",
                 "Press Enter once workspace approval is complete"};
      break;
  }
  // When the sanitizer declines the message, the text stays the status sentence alone.
  if (auto message = sanitize_server_message(response.message, api_key, kMaxShownMessageChars)) {
    pending.text += " " + *message;
  }
  return pending;
}

bool setup_unfinished_prompt(const Terminal& terminal, cli_output::Prompter& prompter, const Error& failure,
                             std::string_view label, std::string_view channel_kind) {
  cli_output::log_warning(terminal, fmt::format("{} did not finish: {}", label,
                                                escape_control_chars(failure.chain_text(), LineBreaks::Keep)));
  cli_output::SelectPrompt question{
      .message = "How do you want to continue?",
      .choices = {{"Try again", ""},
                  {fmt::format("Continue without the {} channel", channel_kind), "set it up on the next deploy."}},
  };
  try {
    // Choice 0 is "Try again"; choice 1 means going on without the channel.
    return prompter.select(question) == 0;
  } catch (const Error&) {
    // A prompt that cannot be drawn, or that was left with Esc or Ctrl-C, goes on without
    // the channel rather than failing a deployment that is already live.
    return false;
  }
}

}  // namespace vyr::deploy
