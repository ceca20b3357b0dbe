// One run of the agent: the request, its event stream rendered on standard error as it
// arrives (text token by token, a line per tool call and per tool result, the final text of
// the state snapshots for servers that stream no tokens), and the pause it may end in.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "chat/chat_session.hpp"
#include "chat/run_events.hpp"
#include "chat/tool_review.hpp"
#include "cli_output/spinner.hpp"
#include "util/json.hpp"

namespace vyr::chat {

// The output of one run. Every write is flushed at once; a failed write throws Error.
class StreamWriter {
 public:
  explicit StreamWriter(const Terminal& terminal) : m_terminal(terminal) {}
  // Agent text as it is (control characters removed).
  void write_stream_text(std::string_view text);
  void ensure_line_start();
  // A grey line of its own.
  void write_note_line(std::string_view text);
  // Closes the turn with an empty line when anything was written.
  void finish_turn();
  bool text_streamed() const { return m_text_streamed; }

 private:
  void write(std::string_view text);

  const Terminal& m_terminal;
  bool m_mid_turn = false;
  bool m_at_line_start = true;
  bool m_text_streamed = false;
};

// The rendering of one run's events, apart from how they arrive.
class RunRenderer {
 public:
  // Starts the "Thinking…" spinner.
  RunRenderer(const ChatTerminal& io, Json baseline);
  // Renders one event; false when the interrupt flag is set (the event is dropped and the
  // reading should stop). Throws the decoding errors and "the run failed: {}".
  bool on_event(const SseEvent& event);
  // The end of the run: the final text when no text was streamed, the closing line. Returns
  // whether a snapshot showed the run paused.
  bool finish();
  // Ends the spinner without a line, and closes the turn (for a run that fails).
  void abandon();

 private:
  void stop_spinner();

  const ChatTerminal& m_io;
  Json m_baseline;
  StreamWriter m_writer;
  std::optional<cli_output::Spinner> m_spinner;
  std::set<std::string> m_shown_calls;
  std::optional<std::string> m_final_text;
  bool m_paused = false;
};

// The one-line summary of a tool result: its first line, trimmed and cut to 200 characters,
// with "…" when it was cut or more lines follow.
std::string tool_result_summary(std::string_view text);

// Sends the run (POST "/threads/{thread_id}/runs/stream" with "assistant_id" and "stream_mode"
// added to `body`), renders it and returns the thread's pending interrupts when it ended
// paused, else an empty list. Reading stops after the event during which Ctrl-C set the flag
// (or at once when the stream is silent). Throws the Runhall errors, "failed to read the event
// stream" (also when nothing arrives within the session's idle time-out), the decoding errors
// and "the run failed: {}".
std::vector<PendingInterrupt> stream_run(const ChatSession& session, std::string_view thread_id, Json body,
                                         const ChatTerminal& io);

}  // namespace vyr::chat
