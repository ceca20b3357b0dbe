/*
 * Draws a spinner on standard error. The constructor writes a bar line and the first frame, and on
 * a terminal starts a thread that redraws the frame line in place every interval. The message is
 * shared with that thread under m_mutex, and m_stop with the condition variable lets finish wake
 * the thread at once rather than after a full interval. finish acts only while m_running is set
 * and joins the thread before writing the final lines, so the result never races a redraw. The
 * destructor turns a spinner still running into a failure.
 */
#include "cli_output/spinner.hpp"

#include "util/display_width.hpp"
#include "util/error.hpp"
#include "util/text_wrap.hpp"

namespace vyr::cli_output {

namespace {

// The longest start of text that fits in width columns.
std::string fit_width(std::string_view text, std::size_t width) {
  std::string out;
  std::size_t used = 0;
  std::size_t pos = 0;
  // Stops at the first character that would overflow, so a two-column character is dropped whole
  // when one column is left; width 3 and "abcd" give "abc".
  while (pos < text.size()) {
    char32_t cp;
    std::size_t len = decode_utf8(text, pos, cp);
    std::size_t w = display_width(text.substr(pos, len));
    if (used + w > width) break;
    out.append(text.substr(pos, len));
    used += w;
    pos += len;
  }
  return out;
}

}  // namespace

Spinner::Spinner(const Terminal& terminal, std::string message, SpinnerOptions options)
    : m_terminal(terminal),
      m_target(RenderTarget::stderr_of(terminal)),
      m_options(options),
      m_animated(terminal.stderr_is_tty()),
      m_message(std::move(message)) {
  std::string bar = kDarkGrey.paint(m_target.glyphs().bar, m_target.colour) + "\n";
  if (!m_animated) {
    write_stderr(m_terminal, bar + frame_line(0) + "\n");
    return;
  }
  write_stderr(m_terminal, bar + frame_line(0));
  // Started last, after the only write that can throw, so a throwing constructor never leaves a
  // joinable thread behind.
  m_thread = std::thread([this] { animate(); });
}

Spinner::~Spinner() {
  if (!m_running) return;
  try {
    std::string message;
    {
      std::lock_guard lock(m_mutex);
      // Copied under the lock because the redraw thread is still running and may be reading the
      // message.
      message = m_message;
    }
    finish(End::Failure, message);
  } catch (...) {
    // A destructor cannot report the failed write; the step's own error is on its way.
  }
}

void Spinner::set_message(std::string message) {
  std::lock_guard lock(m_mutex);
  m_message = std::move(message);
}

void Spinner::succeed(std::string_view message) { finish(message.empty() ? End::Cleared : End::Success, message); }
void Spinner::fail(std::string_view message) { finish(End::Failure, message); }
void Spinner::cancel(std::string_view message) { finish(End::Cancelled, message); }
void Spinner::clear() { finish(End::Cleared, {}); }

std::string Spinner::frame_line(std::size_t frame) const {
  // frame % 4 cycles through the four spinner glyphs.
  std::string_view glyph = m_target.glyphs().spinner_frames[frame % 4];
  std::string first_line = split_text_lines(m_message).front();
  if (m_animated) {
    // Keep the line within the terminal so that a carriage return reaches its start.
    int columns = m_terminal.stderr_columns();
    // Four columns are kept back for the glyph and the two spaces after it: 80 columns leave 76
    // for the text, and 4 or fewer leave none.
    std::size_t room = columns > 4 ? static_cast<std::size_t>(columns) - 4 : 0;
    first_line = fit_width(first_line, room);
  }
  return kCyan.paint(glyph, m_target.colour) + "  " + first_line;
}

void Spinner::animate() {
  std::size_t frame = 0;
  std::unique_lock lock(m_mutex);
  // The predicate makes wait_for return true once m_stop is set, ending the loop; each time-out
  // draws a frame. The lock stays held while drawing, so set_message waits for a redraw to finish.
  while (!m_wake.wait_for(lock, m_options.interval, [this] { return m_stop; })) {
    ++frame;
    // The carriage return goes back to the line start, and kEraseLine wipes what a longer earlier
    // text left behind.
    std::string line = "\r" + frame_line(frame) + std::string(kEraseLine);
    try {
      write_stderr(m_terminal, line);
    } catch (const Error&) {
      // The final line reports the broken stream; stop animating.
      return;
    }
  }
}

void Spinner::finish(End end, std::string_view message) {
  if (!m_running) return;
  m_running = false;
  if (m_thread.joinable()) {
    {
      std::lock_guard lock(m_mutex);
      // Set under the mutex so the waiting thread cannot check the predicate and miss the
      // notification.
      m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
  }
  if (end == End::Cleared) {
    // The frame line, then the bar line above it.
    if (m_animated) write_stderr(m_terminal, "\r" + std::string(kEraseLine) + "\x1b[1A" + std::string(kEraseLine));
    return;
  }
  const Glyphs& g = m_target.glyphs();
  std::string symbol;
  switch (end) {
    case End::Success: symbol = kGreen.paint(g.item, m_target.colour); break;
    case End::Failure: symbol = kRed.paint(g.invalid, m_target.colour); break;
    case End::Cancelled: symbol = kRed.paint(g.cancelled, m_target.colour); break;
    case End::Cleared: break;
  }
  // On a terminal the final line overwrites the frame line; elsewhere the frame line already ended
  // with a newline.
  std::string text = m_animated ? "\r" + std::string(kEraseLine) : std::string();
  auto lines = split_text_lines(message);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Only the first line carries the mark; the following lines hang under the bar, and an empty
    // line gets just the bar without trailing spaces.
    text += i == 0 ? symbol : kDarkGrey.paint(g.bar, m_target.colour);
    if (!lines[i].empty()) text += "  " + lines[i];
    text += "\n";
  }
  write_stderr(m_terminal, text);
}

}  // namespace vyr::cli_output
