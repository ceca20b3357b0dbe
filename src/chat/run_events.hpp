// The events of a streamed run, decoded from the server-sent events of the Runhall: message
// chunks in the "messages-tuple" mode, state snapshots in the "values" mode, and errors.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "chat/tool_review.hpp"
#include "util/json.hpp"
#include "util/sse_reader.hpp"

namespace vyr::chat {

struct ToolCallRef {
  // The call's id, else "index:{n}", else "name:{name}": chunks of one call share it.
  std::string key;
  std::string name;
  bool operator==(const ToolCallRef&) const = default;
};

struct AiChunk {
  std::string text;
  std::vector<ToolCallRef> tool_calls;
};

struct ToolResult {
  std::string name;
  std::string text;
};

struct StateSnapshot {
  std::optional<std::string> final_text;
  std::vector<PendingInterrupt> interrupts;
};

struct RunError {
  std::string data;
};

struct IgnoredEvent {};

using RunEvent = std::variant<AiChunk, ToolResult, StateSnapshot, RunError, IgnoredEvent>;

// A message's text: a string content as it is; of an array content, its strings and the
// "text" of its text parts, concatenated; anything else gives "".
std::string message_text(const Json* content);

// The tool calls of an AI message ("tool_call_chunks", then "tool_calls"), skipping those
// without a non-blank name.
std::vector<ToolCallRef> tool_calls_of_message(const Json& message);

// The agent's newest answer in a snapshot's "messages" that is not already in the baseline
// (the thread's "values" before the run); none when the run added none.
std::optional<std::string> final_text_of(const Json& baseline, const Json& snapshot);

// Decodes one event. Throws "the Runhall sent a malformed messages event" (or "... values
// event") when the data of such an event is not JSON.
RunEvent decode_run_event(const SseEvent& event, const Json& baseline);

}  // namespace vyr::chat
