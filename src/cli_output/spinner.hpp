// A spinner: one line that animates while a long step runs and then states how it ended.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "cli_output/style.hpp"
#include "terminal.hpp"

namespace vyr::cli_output {

struct SpinnerOptions {
  // Time between two frames of the animation.
  std::chrono::milliseconds interval{80};
};

// On a terminal, a redraw thread of its own animates the line until the spinner ends;
// elsewhere the start text and the final text are written as two plain lines. Nothing
// else may be written to standard error while a spinner runs. End it with exactly one of
// succeed, fail or cancel; a spinner destroyed while running ends as failed with its
// current text.
class Spinner {
 public:
  // Writes the first frame. Throws Error (an I/O error) when that write fails.
  Spinner(const Terminal& terminal, std::string message, SpinnerOptions options = {});
  ~Spinner();
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;

  // Changes the text of the running spinner (shown from the next frame on a terminal).
  void set_message(std::string message);
  // Ends with the success mark and message; an empty message clears the spinner instead, so
  // that no empty result line is drawn.
  void succeed(std::string_view message);
  // Ends with the error mark and message, such as "Could not compile the project".
  void fail(std::string_view message);
  // Ends with the cancelled mark and message, after Ctrl-C.
  void cancel(std::string_view message);
  // Ends without a final line: on a terminal the spinner's lines are erased; elsewhere
  // nothing more is written. Does nothing once the spinner has ended.
  void clear();
  bool running() const { return m_running; }

 private:
  enum class End { Success, Failure, Cancelled, Cleared };
  // Stops the thread and writes the final line. Throws Error when the write fails.
  void finish(End end, std::string_view message);
  void animate();
  std::string frame_line(std::size_t frame) const;

  Terminal m_terminal;
  RenderTarget m_target;
  SpinnerOptions m_options;
  bool m_animated;
  bool m_running = true;
  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stop = false;
  std::string m_message;
  std::thread m_thread;
};

}  // namespace vyr::cli_output
