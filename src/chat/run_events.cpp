/*
 * Turns Runhall server-sent events into chat events. "messages" events carry a tuple whose first
 * element is the message chunk, sorted into AI text with tool calls, tool results or ignored.
 * "values" events carry the thread state, from which final_text_of picks the newest AI answer not
 * present in the baseline state taken before the run. It also collects pending interrupts.
 */
#include "chat/run_events.hpp"

#include "util/error.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vyr::chat {

namespace {

enum class MessageKind { Ai, Tool, Other };

MessageKind kind_of(const Json& message) {
  if (!message.is_object()) return MessageKind::Other;
  auto type = message.find("type");
  if (type == message.end() || !type->is_string()) return MessageKind::Other;
  const auto& t = type->get_ref<const std::string&>();
  // Accepts both the short type names and the class-style names, for whole messages and chunks
  // alike.
  if (t == "ai" || t == "AIMessageChunk" || t == "AIMessage") return MessageKind::Ai;
  if (t == "tool" || t == "ToolMessage" || t == "ToolMessageChunk") return MessageKind::Tool;
  return MessageKind::Other;
}

const Json* member(const Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// An empty string counts as absent, so an empty id falls back like a missing one.
std::optional<std::string> non_empty_string(const Json* value) {
  if (value && value->is_string() && !value->get_ref<const std::string&>().empty()) return value->get<std::string>();
  return std::nullopt;
}

const Json* messages_of(const Json& values) {
  const Json* m = member(values, "messages");
  return m && m->is_array() ? m : nullptr;
}

}  // namespace

std::string message_text(const Json* content) {
  if (!content) return "";
  if (content->is_string()) return content->get<std::string>();
  std::string out;
  if (!content->is_array()) return out;
  for (const Json& part : *content) {
    if (part.is_string()) {
      out += part.get_ref<const std::string&>();
    } else if (const Json* type = member(part, "type"); type && *type == "text") {
      if (const Json* text = member(part, "text"); text && text->is_string()) out += text->get_ref<const std::string&>();
    }
  }
  return out;
}

std::vector<ToolCallRef> tool_calls_of_message(const Json& message) {
  std::vector<ToolCallRef> calls;
  // Both lists are scanned. A call found in both yields two refs with the same key, which the
  // caller deduplicates by key.
  for (const char* list : {"tool_call_chunks", "tool_calls"}) {
    const Json* items = member(message, list);
    if (!items || !items->is_array()) continue;
    for (const Json& call : *items) {
      const Json* name = member(call, "name");
      if (!name || !name->is_string()) continue;
      std::string trimmed(trim_white_space(name->get_ref<const std::string&>()));
      if (trimmed.empty()) continue;
      std::string key;
      if (auto id = non_empty_string(member(call, "id"))) {
        key = *id;
      } else if (const Json* index = member(call, "index")) {
        // The index is rendered as JSON, so index 0 gives "index:0" and a string index keeps its
        // quotes.
        key = "index:" + index->dump();
      } else {
        key = "name:" + trimmed;
      }
      calls.push_back({std::move(key), std::move(trimmed)});
    }
  }
  return calls;
}

std::optional<std::string> final_text_of(const Json& baseline, const Json& snapshot) {
  const Json* now = messages_of(snapshot);
  if (!now) return std::nullopt;
  static const Json kNoMessages = Json::array();
  const Json* before_ptr = messages_of(baseline);
  const Json& before = before_ptr ? *before_ptr : kNoMessages;
  // True when the baseline messages are, unchanged, the first messages of the snapshot.
  bool prefix_unchanged = now->size() >= before.size() && std::equal(before.begin(), before.end(), now->begin());

  const Json* chosen = nullptr;
  // Newest first. The loop stops at the first AI message judged new.
  for (std::size_t i = now->size(); i-- > 0 && !chosen;) {
    const Json& message = (*now)[i];
    if (kind_of(message) != MessageKind::Ai) continue;
    auto id = non_empty_string(member(message, "id"));
    if (!id) {
      // An id-less message counts as new only past the baseline's length, and only when the
      // earlier messages are unchanged. With 3 baseline messages and 5 in the snapshot, only
      // indexes 3 and 4 qualify.
      if (i >= before.size() && prefix_unchanged) chosen = &message;
      continue;
    }
    const Json* earlier = nullptr;
    for (const Json& old : before) {
      if (non_empty_string(member(old, "id")) == id) {
        earlier = &old;
        break;
      }
    }
    // A message with an id is new if the baseline lacks that id or holds it with different text.
    if (!earlier || message_text(member(*earlier, "content")) != message_text(member(message, "content"))) {
      chosen = &message;
    }
  }
  if (!chosen) return std::nullopt;
  std::string text = message_text(member(*chosen, "content"));
  // A chosen answer of only white space gives none.
  if (trim_white_space(text).empty()) return std::nullopt;
  return text;
}

RunEvent decode_run_event(const SseEvent& event, const Json& baseline) {
  if (event.name == "messages") {
    // Shown text: a byte that is not UTF-8 costs that character, not the event.
    Json data =
        with_context("the Runhall sent a malformed messages event", [&] { return parse_json(utf8_lossy(event.data)); });
    // Anything but a non-empty array, such as an object, is ignored rather than rejected.
    if (!data.is_array() || data.empty()) return IgnoredEvent{};
    const Json& message = data.front();
    switch (kind_of(message)) {
      case MessageKind::Ai:
        return AiChunk{message_text(member(message, "content")), tool_calls_of_message(message)};
      case MessageKind::Tool: {
        const Json* name = member(message, "name");
        // Falls back to "tool" when the message has no string name.
        return ToolResult{name && name->is_string() ? name->get<std::string>() : "tool",
                          message_text(member(message, "content"))};
      }
      case MessageKind::Other:
        return IgnoredEvent{};
    }
  }
  if (event.name == "values") {
    Json data =
        with_context("the Runhall sent a malformed values event", [&] { return parse_json(utf8_lossy(event.data)); });
    // Interrupts come from the state's "__interrupt__" member.
    return StateSnapshot{final_text_of(baseline, data), parse_interrupts(member(data, "__interrupt__"), std::nullopt)};
  }
  // The error's data is passed on raw; the renderer strips and shortens it.
  if (event.name == "error") return RunError{event.data};
  return IgnoredEvent{};
}

}  // namespace vyr::chat
