// The state of one prompt while it is answered: the keys it takes and the frame it draws.
// TerminalPrompter drives these with keys from the terminal; tests drive them directly.
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>

#include "cli_output/keys.hpp"
#include "cli_output/prompt_theme.hpp"
#include "cli_output/prompter.hpp"

namespace vyr::cli_output {

class PromptSession {
 public:
  virtual ~PromptSession() = default;
  // Applies one key. Enter submits (after validation), Esc and Ctrl-C cancel.
  virtual void handle(const Key& key) = 0;
  // The whole frame in the current state, drawn with theme.
  virtual std::string frame(const PromptTheme& theme, const RenderTarget& target) const = 0;
  PromptState state() const { return m_state; }
  bool finished() const { return m_state == PromptState::Submitted || m_state == PromptState::Cancelled; }
  // Cancelled because the user ended the input (Ctrl-D), rather than left with Esc or Ctrl-C.
  bool input_ended() const { return m_input_ended; }

 protected:
  PromptState m_state = PromptState::Active;
  bool m_input_ended = false;
};

// A one-line text editor: the answer and a cursor (a byte offset at a character boundary).
class LineEditor {
 public:
  // Applies an editing key; returns false for keys that do not edit.
  bool apply(const Key& key);
  const std::string& value() const { return m_value; }
  std::size_t cursor() const { return m_cursor; }
  // Number of characters before the cursor and in all.
  std::size_t cursor_chars() const;
  std::size_t length_chars() const;

 private:
  std::string m_value;
  std::size_t m_cursor = 0;
};

class TextSession : public PromptSession {
 public:
  TextSession(TextPrompt prompt, bool masked);
  void handle(const Key& key) override;
  std::string frame(const PromptTheme& theme, const RenderTarget& target) const override;
  // What was typed, or the prompt's default when nothing was.
  const std::string& value() const;
  const std::string& error() const { return m_error; }

 private:
  TextPrompt m_prompt;
  bool m_masked;
  LineEditor m_editor;
  std::string m_error;
};

class SelectSession : public PromptSession {
 public:
  // Throws Error when the prompt has no choices.
  explicit SelectSession(SelectPrompt prompt);
  void handle(const Key& key) override;
  std::string frame(const PromptTheme& theme, const RenderTarget& target) const override;
  std::size_t selected() const { return m_selected; }

 private:
  SelectPrompt m_prompt;
  std::size_t m_selected;
};

class ConfirmSession : public PromptSession {
 public:
  explicit ConfirmSession(ConfirmPrompt prompt);
  void handle(const Key& key) override;
  std::string frame(const PromptTheme& theme, const RenderTarget& target) const override;
  bool value() const { return m_value; }

 private:
  ConfirmPrompt m_prompt;
  bool m_value;
};

// Where keys come from.
class KeySource {
 public:
  virtual ~KeySource() = default;
  // Blocks for the next key; throws Error when the input fails or ends.
  virtual Key next_key() = 0;
};

// Draws successive frames of a prompt in place: each new frame replaces the previous one
// (cursor up to its first row, erase to the end of the screen, write).
class FrameWriter {
 public:
  explicit FrameWriter(std::ostream& out) : m_out(out) {}
  // Throws Error (an I/O error) when writing fails.
  void draw(const std::string& frame, int columns);

 private:
  std::ostream& m_out;
  std::size_t m_rows_above = 0;
  bool m_drawn = false;
};

// Rows between the first row of a frame and the cursor once the frame is written on a
// terminal of the given width (lines longer than the width wrap).
std::size_t rows_to_cursor(std::string_view frame, int columns);

// Runs a session to its end: hides the cursor, draws the frame, applies keys and redraws
// until the prompt is submitted or cancelled, draws the final frame and shows the cursor
// again (also when an exception leaves). Throws interrupted_error() when cancelled, and an
// I/O error of kind EndOfInput when the user ended the input.
// target_of is asked for the terminal's current size before every frame.
void run_session(PromptSession& session, KeySource& keys, std::ostream& out,
                 const std::function<RenderTarget()>& target_of);

}  // namespace vyr::cli_output
