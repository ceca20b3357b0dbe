/*
 * Sends one run to a thread as a streamed request and renders its events on standard error while
 * they arrive. stream_run first reads the thread state as the baseline. It then feeds the response
 * body through an SSE reader into RunRenderer, which drives the spinner and a StreamWriter. On any
 * failure it calls abandon() before rethrowing, and it asks for pending interrupts only when the
 * run paused.
 */
#include "chat/stream_run.hpp"

#include <exception>

#include "cli_output/style.hpp"
#include "util/error.hpp"
#include "util/server_text.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vyr::chat {

namespace {

// The limit in characters, counted by utf8_char_count rather than bytes.
constexpr std::size_t kSummaryChars = 200;

// Hides the cursor of a terminal for the run and shows it again however the run ends.
class HiddenCursor {
 public:
  // Hides the cursor only when standard error is a terminal, so redirected output gets no escape
  // codes.
  explicit HiddenCursor(const Terminal& terminal) : m_terminal(terminal), m_hidden(terminal.stderr_is_tty()) {
    if (m_hidden) cli_output::write_stderr(m_terminal, "\x1b[?25l");
  }
  // Never lets an Error escape, since it may run while another exception is unwinding.
  ~HiddenCursor() {
    if (!m_hidden) return;
    try {
      cli_output::write_stderr(m_terminal, "\x1b[?25h");
    } catch (const Error&) {
      // The run's own error, or the next write, reports the broken stream.
    }
  }
  HiddenCursor(const HiddenCursor&) = delete;
  HiddenCursor& operator=(const HiddenCursor&) = delete;

 private:
  const Terminal& m_terminal;
  bool m_hidden;
};

}  // namespace

void StreamWriter::write(std::string_view text) { cli_output::write_stderr(m_terminal, text); }

// m_at_line_start follows the last byte written, so a note line later starts on a fresh line only
// when needed.
void StreamWriter::write_stream_text(std::string_view text) {
  std::string kept = strip_control_chars(text, LineBreaks::Keep);
  if (kept.empty()) return;
  write(kept);
  m_mid_turn = true;
  m_at_line_start = kept.back() == '\n';
  m_text_streamed = true;
}

void StreamWriter::ensure_line_start() {
  if (m_at_line_start) return;
  write("\n");
  m_at_line_start = true;
}

void StreamWriter::write_note_line(std::string_view text) {
  ensure_line_start();
  write(cli_output::kDarkGrey.paint(text, m_terminal.stderr_colour()) + "\n");
  m_mid_turn = true;
}

// Adds the turn's blank line only when something was written since the last turn.
void StreamWriter::finish_turn() {
  if (m_mid_turn) {
    ensure_line_start();
    write("\n");
    m_mid_turn = false;
  }
  m_terminal.err().flush();
}

// For example, "done\nmore" gives "done…". A single line longer than 200 characters is cut at 200,
// with "…" added.
std::string tool_result_summary(std::string_view text) {
  auto newline = text.find('\n');
  std::string_view first = trim_white_space(text.substr(0, newline));
  bool more_lines = newline != std::string_view::npos && newline + 1 < text.size();
  std::string summary(utf8_prefix(first, kSummaryChars));
  if (more_lines || utf8_char_count(first) > kSummaryChars) summary += "…";
  return summary;
}

RunRenderer::RunRenderer(const ChatTerminal& io, Json baseline)
    : m_io(io), m_baseline(std::move(baseline)), m_writer(io.terminal) {
  // Started at construction, so "Thinking…" shows until the first text or tool event.
  m_spinner.emplace(io.terminal, "Thinking…");
}

void RunRenderer::stop_spinner() {
  if (m_spinner) m_spinner->clear();
}

// Called on every failure path before rethrowing. It never throws itself, so it cannot replace the
// run's error.
void RunRenderer::abandon() {
  stop_spinner();
  // The error line that follows must not be glued to half a line of agent text.
  try {
    m_writer.finish_turn();
  } catch (const Error&) {
    // The run's own error is what gets reported.
  }
}

