// What the channel set-ups after a live deploy share: the platform's answer to the Slack
// channel set-up request, and the question asked when a GitHub or Linear set-up failed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli_output/prompter.hpp"
#include "terminal.hpp"
#include "util/error.hpp"

namespace vyr::deploy {

enum class ChannelSetupStatus : std::uint8_t {
  // Set up; the channel receives events.
  Active,
  // Someone must authorize the Slack app first.
  AuthorizationRequired,
  // A Slack workspace administrator must approve the app.
  PendingApproval,
};

struct ChannelSetupResponse {
  ChannelSetupStatus status = ChannelSetupStatus::Active;
  std::optional<std::string> channel_id;
  std::optional<std::string> source_registration_id;
  std::optional<std::string> authorization_url;
  std::optional<std::string> message;
};

// Reads a successful answer's body. Unknown or repeated keys, a missing `status` and a status
// other than "active", "authorization_required" or "pending_approval" throw Error with the
// JSON reader's message ("unknown variant `Active`, expected one of ...").
ChannelSetupResponse read_channel_setup_response(std::string_view body);

// The texts deploy shows while the Slack set-up waits for a person.
struct ChannelSetupPending {
  // The status sentence, with the platform's message after it when that is safe to show.
  std::string text;
  // "Authorize" or "Approve".
  std::string action;
  // "Connect Slack" or "Approve Slack".
  std::string note_title;
  // "Press Enter once ... is complete".
  std::string prompt;
};

// The texts for an answer whose status is not Active. The message is shown only when, with
// every occurrence of `api_key` redacted and trimmed, it is non-empty, at most 256 characters
// and free of control characters. Returns none for an Active answer.
std::optional<ChannelSetupPending> channel_setup_pending(const ChannelSetupResponse& response,
                                                         std::string_view api_key);

// After a failed GitHub or Linear set-up: prints the warning "{label} did not finish: {chain}"
// and asks whether to try again. Returns true for "Try again"; false for going on without the
// channel, which is also the answer when the question cannot be asked or is left with Esc or
// Ctrl-C. Throws Error only when the warning line cannot be written.
bool setup_unfinished_prompt(const Terminal& terminal, cli_output::Prompter& prompter, const Error& failure,
                             std::string_view label, std::string_view channel_kind);

}  // namespace vyr::deploy
