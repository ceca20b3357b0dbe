/*
 * Runs the `vyr chat` conversation against a Runhall server. The URL is normalised, and a thread
 * is opened or created with open_chat_thread. run_chat then loops: it answers pending interrupts
 * first, otherwise asks for a message or a chat command, then hands the request body to
 * stream_run. stream_run returns the interrupts that steer the next turn.
 */
#include "chat/chat_loop.hpp"

#include <memory>

#include "chat/stream_run.hpp"
#include "chat/tool_review.hpp"
#include "cli_output/prompt_theme.hpp"
#include "cli_output/style.hpp"
#include "util/text.hpp"
#include "util/url.hpp"
#include "util/utf8.hpp"
#include "util/uuid.hpp"

namespace vyr::chat {

namespace {

std::string thread_id_of(const Json& answer) {
  // end() of a non-object serves as the "absent" sentinel, so the check below handles a non-object
  // answer and a missing key alike.
  auto it = answer.is_object() ? answer.find("thread_id") : answer.end();
  if (!answer.is_object() || it == answer.end() || !it->is_string()) {
    throw error_msg("the Runhall did not return a thread_id");
  }
  auto id = Uuid::parse(it->get_ref<const std::string&>());
  if (!id) {
    throw error_msg("invalid UUID " + vyr::quoted(it->get_ref<const std::string&>()))
        .context("the Runhall returned an invalid thread_id");
  }
  // The id as Uuid::to_string renders it, not as the server spelled it.
  return id->to_string();
}

// The next message; none when the user left (Esc, Ctrl-C or the end of input).
std::optional<std::string> ask_message(const ChatTerminal& io) {
  cli_output::ScopedPromptTheme theme(std::make_shared<cli_output::ChatPromptTheme>(io.terminal.stderr_colour()));
  cli_output::TextPrompt prompt{
      .message = "You",
      .placeholder = "Message the agent",
      .validate = [](const std::string& text) -> std::optional<std::string> {
        // A message of only spaces is refused at the prompt and asked again, so a blank message
        // never reaches the server.
        if (trim_white_space(text).empty()) return std::string("Type a message first");
        return std::nullopt;
      },
      .accepts_end_of_input = true};
  try {
    return std::string(trim_white_space(io.prompter.text(prompt)));
  } catch (Error& e) {
    const auto* io_failure = e.find<IoError>();
    // Leaving by cancellation or end of input is not an error. Any other failure is rethrown with
    // context.
    if (is_cancelled(e) || (io_failure && io_failure->kind() == IoKind::EndOfInput)) return std::nullopt;
    throw std::move(e).context("failed to read the message");
  }
}

}  // namespace

std::string normalize_runhall_url(std::string_view text) {
  std::string_view url = trim_white_space(text);
  while (url.ends_with('/')) url.remove_suffix(1);
  // Text without "://" gets an empty scheme and fails the check below.
  const auto separator = url.find("://");
  const std::string scheme = separator == std::string_view::npos ? "" : ascii_lower(url.substr(0, separator));
  if (scheme != "http" && scheme != "https") {
    throw categorized_error(ErrorCategory::UserInput,
                            "Runhall URL must start with http:// or https:// (got " + shown_url(text) + ")");
  }
  // Request paths are appended to it.
  require_base_url("Runhall URL", url);
  return std::string(url);
}

std::string open_chat_thread(const ChatSession& session, const std::optional<std::string>& requested) {
  Json answer;
  if (requested) {
    std::string_view trimmed = trim_white_space(*requested);
    auto id = Uuid::parse(trimmed);
    if (!id) {
      throw categorized_error(ErrorCategory::UserInput,
                              "--thread must be a UUID (got " + escape_control_chars(trimmed) + ")");
    }
    // Fetched by the canonical id, so any UUID spelling the parser accepts names the same thread.
    answer = quillmere::runhall_json_response(quillmere::runhall_get(session.runhall, "/threads/" + id->to_string()));
  } else {
    // An empty JSON object asks the server for a fresh thread.
    answer = quillmere::runhall_json_response(
        quillmere::runhall_post_json(session.runhall, "/threads", Json::object()));
  }
  return thread_id_of(answer);
}

Outcome run_chat(const ChatSession& session, std::string& thread_id, const ChatTerminal& io) {
  // Fetched before the first prompt, so a thread left paused in an earlier session is resumed
  // before any new message.
  std::vector<PendingInterrupt> pending = fetch_pending_interrupts(session, thread_id);
  for (;;) {
    // Checked once per turn. A flag set during a run also ends that run through stream_run.
    if (io.interrupt.is_set()) return Outcome::cancelled();
    Json body;
    if (!pending.empty()) {
      auto resume = answer_interrupts(pending, io);
      if (!resume) return Outcome::cancelled();
      // The answers to the pending interrupts, sent as a resume command instead of a new message.
      body = Json{{"command", {{"resume", *resume}}}};
    } else {
      auto message = ask_message(io);
      // "/exit" and "/quit" must match exactly after trimming; "/Exit" is sent as a message.
      if (!message || *message == "/exit" || *message == "/quit") return Outcome::success();
      if (*message == "/new") {
        // Written through the reference, so the caller sees the new thread id too.
        thread_id = open_chat_thread(session, std::nullopt);
        print_paragraph(io.terminal, "New thread: " + thread_id);
        continue;
      }
      body = Json{{"input", {{"messages", Json::array({{{"role", "human"}, {"content", *message}}})}}}};
    }
    // An empty result means the run finished without pausing, so the next turn asks for a message.
    pending = stream_run(session, thread_id, std::move(body), io);
  }
}

void print_paragraph(const Terminal& terminal, std::string_view text) {
  cli_output::write_stderr(terminal, cli_output::kDarkGrey.paint(text, terminal.stderr_colour()) + "\n\n");
}

}  // namespace vyr::chat