bool RunRenderer::on_event(const SseEvent& event) {
  // Returning false stops reading the stream once the interrupt flag is set.
  if (m_io.interrupt.is_set()) return false;
  RunEvent decoded = decode_run_event(event, m_baseline);
  if (auto* chunk = std::get_if<AiChunk>(&decoded)) {
    stop_spinner();
    m_writer.write_stream_text(chunk->text);
    for (const auto& call : chunk->tool_calls) {
      // Chunks of one call repeat its key; insert() succeeds only the first time, so each call is
      // shown once.
      if (m_shown_calls.insert(call.key).second) m_writer.write_note_line("⚙ " + strip_control_chars(call.name, LineBreaks::Keep));
    }
  } else if (auto* result = std::get_if<ToolResult>(&decoded)) {
    stop_spinner();
    m_writer.write_note_line("↳ " + strip_control_chars(result->name, LineBreaks::Keep) + ": " +
                             tool_result_summary(strip_control_chars(result->text, LineBreaks::Keep)));
  } else if (auto* snapshot = std::get_if<StateSnapshot>(&decoded)) {
    // Each snapshot replaces the last, so the final text is that of the newest snapshot.
    m_final_text = snapshot->final_text;
    if (!snapshot->interrupts.empty()) m_paused = true;
  } else if (auto* failure = std::get_if<RunError>(&decoded)) {
    stop_spinner();
    m_writer.finish_turn();
    const std::string shown = shown_server_text(strip_control_chars(failure->data, LineBreaks::Keep));
    // Thrown inside the body callback of stream_run, which stores it and stops the transfer, then
    // rethrows it after send returns.
    throw categorized_error(ErrorCategory::Remote, "the run failed: " + shown);
  }
  return true;
}

bool RunRenderer::finish() {
  stop_spinner();
  // The snapshot's final text is printed only when no text was streamed, so it never appears
  // twice.
  if (m_final_text && !m_writer.text_streamed()) m_writer.write_stream_text(*m_final_text);
  m_writer.finish_turn();
  return m_paused;
}

std::vector<PendingInterrupt> stream_run(const ChatSession& session, std::string_view thread_id, Json body,
                                         const ChatTerminal& io) {
  HiddenCursor cursor(io.terminal);
  const std::string thread_path = "/threads/" + std::string(thread_id);
  // The state before the run, so final_text_of only reports answers that this run added.
  Json state = quillmere::runhall_json_response(quillmere::runhall_get(session.runhall, thread_path + "/state"));
  // Null when the state has no "values", which final_text_of treats as no earlier messages.
  Json baseline = state.is_object() && state.contains("values") ? state["values"] : Json(nullptr);

  body["assistant_id"] = session.assistant_id;
  // The two modes whose "messages" and "values" events decode_run_event understands.
  body["stream_mode"] = Json::array({"messages-tuple", "values"});

  RunRenderer renderer(io, std::move(baseline));
  SseReader reader;
  // What the rendering threw, kept apart from the transport's own failures.
  std::exception_ptr render_error;
  auto render = [&](SseEvent& event) { return renderer.on_event(event); };

  http::Request request;
  request.method = http::Method::Post;
  request.url = session.runhall.base_url + thread_path + "/runs/stream";
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = body.dump();
  request.idle_timeout = session.stream_idle_timeout;
  request.unbounded = true;
  // Polled during the request, so setting the interrupt flag ends the transfer.
  request.should_cancel = [&] { return io.interrupt.is_set(); };
  request.on_success_body = [&](std::string_view piece) {
    try {
      // Any exception from rendering is kept, and false ends the transfer, so the error survives
      // the transport's cancellation.
      return reader.feed(piece, render);
    } catch (...) {
      render_error = std::current_exception();
      return false;
    }
  };

  http::Response response;
  bool stopped = false;
  try {
    response = session.runhall.http.send(request);
  } catch (Error& e) {
    renderer.abandon();
    // Counted as a stop only when the interrupt flag caused it; other cancellations are errors.
    if (is_cancelled(e) && io.interrupt.is_set()) {
      stopped = true;
    } else if (const auto* failure = e.find<http::HttpError>(); failure && failure->while_reading_body()) {
      throw std::move(e).context("failed to read the event stream");
    } else {
      throw quillmere::local_server_unreachable_error(session.runhall.base_url, std::move(e));
    }
  }
  // Checked before the status, so a rendering error such as "the run failed" takes precedence.
  if (render_error) {
    renderer.abandon();
    std::rethrow_exception(render_error);
  }
  if (!stopped && (response.status < 200 || response.status >= 300)) {
    renderer.abandon();
    throw quillmere::runhall_status_error(response.status, response.body);
  }
  // Flushes the last event held by the reader, skipped after a stop so nothing is drawn once the
  // user has interrupted.
  if (!stopped && !io.interrupt.is_set()) {
    try {
      reader.finish(render);
    } catch (...) {
      renderer.abandon();
      throw;
    }
  }
  // Only a paused run asks the server for its interrupts; a finished run returns an empty list.
  if (!renderer.finish()) return {};
  return fetch_pending_interrupts(session, thread_id);
}

}  // namespace vyr::chat
