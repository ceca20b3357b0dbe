/*
 * Implements key handling and frame drawing for the text, select and confirm sessions, plus the
 * loop that runs one session on a terminal. Each handle() call changes a session's state and
 * answer for one key. Each frame() call asks a PromptTheme for header, body and footer text,
 * passing a FrameContext. run_session alternates next_key, handle and a redraw through
 * FrameWriter. FrameWriter moves the cursor back over the previous frame by the row count
 * rows_to_cursor gave, then erases and writes the new frame. LineEditor keeps its byte cursor on
 * UTF-8 character boundaries by skipping continuation bytes.
 */
#include "cli_output/prompt_session.hpp"

#include <algorithm>

#include "cli_output/style.hpp"
#include "util/display_width.hpp"
#include "util/error.hpp"

namespace vyr::cli_output {

namespace {

using Type = Key::Type;

// A continuation byte has the pattern 10xxxxxx; for example the second byte 0xA9 of "é" (0xC3
// 0xA9) matches, so editing never stops inside a character.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Counts characters as the bytes that are not continuation bytes, so "é!" (3 bytes) counts as 2.
std::size_t count_chars(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !is_continuation(c); }));
}

// True for empty text and for text made only of spaces, tabs, CR and LF; a required prompt treats
// such an answer as missing.
bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// error is a view, so the text it points at (the session's m_error) must outlive the returned
// context.
FrameContext context_of(PromptKind kind, PromptState state, const RenderTarget& target, std::string_view error) {
  FrameContext ctx;
  ctx.kind = kind;
  ctx.state = state;
  ctx.target = target;
  ctx.error = error;
  return ctx;
}

constexpr std::string_view kRequiredMessage = "A value is required.";

}  // namespace

// --- LineEditor ------------------------------------------------------------------------

bool LineEditor::apply(const Key& key) {
  switch (key.type) {
    case Type::Char:
      // The key's text may be several bytes; the cursor moves past all of them.
      m_value.insert(m_cursor, key.text);
      m_cursor += key.text.size();
      return true;
    case Type::Backspace:
      // Backspace at the start changes nothing but still counts as an edit.
      if (m_cursor == 0) return true;
      {
        // Walks back from the byte before the cursor to the lead byte, so the whole multi-byte
        // character is removed.
        std::size_t start = m_cursor - 1;
        while (start > 0 && is_continuation(m_value[start])) --start;
        m_value.erase(start, m_cursor - start);
        m_cursor = start;
      }
      return true;
    case Type::Delete:
      if (m_cursor < m_value.size()) {
        // Extends past the continuation bytes so the whole character at the cursor is removed.
        std::size_t end = m_cursor + 1;
        while (end < m_value.size() && is_continuation(m_value[end])) ++end;
        m_value.erase(m_cursor, end - m_cursor);
      }
      return true;
    case Type::Left:
      if (m_cursor > 0) {
        // Moves back one whole character and lands on its lead byte; Right does the same forwards.
        --m_cursor;
        while (m_cursor > 0 && is_continuation(m_value[m_cursor])) --m_cursor;
      }
      return true;
    case Type::Right:
      if (m_cursor < m_value.size()) {
        ++m_cursor;
        while (m_cursor < m_value.size() && is_continuation(m_value[m_cursor])) ++m_cursor;
      }
      return true;
    case Type::Home:
      m_cursor = 0;
      return true;
    case Type::End:
      m_cursor = m_value.size();
      return true;
    // Keys that reach here unedited (Up, Down, Tab, ...) return false, so TextSession keeps any
    // error message shown.
    default:
      return false;
  }
}

// For example, "héllo" with the cursor at byte 3 (after "hé") gives 2.
std::size_t LineEditor::cursor_chars() const { return count_chars(std::string_view(m_value).substr(0, m_cursor)); }
std::size_t LineEditor::length_chars() const { return count_chars(m_value); }

// --- TextSession -----------------------------------------------------------------------

TextSession::TextSession(TextPrompt prompt, bool masked) : m_prompt(std::move(prompt)), m_masked(masked) {}

const std::string& TextSession::value() const {
  // With nothing typed, the default is what Enter validates and submits.
  if (m_editor.value().empty() && m_prompt.default_value) return *m_prompt.default_value;
  return m_editor.value();
}

