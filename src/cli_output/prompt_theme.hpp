// How prompts are drawn. The library's default theme draws each prompt as a framed block
// (a bar line, the state symbol and the question, the answer, a closing line); the themes
// below change parts of it for particular commands. One theme is current for the process.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cli_output/style.hpp"

namespace vyr::cli_output {

enum class PromptState { Active, Submitted, Cancelled, Error };
enum class PromptKind { Text, Password, Select, Confirm };

// What a theme knows when it draws one part of a prompt frame.
struct FrameContext {
  PromptKind kind = PromptKind::Text;
  PromptState state = PromptState::Active;
  RenderTarget target;
  // The validation message, in state Error.
  std::string_view error;

  const Glyphs& glyphs() const { return target.glyphs(); }
  bool colour() const { return target.colour; }
};

// One choice of a select prompt as a theme sees it.
struct ChoiceView {
  std::string_view label;
  std::string_view hint;
  // The choice under the cursor while active; the chosen one once submitted or cancelled.
  bool highlighted = false;
};

// A frame is header + body + footer. The body of a text or password prompt is input()
// (or placeholder() while nothing is typed); of a select prompt, one choice_line() per
// choice while active and for the chosen one afterwards; of a confirm prompt, the
// library's yes/no line. Text and confirm bodies end without a line end, so their
// footers begin with one; select choice lines end with one.
class PromptTheme {
 public:
  virtual ~PromptTheme() = default;
  // A short name for the theme ("default", "init", ...), for tests and diagnostics.
  virtual std::string_view name() const { return "default"; }

  virtual std::string header(const FrameContext& ctx, std::string_view message) const;
  // value is what is shown of the answer (masked already); cursor is a byte offset in it.
  virtual std::string input(const FrameContext& ctx, std::string_view value, std::size_t cursor) const;
  virtual std::string placeholder(const FrameContext& ctx, std::string_view placeholder) const;
  virtual std::string footer(const FrameContext& ctx) const;
  virtual std::string choice_line(const FrameContext& ctx, const ChoiceView& choice) const;

  // The library's building blocks, shared by every theme.
  // The symbol of the state, coloured: active, submitted, cancelled or error.
  static std::string state_symbol(const FrameContext& ctx);
  // Colour of the bar in a state: cyan active, yellow on error, dark grey otherwise.
  static Style bar_style(PromptState state);
  // The text with the character at cursor (a space past the end) in inverse video.
  static std::string cursor_styled(std::string_view value, std::size_t cursor);
  // A choice as the library writes it: "● label (hint)" for the highlighted choice and
  // "○ label" for the others while active; the label alone afterwards.
  static std::string format_choice(const FrameContext& ctx, const ChoiceView& choice);
  // The yes/no line of a confirm prompt, without bar and line end.
  static std::string format_confirm(const FrameContext& ctx, bool value);
};

// One-line prompts of `vyr init`: "◆  Name your agent: my-agent".
class InitPromptTheme : public PromptTheme {
 public:
  std::string_view name() const override { return "init"; }
  std::string header(const FrameContext& ctx, std::string_view message) const override;
  std::string input(const FrameContext& ctx, std::string_view value, std::size_t cursor) const override;
  std::string placeholder(const FrameContext& ctx, std::string_view placeholder) const override;
  std::string footer(const FrameContext& ctx) const override;
};

// The coding-agent choice: "Exit" closes the frame. With close_on_exit set, a submitted
// "Exit" is drawn as the closing line followed by an empty line.
class HandoffPromptTheme : public PromptTheme {
 public:
  explicit HandoffPromptTheme(bool close_on_exit) : m_close_on_exit(close_on_exit) {}
  std::string_view name() const override { return "handoff"; }
  std::string footer(const FrameContext& ctx) const override;
  std::string choice_line(const FrameContext& ctx, const ChoiceView& choice) const override;

 private:
  bool m_close_on_exit;
};

// The message input of `vyr chat`: "❯ " and the text; a sent message stands on a band of
// background colour that runs to the right edge.
class ChatPromptTheme : public PromptTheme {
 public:
  explicit ChatPromptTheme(bool colour) : m_colour(colour) {}
  std::string_view name() const override { return "chat"; }
  std::string header(const FrameContext& ctx, std::string_view message) const override;
  std::string input(const FrameContext& ctx, std::string_view value, std::size_t cursor) const override;
  std::string placeholder(const FrameContext& ctx, std::string_view placeholder) const override;
  std::string footer(const FrameContext& ctx) const override;

 private:
  bool m_colour;
};

// Deploy's press-Enter waits: only "└  ● {label}" while waiting, nothing afterwards.
class DeployPromptTheme : public PromptTheme {
 public:
  std::string_view name() const override { return "deploy"; }
  std::string header(const FrameContext& ctx, std::string_view message) const override;
  std::string footer(const FrameContext& ctx) const override;
  std::string choice_line(const FrameContext& ctx, const ChoiceView& choice) const override;
};

// The browser wait of an authorization: only the header line.
class PressEnterTheme : public PromptTheme {
 public:
  std::string_view name() const override { return "press-enter"; }
  std::string footer(const FrameContext& ctx) const override;
  std::string choice_line(const FrameContext& ctx, const ChoiceView& choice) const override;
};

// Each line of text followed by the erase-to-end-of-line sequence, styled as one span
// (the erase inside it, so the style's background fills the rest of the line), joined by
// "\n". Without colour the text is returned unchanged.
std::string write_clearing_line(std::string_view text, Style style, bool colour);

// The current theme of the process (the default theme until one is set).
std::shared_ptr<const PromptTheme> current_prompt_theme();
void set_prompt_theme(std::shared_ptr<const PromptTheme> theme);
// Back to the library's default theme.
void reset_prompt_theme();

// Sets a theme for a group of prompts and restores the one before it on scope exit.
class ScopedPromptTheme {
 public:
  explicit ScopedPromptTheme(std::shared_ptr<const PromptTheme> theme);
  ~ScopedPromptTheme();
  ScopedPromptTheme(const ScopedPromptTheme&) = delete;
  ScopedPromptTheme& operator=(const ScopedPromptTheme&) = delete;

 private:
  std::shared_ptr<const PromptTheme> m_previous;
};

}  // namespace vyr::cli_output
