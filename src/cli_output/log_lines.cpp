/*
 * Renders gutter lines, session openers and closers, and notes as strings; each render function
 * takes a RenderTarget for its glyphs, colour setting and width. The matching show function
 * renders for the terminal's standard error and writes the result. Notes try a framed box first,
 * wrapping long lines, and fall back to render_plain_note when a line still does not fit.
 */
#include "cli_output/log_lines.hpp"

#include <algorithm>

#include "util/display_width.hpp"
#include "util/text.hpp"
#include "util/text_wrap.hpp"

namespace vyr::cli_output {

// The output starts with a bar line; then, for "Saved\n\nDone", the coloured symbol leads "Saved",
// a bare bar stands for the empty line, and a bar leads "Done".
std::string render_log_line(LineKind kind, std::string_view message, const RenderTarget& target) {
  const Glyphs& g = target.glyphs();
  std::string_view symbol;
  Style style;
  switch (kind) {
    case LineKind::Info: symbol = g.info, style = kBlue; break;
    case LineKind::Warning: symbol = g.warning, style = kYellow; break;
    case LineKind::Error: symbol = g.error, style = kRed; break;
    case LineKind::Step: symbol = g.step, style = kGreen; break;
    case LineKind::Success: symbol = g.success, style = kGreen; break;
  }
  std::string bar = kDarkGrey.paint(g.bar, target.colour);
  std::string out = bar + "\n";
  auto lines = split_text_lines(message);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += i == 0 ? style.paint(symbol, target.colour) : bar;
    if (!lines[i].empty()) out += "  " + lines[i];
    out += "\n";
  }
  return out;
}

void log_line(const Terminal& terminal, LineKind kind, std::string_view message) {
  write_stderr(terminal, render_log_line(kind, message, RenderTarget::stderr_of(terminal)));
}

std::string render_intro(std::string_view title, const RenderTarget& target) {
  return kDarkGrey.paint(target.glyphs().bar_start, target.colour) + "  " + std::string(title) + "\n";
}

void intro(const Terminal& terminal, std::string_view title) {
  write_stderr(terminal, render_intro(title, RenderTarget::stderr_of(terminal)));
}

std::string render_outro(std::string_view message, const RenderTarget& target) {
  const Glyphs& g = target.glyphs();
  return kDarkGrey.paint(g.bar, target.colour) + "\n" + kDarkGrey.paint(g.bar_end, target.colour) + "  " +
         std::string(message) + "\n\n";
}

void outro(const Terminal& terminal, std::string_view message) {
  write_stderr(terminal, render_outro(message, RenderTarget::stderr_of(terminal)));
}

std::string render_cancel_outro(std::string_view message, const RenderTarget& target) {
  return kDarkGrey.paint(target.glyphs().bar_end, target.colour) + "  " + kRed.paint(message, target.colour) +
         "\n\n";
}

void cancel_outro(const Terminal& terminal, std::string_view message) {
  write_stderr(terminal, render_cancel_outro(message, RenderTarget::stderr_of(terminal)));
}

std::string render_bar_line(const RenderTarget& target) {
  return kDarkGrey.paint(target.glyphs().bar, target.colour) + "\n";
}

void bar_line(const Terminal& terminal) { write_stderr(terminal, render_bar_line(RenderTarget::stderr_of(terminal))); }

std::string render_note(std::string_view title, std::string_view message, const RenderTarget& target) {
  const Glyphs& g = target.glyphs();
  auto frame = [&](std::string_view glyphs) { return kDarkGrey.paint(glyphs, target.colour); };
  std::size_t columns = static_cast<std::size_t>(std::max(target.columns, 0));
  // Room is the width inside the frame, which takes six columns (a bar and two spaces on each
  // side); at six columns or fewer, room is zero.
  std::size_t room = columns > 6 ? columns - 6 : 0;
  std::vector<std::string> lines;
  for (const auto& line : split_text_lines(message)) {
    if (display_width(line) > room) {
      for (auto& piece : fill_line(line, room)) lines.push_back(std::move(piece));
    } else {
      lines.push_back(line);
    }
  }
  // The pieces from fill_line are checked again; if any is still wider than room, the already
  // wrapped lines go to render_plain_note.
  bool fits = std::all_of(lines.begin(), lines.end(), [&](const std::string& line) { return display_width(line) <= room; });
  if (!fits) return render_plain_note(title, lines, target);
  std::size_t title_width = display_width(title);
  std::size_t inner = title_width;
  // The box is as wide as its widest body line or its title: with title "Next" and a widest line
  // of 10 columns, inner is 10 and the top edge gets 7 horizontals.
  for (const auto& line : lines) inner = std::max(inner, display_width(line));

  std::string out = frame(g.bar) + "\n";
  out += kGreen.paint(g.item, target.colour) + "  " + std::string(title) + " ";
  out += frame(repeat_text(g.horizontal, inner - title_width + 1) + std::string(g.corner_top)) + "\n";
  auto body_line = [&](std::string_view line) {
    out += frame(g.bar) + "  ";
    out += line;
    out += std::string(inner - display_width(line), ' ');
    out += "  " + frame(g.bar) + "\n";
  };
  // An empty row above and below the lines pads the box; each row is padded to inner so that the
  // right bar lines up.
  body_line("");
  for (const auto& line : lines) body_line(line);
  body_line("");
  // Counting each glyph as one column, the top, body and bottom rows are all inner + 6 columns
  // wide.
  out += frame(std::string(g.tee) + repeat_text(g.horizontal, inner + 4) + std::string(g.corner_bottom)) + "\n";
  return out;
}

std::string render_plain_note(std::string_view title, const std::vector<std::string>& lines,
                              const RenderTarget& target) {
  const Glyphs& g = target.glyphs();
  const std::string bar = kDarkGrey.paint(g.bar, target.colour);
  std::string out = bar + "\n";
  // Unlike the boxed note, the plain note paints its title white.
  out += kGreen.paint(g.item, target.colour) + "  " + kWhite.paint(title, target.colour) + "\n";
  for (const auto& line : lines) {
    out += bar;
    if (!line.empty()) out += "  " + line;
    out += "\n";
  }
  return out;
}

void note(const Terminal& terminal, std::string_view title, std::string_view message) {
  write_stderr(terminal, render_note(title, message, RenderTarget::stderr_of(terminal)));
}

}  // namespace vyr::cli_output