void TextSession::handle(const Key& key) {
  // Keys after submission or cancellation are ignored.
  if (finished()) return;
  switch (key.type) {
    case Type::Escape:
    case Type::Interrupt:
      m_state = PromptState::Cancelled;
      return;
    case Type::EndOfInput:
      // Ctrl-D cancels only on an empty line, and only when the prompt accepts it; otherwise it
      // does nothing. m_input_ended makes run_session raise end-of-input rather than an interrupt.
      if (m_prompt.accepts_end_of_input && m_editor.value().empty()) {
        m_state = PromptState::Cancelled;
        m_input_ended = true;
      }
      return;
    case Type::Enter: {
      std::optional<std::string> problem;
      // The required check runs first, on the value with the default applied; validate runs only
      // when that check passes. State Error is not finished, so editing continues.
      if (m_prompt.required && is_blank(value())) {
        problem = std::string(kRequiredMessage);
      } else if (m_prompt.validate) {
        problem = m_prompt.validate(value());
      }
      if (problem) {
        m_state = PromptState::Error;
        m_error = std::move(*problem);
      } else {
        m_state = PromptState::Submitted;
        m_error.clear();
      }
      return;
    }
    default:
      // Only a real edit leaves the Error state and clears its message.
      if (m_editor.apply(key) && m_state == PromptState::Error) {
        m_state = PromptState::Active;
        m_error.clear();
      }
      return;
  }
}

std::string TextSession::frame(const PromptTheme& theme, const RenderTarget& target) const {
  FrameContext ctx = context_of(m_masked ? PromptKind::Password : PromptKind::Text, m_state, target, m_error);
  std::string out = theme.header(ctx, m_prompt.message);
  if (m_editor.value().empty()) {
    // The placeholder shows whenever nothing is typed, even when a default exists; a masked prompt
    // passes an empty view, so no placeholder text is shown.
    out += theme.placeholder(ctx, m_masked ? std::string_view() : std::string_view(m_prompt.placeholder));
  } else if (m_masked) {
    std::string shown;
    std::string_view mask = target.glyphs().mask;
    for (std::size_t i = 0; i < m_editor.length_chars(); ++i) shown += mask;
    // The cursor becomes a byte offset in the mask string; for example, a 3-byte mask glyph with 2
    // characters before the cursor gives offset 6.
    out += theme.input(ctx, shown, m_editor.cursor_chars() * mask.size());
  } else {
    out += theme.input(ctx, m_editor.value(), m_editor.cursor());
  }
  out += theme.footer(ctx);
  return out;
}

// --- SelectSession ---------------------------------------------------------------------

SelectSession::SelectSession(SelectPrompt prompt) : m_prompt(std::move(prompt)), m_selected(0) {
  if (m_prompt.choices.empty()) throw error_msg("a select prompt needs at least one choice");
  // Clamps the initial index, so initial 5 with 3 choices selects index 2.
  m_selected = std::min(m_prompt.initial, m_prompt.choices.size() - 1);
}

void SelectSession::handle(const Key& key) {
  if (finished()) return;
  std::size_t count = m_prompt.choices.size();
  switch (key.type) {
    case Type::Escape:
    case Type::Interrupt: m_state = PromptState::Cancelled; break;
    case Type::Enter: m_state = PromptState::Submitted; break;
    case Type::Up:
    // Adding count-1 wraps backwards without unsigned underflow: from 0 with 3 choices it gives 2.
    case Type::Left: m_selected = (m_selected + count - 1) % count; break;
    case Type::Down:
    case Type::Right:
    case Type::Tab: m_selected = (m_selected + 1) % count; break;
    case Type::Home: m_selected = 0; break;
    case Type::End: m_selected = count - 1; break;
    default: break;
  }
}

std::string SelectSession::frame(const PromptTheme& theme, const RenderTarget& target) const {
  FrameContext ctx = context_of(PromptKind::Select, m_state, target, {});
  std::string out = theme.header(ctx, m_prompt.message);
  for (std::size_t i = 0; i < m_prompt.choices.size(); ++i) {
    // Once finished, only the chosen choice is drawn.
    if (finished() && i != m_selected) continue;
    const auto& choice = m_prompt.choices[i];
    out += theme.choice_line(ctx, ChoiceView{choice.label, choice.hint, i == m_selected});
  }
  out += theme.footer(ctx);
  return out;
}

// --- ConfirmSession --------------------------------------------------------------------

ConfirmSession::ConfirmSession(ConfirmPrompt prompt) : m_prompt(std::move(prompt)), m_value(m_prompt.initial_value) {}

