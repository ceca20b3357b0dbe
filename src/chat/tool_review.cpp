/*
 * Turns a thread's paused state into prompts on the terminal and a value that resumes the run.
 * fetch_pending_interrupts reads the thread state, and parse_interrupts turns its several
 * interrupt shapes into PendingInterrupt records. answer_interrupts sorts each record by its
 * value: a tool approval takes its choices from its response schema, a tool review takes them from
 * the policy for each proposed action, and anything else is a plain pause answered with free text.
 * Every prompt runs through ask, so leaving any prompt drops all answers instead of sending part
 * of them. A single answer is returned bare, and several are joined into an object keyed by
 * interrupt id.
 */
#include "chat/tool_review.hpp"

#include <algorithm>
#include <set>

#include "cli_output/log_lines.hpp"
#include "cli_output/style.hpp"
#include "util/error.hpp"
#include "util/utf8.hpp"
#include "util/text.hpp"

namespace vyr::chat {

namespace {

constexpr std::string_view kCannotAnswerApproval = "vyr chat can't answer this tool approval. Answer it in Loomview.";

// The member `first` of an object, or else its member `second`; null when it has neither.
const Json* member_either(const Json& object, const char* first, const char* second) {
  if (!object.is_object()) return nullptr;
  if (auto it = object.find(first); it != object.end()) return &*it;
  if (auto it = object.find(second); it != object.end()) return &*it;
  return nullptr;
}

const Json* find_member(const Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const Json& object, const char* name) {
  const Json* m = find_member(object, name);
  if (m && m->is_string()) return m->get<std::string>();
  return std::nullopt;
}

// Runs one prompt: none when the user left it with Esc or Ctrl-C; other failures get `context`.
template <class F>
auto ask(const char* context, F&& prompt) -> std::optional<decltype(prompt())> {
  try {
    return prompt();
  } catch (Error& e) {
    if (is_cancelled(e)) return std::nullopt;
    throw std::move(e).context(context);
  }
}

std::optional<std::string> ask_reply(const ChatTerminal& io, std::string title, bool required) {
  auto reply = ask("failed to read the reply", [&] {
    cli_output::TextPrompt prompt;
    prompt.message = std::move(title);
    prompt.required = required;
    return io.prompter.text(prompt);
  });
  // With `required` false an empty reply is a real answer, kept apart from none, which means the
  // prompt was left.
  if (!reply) return std::nullopt;
  return std::string(trim_white_space(*reply));
}

// `value` is what gets compared and sent, while `label` and `hint` are only shown. The two reject
// choices share the value "reject" and differ only in their hint.
struct Choice {
  const char* value;
  const char* label;
  const char* hint;
};

constexpr Choice kApprove{"approve", "Approve", "run the tool as proposed"};
constexpr Choice kEdit{"edit", "Edit", "change the arguments, then run it"};
constexpr Choice kRejectApproval{"reject", "Reject", "skip it and tell the agent why"};
constexpr Choice kRejectReview{"reject", "Reject", "skip it and let the agent continue"};
constexpr Choice kRespond{"respond", "Respond", "answer for the tool instead of running it"};

// Shows the proposed call and asks "Allow it?"; the chosen value, or none when cancelled.
std::optional<std::string> ask_decision(const ChatTerminal& io, const Json& call, const std::vector<Choice>& choices) {
  cli_output::note(io.terminal, "The agent wants to run a tool", render_tool_call(call, io.terminal.stderr_colour()));
  cli_output::SelectPrompt select;
  select.message = "Allow it?";
  for (const auto& c : choices) select.choices.push_back({c.label, c.hint});
  auto index = ask("failed to read the decision", [&] { return io.prompter.select(select); });
  if (!index) return std::nullopt;
  // The selected index points back into `choices`, so the order of that vector is the order shown.
  return std::string(choices.at(*index).value);
}

// The decision types that a tool approval's response schema allows.
std::vector<Choice> approval_choices(const Json& schema) {
  // Takes "oneOf", else "anyOf", else treats the whole schema as its only alternative. Each
  // alternative is copied, so resolving a $ref below replaces the copy and leaves the schema
  // alone.
  std::vector<Json> alternatives;
  const Json* listed = find_member(schema, "oneOf");
  if (!listed || !listed->is_array()) listed = find_member(schema, "anyOf");
  if (listed && listed->is_array()) {
    alternatives.assign(listed->begin(), listed->end());
  } else {
    alternatives.push_back(schema);
  }
  const Json* defs = find_member(schema, "$defs");
  std::set<std::string> types;
  for (Json& alternative : alternatives) {
    // Only local refs are followed; substr(8) drops the "#/$defs/" prefix. For example, {"$ref":
    // "#/$defs/Ok"} with $defs.Ok.properties.type.const "approve" adds "approve".
    if (auto ref = string_member(alternative, "$ref"); ref && ref->starts_with("#/$defs/") && defs) {
      if (const Json* target = find_member(*defs, ref->substr(8).c_str())) alternative = *target;
    }
    const Json* properties = find_member(alternative, "properties");
    const Json* type = properties ? find_member(*properties, "type") : nullptr;
    if (auto constant = type ? string_member(*type, "const") : std::nullopt) types.insert(*constant);
  }
  std::vector<Choice> offered;
  // The choices come in this fixed order whatever the order of the schema, and decision types
  // outside these four are ignored.
  for (const Choice& c : {kApprove, kEdit, kRejectApproval, kRespond}) {
    if (types.contains(c.value)) offered.push_back(c);
  }
  return offered;
}

std::optional<Json> answer_tool_approval(const PendingInterrupt& interrupt, const ChatTerminal& io) {
  if (!interrupt.response_schema) throw error_msg(std::string(kCannotAnswerApproval));
  std::vector<Choice> offered = approval_choices(*interrupt.response_schema);
  if (offered.empty()) throw error_msg(std::string(kCannotAnswerApproval));
  auto decision = ask_decision(io, interrupt.value, offered);
  if (!decision) return std::nullopt;

  if (*decision == "approve") return Json{{"type", "approve"}};
  // Leaving the reason prompt cancels the whole answer, while an empty reason just leaves
  // "message" out.
  if (*decision == "reject") {
    auto reason = ask_reply(io, "Reason for the agent (optional)", false);
    if (!reason) return std::nullopt;
    Json out{{"type", "reject"}};
    if (!reason->empty()) out["message"] = *reason;
    return out;
  }
  if (*decision == "respond") {
    auto answer = ask_reply(io, "Your answer, given to the agent as the tool's result", true);
    if (!answer) return std::nullopt;
    return Json{{"type", "respond"}, {"message", *answer}};
  }
  // Edit starts from the proposed "args", or {} when there are none. The placeholder shows them on
  // one line and the default shows them indented.
  const Json* args = find_member(interrupt.value, "args");
  Json current = args ? *args : Json::object();
  cli_output::TextPrompt edit{
      .message = "New arguments as JSON",
      .placeholder = current.dump(),
      .validate =
          [](const std::string& text) -> std::optional<std::string> {
            try {
              // Parse failures are swallowed here so that the prompt shows the hint and asks again
              // instead of failing.
              if (parse_json(text).is_object()) return std::nullopt;
            } catch (const Error&) {
            }
            return std::string(R"(Enter a JSON object, like {"to": "bob"})");
          },
      .default_value = current.dump(2),
  };
  auto typed = ask("failed to read the arguments", [&] { return io.prompter.text(edit); });
  if (!typed) return std::nullopt;
  // The text is parsed again because the validator keeps no result. with_context adds context to
  // any failure.
  Json parsed = with_context("failed to read the arguments", [&] { return parse_json(*typed); });
  const Json* name = find_member(interrupt.value, "name");
  // The tool name is copied from the proposed call, and it is null when the call has none.
  return Json{{"type", "edit"}, {"edited_action", {{"name", name ? *name : Json(nullptr)}, {"args", parsed}}}};
}

// The decisions a tool review offers for one proposed call, worked out before anything is asked.
std::vector<Choice> review_choices(const Json& review, const Json& request) {
  auto name = string_member(request, "name");
  if (!name) throw error_msg("the tool review is missing an action name");
  const Json* configs = member_either(review, "review_configs", "reviewConfigs");
  if (!configs || !configs->is_array()) {
    throw error_msg("the tool review is missing review configs; resume this thread in Loomview");
  }
  const Json* policy = nullptr;
  for (const Json& config : *configs) {
    const Json* action = member_either(config, "action_name", "actionName");
    if (action && action->is_string() && action->get<std::string>() == *name) {
      policy = &config;
      break;
    }
  }
  if (!policy) throw error_msg("the tool review is missing an action's policy; resume this thread in Loomview");
  const Json* allowed = member_either(*policy, "allowed_decisions", "allowedDecisions");
  if (!allowed || !allowed->is_array()) throw error_msg("the tool review policy is missing allowed decisions");
  std::set<std::string> allowed_set;
  for (const Json& d : *allowed) {
    if (!d.is_string()) throw error_msg("the tool review allowed decisions must be strings");
    allowed_set.insert(d.get<std::string>());
  }
  std::vector<Choice> offered;
  for (const Choice& c : {kApprove, kRejectReview}) {
    if (allowed_set.contains(c.value)) offered.push_back(c);
  }
  if (offered.empty()) throw error_msg("this tool review does not allow approve or reject; resume this thread in Loomview");
  return offered;
}

std::optional<Json> answer_tool_review(const Json& review, const ChatTerminal& io) {
  const Json* requests = member_either(review, "action_requests", "actionRequests");
  if (!requests || !requests->is_array()) throw error_msg("the tool review action requests must be an array");
  std::vector<std::vector<Choice>> choices;
  // All choices are worked out before the first question, so a bad later request fails before the
  // user has answered the earlier ones.
  for (const Json& request : *requests) choices.push_back(review_choices(review, request));
  Json decisions = Json::array();
  for (std::size_t i = 0; i < choices.size(); ++i) {
    auto decision = ask_decision(io, (*requests)[i], choices[i]);
    if (!decision) return std::nullopt;
    // Each decision carries only its type, so a reject here sends no message. The array is
    // positional and follows the order of the action requests.
    decisions.push_back(Json{{"type", *decision}});
  }
  return Json{{"decisions", decisions}};
}

std::optional<Json> answer_plain_pause(const Json& value, const ChatTerminal& io) {
  // A string is shown as it is, and any other value is shown as indented JSON.
  std::string body = value.is_string() ? value.get<std::string>() : value.dump(2);
  cli_output::note(io.terminal, "The agent paused and is waiting on you", strip_control_chars(body, LineBreaks::Keep));
  auto reply = ask_reply(io, "Your reply", false);
  if (!reply) return std::nullopt;
  return Json(*reply);
}

}  // namespace

std::vector<PendingInterrupt> parse_interrupts(const Json* value, const std::optional<std::string>& fallback_id) {
  // Pairs of an id hint and a pointer into `*value`; the pointers borrow from `value` and are
  // consumed in this call.
  std::vector<std::pair<std::optional<std::string>, const Json*>> raw;
  if (!value) return {};
  if (value->is_array()) {
    for (const Json& element : *value) raw.emplace_back(fallback_id, &element);
  } else if (value->is_object()) {
    for (const auto& [key, member_value] : value->items()) {
      if (member_value.is_array()) {
        for (const Json& element : member_value) raw.emplace_back(key, &element);
      } else {
        raw.emplace_back(key, &member_value);
      }
    }
  }
  std::vector<PendingInterrupt> out;
  for (const auto& [hint, interrupt] : raw) {
    PendingInterrupt p;
    auto own_id = string_member(*interrupt, "id");
    // An interrupt's own non-empty "id" wins over the hint. For example, {"t1": [{"value": 1},
    // {"id": "x", "value": 2}]} gives ids "t1" and "x" with values 1 and 2.
    p.id = own_id && !own_id->empty() ? own_id : hint;
    const Json* inner = find_member(*interrupt, "value");
    // Without a "value" member, the whole element is the value; this also holds for elements that
    // are not objects.
    p.value = inner ? *inner : *interrupt;
    // An explicit null schema counts as no schema.
    if (const Json* schema = find_member(*interrupt, "response_schema"); schema && !schema->is_null()) {
      p.response_schema = *schema;
    }
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<PendingInterrupt> fetch_pending_interrupts(const ChatSession& session, std::string_view thread_id) {
  Json state = quillmere::runhall_json_response(
      quillmere::runhall_get(session.runhall, "/threads/" + std::string(thread_id) + "/state"));
  // The three sources are tried in order, and the first one that yields any interrupt is used
  // alone.
  auto found = parse_interrupts(find_member(state, "interrupts"), std::nullopt);
  if (!found.empty()) return found;
  if (const Json* tasks = find_member(state, "tasks"); tasks && tasks->is_array()) {
    for (const Json& task : *tasks) {
      // Interrupts held in an array inside a task take the task's id when they have none of their
      // own.
      auto of_task = parse_interrupts(find_member(task, "interrupts"), string_member(task, "id"));
      found.insert(found.end(), of_task.begin(), of_task.end());
    }
    if (!found.empty()) return found;
  }
  const Json* values = find_member(state, "values");
  return parse_interrupts(values ? find_member(*values, "__interrupt__") : nullptr, std::nullopt);
}

std::optional<Json> answer_interrupts(const std::vector<PendingInterrupt>& interrupts, const ChatTerminal& io) {
  // Every answer is asked on the terminal, and no option can give one: without a terminal on
  // standard input nothing is shown or asked. The chat prints the resume command before the error.
  if (!interrupts.empty() && !io.terminal.can_prompt_stdin()) {
    // The message says "tool review" when any interrupt is an approval or a review, even if the
    // others are plain pauses.
    const bool review = std::any_of(interrupts.begin(), interrupts.end(), [](const PendingInterrupt& interrupt) {
      return string_member(interrupt.value, "type") == "tool_approval" ||
             member_either(interrupt.value, "action_requests", "actionRequests");
    });
    throw categorized_error(ErrorCategory::UserInput,
                            std::string("the run paused for ") + (review ? "a tool review" : "your reply") +
                                ", which requires a terminal; answer it from one with the resume command above");
  }
  std::vector<Json> answers;
  for (const auto& interrupt : interrupts) {
    std::optional<Json> answer;
    const Json& value = interrupt.value;
    // An approval is recognised by its "type" before the action requests are checked. A missing
    // "type" compares unequal.
    if (string_member(value, "type") == "tool_approval") {
      answer = answer_tool_approval(interrupt, io);
    } else if (member_either(value, "action_requests", "actionRequests")) {
      answer = answer_tool_review(value, io);
    } else {
      answer = answer_plain_pause(value, io);
    }
    // One cancelled interrupt drops the answers already given for the earlier ones.
    if (!answer) return std::nullopt;
    answers.push_back(std::move(*answer));
  }
  // A single answer is sent bare, without its id, even when it has one. An empty list skips the
  // loop below and returns {}.
  if (answers.size() == 1) return answers.front();
  Json resume = Json::object();
  for (std::size_t i = 0; i < interrupts.size(); ++i) {
    const auto& id = interrupts[i].id;
    if (!id || id->empty()) {
      throw error_msg("Cannot resume multiple interrupts without their IDs. Resume this thread in Loomview.");
    }
    if (resume.contains(*id)) {
      throw error_msg("Cannot resume interrupts with duplicate IDs. Resume this thread in Loomview.");
    }
    // Answers line up with interrupts by index, because both were filled in the same order.
    resume[*id] = answers[i];
  }
  return resume;
}

std::string render_tool_call(const Json& call, bool colour) {
  // A missing or non-string name shows as "tool", and missing args show as null.
  auto name = string_member(call, "name");
  const Json* args = find_member(call, "args");
  return cli_output::kBold.paint(strip_control_chars(name.value_or("tool"), LineBreaks::Keep), colour) + "\n" +
         strip_control_chars((args ? *args : Json(nullptr)).dump(2), LineBreaks::Keep);
}

}  // namespace vyr::chat
