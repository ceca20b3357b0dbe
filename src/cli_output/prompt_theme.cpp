/*
 * Draws prompt frame parts. The default PromptTheme builds header, body and footer from the
 * target's bar, symbol and radio glyphs, painted in colours chosen by the prompt state. Subclasses
 * override single parts for init, handoff, chat, deploy and press-enter prompts and reuse the
 * static helpers. Sessions call these parts for each frame. The current theme lives in a
 * function-local shared_ptr behind a mutex; readers get a shared copy, so a theme replaced
 * mid-prompt stays alive for that prompt. ScopedPromptTheme installs a theme and restores the
 * earlier one on destruction.
 */
#include "cli_output/prompt_theme.hpp"

#include <mutex>

#include "util/display_width.hpp"
#include "util/text_wrap.hpp"

namespace vyr::cli_output {

namespace {

// Select bodies are the only ones that end with their own line end, so only the other kinds need a
// footer that starts with one.
bool text_like(PromptKind kind) { return kind != PromptKind::Select; }

// Byte length of the code point at pos.
std::size_t code_point_length(std::string_view text, std::size_t pos) {
  char32_t cp;
  // The decoded code point is discarded; only the byte length is used.
  return decode_utf8(text, pos, cp);
}

// The placeholder with the cursor on its first character and the rest quiet.
std::string placeholder_with_cursor(std::string_view placeholder, Style rest, bool colour) {
  // The cursor is painted with colour forced on, so it stays visible without colour; an empty
  // placeholder shows an inverse space.
  if (placeholder.empty()) return kInverse.paint(" ", true);
  std::size_t first = code_point_length(placeholder, 0);
  return kInverse.paint(placeholder.substr(0, first), true) + rest.paint(placeholder.substr(first), colour);
}

}  // namespace

std::string PromptTheme::state_symbol(const FrameContext& ctx) {
  const Glyphs& g = ctx.glyphs();
  switch (ctx.state) {
    case PromptState::Active: return kCyan.paint(g.active, ctx.colour());
    case PromptState::Submitted: return kGreen.paint(g.item, ctx.colour());
    case PromptState::Cancelled: return kRed.paint(g.cancelled, ctx.colour());
    case PromptState::Error: return kYellow.paint(g.invalid, ctx.colour());
  }
  // Reached only for a value outside the four states.
  return {};
}

Style PromptTheme::bar_style(PromptState state) {
  switch (state) {
    case PromptState::Active: return kCyan;
    case PromptState::Error: return kYellow;
    // Covers Submitted and Cancelled.
    default: return kDarkGrey;
  }
}

std::string PromptTheme::cursor_styled(std::string_view value, std::size_t cursor) {
  // At or past the end, an inverse space is appended: "ab" with cursor 2 gives "ab" and an inverse
  // " ".
  if (cursor >= value.size()) return std::string(value) + kInverse.paint(" ", true);
  // The whole code point is inverted: "héllo" with cursor 1 inverts both bytes of "é".
  std::size_t len = code_point_length(value, cursor);
  return std::string(value.substr(0, cursor)) + kInverse.paint(value.substr(cursor, len), true) +
         std::string(value.substr(cursor + len));
}

std::string PromptTheme::format_choice(const FrameContext& ctx, const ChoiceView& choice) {
  const Glyphs& g = ctx.glyphs();
  switch (ctx.state) {
    // A finished choice is its label alone, dimmed or struck through, without radio or hint.
    case PromptState::Submitted: return kDim.paint(choice.label, ctx.colour());
    case PromptState::Cancelled: return kStrike.paint(choice.label, ctx.colour());
    default: break;
  }
  if (!choice.highlighted) {
    return kDim.paint(g.radio_off, ctx.colour()) + " " + kDim.paint(choice.label, ctx.colour());
  }
  std::string out = kGreen.paint(g.radio_on, ctx.colour()) + " " + std::string(choice.label);
  // Only the highlighted choice shows its hint.
  if (!choice.hint.empty()) out += " " + kDim.paint("(" + std::string(choice.hint) + ")", ctx.colour());
  return out;
}

std::string PromptTheme::format_confirm(const FrameContext& ctx, bool value) {
  const Glyphs& g = ctx.glyphs();
  std::string_view chosen = value ? "Yes" : "No";
  switch (ctx.state) {
    case PromptState::Submitted: return kDim.paint(chosen, ctx.colour());
    case PromptState::Cancelled: return kStrike.paint(chosen, ctx.colour());
    default: break;
  }
  auto option = [&](std::string_view label, bool on) {
    if (on) return kGreen.paint(g.radio_on, ctx.colour()) + " " + std::string(label);
    return kDim.paint(std::string(g.radio_off) + " " + std::string(label), ctx.colour());
  };
  return option("Yes", value) + kDim.paint(" / ", ctx.colour()) + option("No", !value);
}

std::string PromptTheme::header(const FrameContext& ctx, std::string_view message) const {
  // Two rows: a dark-grey bar line, then the symbol, two spaces and the message.
  return kDarkGrey.paint(ctx.glyphs().bar, ctx.colour()) + "\n" + state_symbol(ctx) + "  " + std::string(message) +
         "\n";
}

std::string PromptTheme::input(const FrameContext& ctx, std::string_view value, std::size_t cursor) const {
  std::string bar = bar_style(ctx.state).paint(ctx.glyphs().bar, ctx.colour());
  switch (ctx.state) {
    // A finished answer is drawn without a cursor.
    case PromptState::Submitted: return bar + "  " + kDim.paint(value, ctx.colour());
    case PromptState::Cancelled: return bar + "  " + kStrike.paint(value, ctx.colour());
    default: return bar + "  " + cursor_styled(value, cursor);
  }
}

std::string PromptTheme::placeholder(const FrameContext& ctx, std::string_view placeholder) const {
  std::string bar = bar_style(ctx.state).paint(ctx.glyphs().bar, ctx.colour());
  // A finished prompt with nothing typed shows only the bar, so a default accepted on an empty
  // line does not appear here.
  if (ctx.state == PromptState::Submitted || ctx.state == PromptState::Cancelled) return bar;
  return bar + "  " + placeholder_with_cursor(placeholder, kDim, ctx.colour());
}

std::string PromptTheme::footer(const FrameContext& ctx) const {
  const Glyphs& g = ctx.glyphs();
  // lead ends the unterminated text or confirm body.
  std::string lead = text_like(ctx.kind) ? "\n" : "";
  switch (ctx.state) {
    case PromptState::Active: return lead + kCyan.paint(g.bar_end, ctx.colour()) + "\n";
    case PromptState::Error:
      return lead + kYellow.paint(g.bar_end, ctx.colour()) + "  " + kYellow.paint(ctx.error, ctx.colour()) + "\n";
    // A submitted prompt gets no closing glyph, only the line end.
    case PromptState::Submitted: return lead;
    case PromptState::Cancelled: return lead + kDarkGrey.paint(g.bar, ctx.colour()) + "\n";
  }
  return lead;
}

std::string PromptTheme::choice_line(const FrameContext& ctx, const ChoiceView& choice) const {
  return bar_style(ctx.state).paint(ctx.glyphs().bar, ctx.colour()) + "  " + format_choice(ctx, choice) + "\n";
}

// --- InitPromptTheme -------------------------------------------------------------------

std::string InitPromptTheme::header(const FrameContext& ctx, std::string_view message) const {
  // No line end here: the answer follows on the same row after ": ".
  return state_symbol(ctx) + "  " + std::string(message) + ": ";
}

std::string InitPromptTheme::input(const FrameContext& ctx, std::string_view value, std::size_t cursor) const {
  // The cursor is drawn only while the answer can still be edited.
  if (ctx.state == PromptState::Active || ctx.state == PromptState::Error) return cursor_styled(value, cursor);
  return std::string(value);
}

std::string InitPromptTheme::placeholder(const FrameContext& ctx, std::string_view placeholder) const {
  switch (ctx.state) {
    case PromptState::Cancelled: return {};
    // A submitted empty line shows the placeholder as the answer.
    case PromptState::Submitted: return std::string(placeholder);
    default: return placeholder_with_cursor(placeholder, kDim, ctx.colour());
  }
}

std::string InitPromptTheme::footer(const FrameContext& ctx) const {
  // The corner takes the bar colour of the state.
  std::string corner = bar_style(ctx.state).paint(ctx.glyphs().bar_end, ctx.colour());
  switch (ctx.state) {
    case PromptState::Cancelled: return "\n" + corner + "  Operation cancelled.\n";
    case PromptState::Error: return "\n" + corner + "  " + std::string(ctx.error) + "\n";
    default: return "\n";
  }
}

// --- HandoffPromptTheme ----------------------------------------------------------------

namespace {
constexpr std::string_view kExitLabel = "Exit";
}

std::string HandoffPromptTheme::footer(const FrameContext& ctx) const {
  switch (ctx.state) {
    // A submitted prompt's closing is drawn by choice_line instead.
    case PromptState::Submitted: return {};
    case PromptState::Active: return "\n";
    default: return PromptTheme::footer(ctx);
  }
}

std::string HandoffPromptTheme::choice_line(const FrameContext& ctx, const ChoiceView& choice) const {
  auto closing_line = [&] {
    return bar_style(ctx.state).paint(ctx.glyphs().bar_end, ctx.colour()) + "  " + format_choice(ctx, choice) + "\n";
  };
  // While active, "Exit" is drawn with the closing corner instead of the bar.
  if (ctx.state == PromptState::Active && choice.label == kExitLabel) return closing_line();
  if (ctx.state == PromptState::Submitted) {
    if (choice.label == kExitLabel && m_close_on_exit) return closing_line() + "\n";
    // For a submitted select the default footer is empty, so this is the plain choice line.
    return PromptTheme::choice_line(ctx, choice) + PromptTheme::footer(ctx);
  }
  return PromptTheme::choice_line(ctx, choice);
}

// --- ChatPromptTheme -------------------------------------------------------------------

std::string write_clearing_line(std::string_view text, Style style, bool colour) {
  // Without colour, no erase sequences are added at all.
  if (!colour) return std::string(text);
  std::string out;
  bool first = true;
  for (const auto& line : split_text_lines(text)) {
    if (!first) out += "\n";
    out += style.paint(line + std::string(kEraseLine), true);
    first = false;
  }
  return out;
}

std::string ChatPromptTheme::header(const FrameContext& ctx, std::string_view) const {
  // A submitted header is empty because input() draws the prompt glyph inside the coloured band.
  if (ctx.state == PromptState::Submitted) return {};
  return std::string(ctx.glyphs().chat_prompt);
}

std::string ChatPromptTheme::input(const FrameContext& ctx, std::string_view value, std::size_t cursor) const {
  switch (ctx.state) {
    case PromptState::Submitted:
      // Colour comes from the value given at construction, not from the render target.
      return write_clearing_line(std::string(ctx.glyphs().chat_prompt) + std::string(value), kChatMessage, m_colour);
    case PromptState::Cancelled: return std::string(value);
    default: return cursor_styled(value, cursor);
  }
}

std::string ChatPromptTheme::placeholder(const FrameContext& ctx, std::string_view placeholder) const {
  switch (ctx.state) {
    case PromptState::Cancelled: return {};
    case PromptState::Submitted: return kDarkGrey.paint(placeholder, m_colour);
    default: return placeholder_with_cursor(placeholder, kDarkGrey, m_colour);
  }
}

std::string ChatPromptTheme::footer(const FrameContext& ctx) const {
  switch (ctx.state) {
    // Every chat footer ends with an empty line that separates the input from later output.
    case PromptState::Cancelled: return "\nOperation cancelled.\n\n";
    case PromptState::Error: return "\n" + kDarkGrey.paint(ctx.error, m_colour) + "\n\n";
    default: return "\n\n";
  }
}

// --- DeployPromptTheme and PressEnterTheme ---------------------------------------------

std::string DeployPromptTheme::header(const FrameContext&, std::string_view) const { return {}; }
std::string DeployPromptTheme::footer(const FrameContext&) const { return {}; }

std::string DeployPromptTheme::choice_line(const FrameContext& ctx, const ChoiceView& choice) const {
  // Only the highlighted choice is drawn, and only while active, so the wait leaves nothing behind
  // once submitted.
  if (ctx.state != PromptState::Active || !choice.highlighted) return {};
  const Glyphs& g = ctx.glyphs();
  return kCyan.paint(g.bar_end, ctx.colour()) + "  " + kCyan.paint(g.radio_on, ctx.colour()) + " " +
         std::string(choice.label) + "\n";
}

// With no footer and no choice lines, only the default header's bar, symbol and message remain.
std::string PressEnterTheme::footer(const FrameContext&) const { return {}; }
std::string PressEnterTheme::choice_line(const FrameContext&, const ChoiceView&) const { return {}; }

// --- Current theme ---------------------------------------------------------------------

namespace {

std::mutex& theme_mutex() {
  // Function-local statics are built on first use, and C++ makes that initialisation thread-safe.
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<const PromptTheme>& theme_slot() {
  // The default theme is created on first use.
  static std::shared_ptr<const PromptTheme> theme = std::make_shared<PromptTheme>();
  return theme;
}

}  // namespace

std::shared_ptr<const PromptTheme> current_prompt_theme() {
  std::lock_guard lock(theme_mutex());
  // Returns a copy made under the lock, which keeps that theme alive for the caller.
  return theme_slot();
}

void set_prompt_theme(std::shared_ptr<const PromptTheme> theme) {
  std::lock_guard lock(theme_mutex());
  // A null theme installs a fresh default theme.
  theme_slot() = theme ? std::move(theme) : std::make_shared<PromptTheme>();
}

void reset_prompt_theme() { set_prompt_theme(nullptr); }

// The previous theme is captured before the new one is set, so nested scopes restore in reverse
// order.
ScopedPromptTheme::ScopedPromptTheme(std::shared_ptr<const PromptTheme> theme) : m_previous(current_prompt_theme()) {
  set_prompt_theme(std::move(theme));
}

// Restores the saved theme even if another one was set in between.
ScopedPromptTheme::~ScopedPromptTheme() { set_prompt_theme(std::move(m_previous)); }

}  // namespace vyr::cli_output
