// The agent's pauses for a human: finding a thread's pending interrupts, asking the user about
// each of them and building the value that resumes the run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/chat_session.hpp"
#include "util/json.hpp"

namespace vyr::chat {

struct PendingInterrupt {
  std::optional<std::string> id;
  Json value;
  std::optional<Json> response_schema;
};

// The interrupts held by `value`: an array (each element one interrupt, ids defaulting to
// `fallback_id`) or an object keyed by id (a member holding an array gives one interrupt per
// element). Anything else, and none, gives no interrupts.
std::vector<PendingInterrupt> parse_interrupts(const Json* value, const std::optional<std::string>& fallback_id);

// The pending interrupts of the thread's state: its "interrupts", else those of its "tasks",
// else the "__interrupt__" of its values. Throws the errors of the Runhall requests.
std::vector<PendingInterrupt> fetch_pending_interrupts(const ChatSession& session, std::string_view thread_id);

// Asks the user about each interrupt in order and returns the resume value; none when the user
// left a prompt with Esc or Ctrl-C (nothing is sent then). Throws Error for an interrupt the
// chat cannot answer, for interrupts that cannot be told apart, and for a failed prompt; and,
// before anything is shown, the UserInput error "the run paused for a tool review (or: your
// reply), which requires a terminal; ..." when standard input is not a terminal.
std::optional<Json> answer_interrupts(const std::vector<PendingInterrupt>& interrupts, const ChatTerminal& io);

// A proposed tool call for a note: the name in bold, then its arguments as indented JSON,
// control characters removed.
std::string render_tool_call(const Json& call, bool colour);

}  // namespace vyr::chat