void ConfirmSession::handle(const Key& key) {
  if (finished()) return;
  switch (key.type) {
    case Type::Escape:
    case Type::Interrupt: m_state = PromptState::Cancelled; break;
    case Type::Enter: m_state = PromptState::Submitted; break;
    case Type::Up:
    case Type::Down:
    case Type::Left:
    case Type::Right:
    case Type::Tab: m_value = !m_value; break;
    case Type::Char:
      // y or n sets the answer and submits at once; other characters are ignored.
      if (key.text == "y" || key.text == "Y") {
        m_value = true;
        m_state = PromptState::Submitted;
      } else if (key.text == "n" || key.text == "N") {
        m_value = false;
        m_state = PromptState::Submitted;
      }
      break;
    default: break;
  }
}

std::string ConfirmSession::frame(const PromptTheme& theme, const RenderTarget& target) const {
  FrameContext ctx = context_of(PromptKind::Confirm, m_state, target, {});
  std::string out = theme.header(ctx, m_prompt.message);
  // The body is the bar, two spaces and the yes/no text with no line end; the footer supplies the
  // line end.
  out += PromptTheme::bar_style(m_state).paint(target.glyphs().bar, target.colour);
  out += "  ";
  out += PromptTheme::format_confirm(ctx, m_value);
  out += theme.footer(ctx);
  return out;
}

// --- Drawing ---------------------------------------------------------------------------

std::size_t rows_to_cursor(std::string_view frame, int columns) {
  // Widths below 1 count as 1, which avoids dividing by zero.
  std::size_t cols = static_cast<std::size_t>(std::max(columns, 1));
  std::size_t rows = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = frame.find('\n', start);
    std::size_t width = display_width(frame.substr(start, nl == std::string_view::npos ? nl : nl - start));
    // A line of width w takes ceil(w/cols) rows, and an empty line takes one. For example, "ab\n"
    // plus 85 columns of text at width 80 gives 1 row, then 2-1, so 2.
    std::size_t wrapped = width == 0 ? 1 : (width + cols - 1) / cols;
    if (nl == std::string_view::npos) {
      // The cursor stays on the last row of an unfinished line.
      rows += wrapped - 1;
      break;
    }
    rows += wrapped;
    start = nl + 1;
  }
  return rows;
}

void FrameWriter::draw(const std::string& frame, int columns) {
  std::string text;
  if (m_drawn) {
    // On a redraw, moves up to the previous frame's first row, returns to column 0 and erases to
    // the end of the screen; the first draw writes the frame alone.
    if (m_rows_above > 0) text += "\x1b[" + std::to_string(m_rows_above) + "A";
    text += "\r\x1b[J";
  }
  text += frame;
  write_stream(m_out, text);
  m_drawn = true;
  // Recorded only after the write returns, and measured on the frame just written, so the next
  // draw erases exactly that frame.
  m_rows_above = rows_to_cursor(frame, columns);
}

namespace {

constexpr std::string_view kHideCursor = "\x1b[?25l";
constexpr std::string_view kShowCursor = "\x1b[?25h";

// Shows the cursor again however the prompt ends.
class CursorShown {
 public:
  explicit CursorShown(std::ostream& out) : m_out(out) {}
  // A destructor must not throw, so a failed write is swallowed.
  ~CursorShown() {
    try {
      write_stream(m_out, kShowCursor);
    } catch (...) {
      // The terminal is gone; nothing more can be shown on it.
    }
  }

 private:
  std::ostream& m_out;
};

}  // namespace

void run_session(PromptSession& session, KeySource& keys, std::ostream& out,
                 const std::function<RenderTarget()>& target_of) {
  // The theme is fetched once, and the shared_ptr keeps it alive even if the current theme changes
  // mid-prompt.
  auto theme = current_prompt_theme();
  write_stream(out, kHideCursor);
  // The guard is built after the cursor is hidden, so it restores the cursor on every later exit,
  // including errors from key reading or drawing.
  CursorShown shown(out);
  FrameWriter writer(out);
  RenderTarget target = target_of();
  writer.draw(session.frame(*theme, target), target.columns);
  while (!session.finished()) {
    Key key = keys.next_key();
    session.handle(key);
    // The size is re-read before each frame so that a resized terminal wraps correctly. The loop
    // also draws the final submitted or cancelled frame.
    target = target_of();
    writer.draw(session.frame(*theme, target), target.columns);
  }
  if (session.state() == PromptState::Cancelled) {
    // A Ctrl-D cancellation becomes end-of-input; Esc and Ctrl-C become an interrupt.
    if (session.input_ended()) throw io_error(IoKind::EndOfInput, "the input ended");
    throw interrupted_error();
  }
}

}  // namespace vyr::cli_output
