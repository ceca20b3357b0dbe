/*
 * Builds titled output items and renders a list of them into one string for standard error. An
 * item is either lines shown behind the gutter bar or text drawn in a box by render_box. The
 * constructors split texts into lines, and nothing checks an item until render_output_sequence
 * validates the whole list before rendering any of it. Only the last item of a closing sequence
 * ends on the end glyph; every other item is followed by a bar line so the gutter continues.
 */
#include "cli_output/output_sequence.hpp"

#include <algorithm>

#include "util/display_width.hpp"
#include "util/text.hpp"
#include "util/error.hpp"
#include "util/text_wrap.hpp"

namespace vyr::cli_output {

namespace {

// Stops at the first absent text and drops any that follow: ("a", none, "b") gives only the lines
// of "a".
std::vector<std::string> lines_of_texts(const std::vector<std::optional<std::string>>& texts) {
  std::vector<std::string> lines;
  for (const auto& text : texts) {
    if (!text) break;
    for (auto& line : split_text_lines(*text)) lines.push_back(std::move(line));
  }
  return lines;
}

// A title is shown on one line after the item glyph, so it must be non-empty and hold no CR or LF.
bool valid_title(const std::string& title) {
  return !title.empty() && title.find_first_of("\r\n") == std::string::npos;
}

bool valid_item(const OutputItem& item) {
  if (!valid_title(item.title())) return false;
  if (item.kind() == OutputItem::Kind::Boxed) return !item.text().empty();
  if (item.lines().empty()) return false;
  return std::none_of(item.lines().begin(), item.lines().end(),
                      [](const std::string& line) { return line.find('\r') != std::string::npos; });
}

}  // namespace

// Each factory fills only its kind's content; the other stays empty and is never read for that
// kind.
OutputItem OutputItem::lines_item(std::string title, std::vector<std::string> lines) {
  OutputItem item;
  item.m_kind = Kind::Lines;
  item.m_title = std::move(title);
  item.m_lines = std::move(lines);
  return item;
}

OutputItem OutputItem::boxed_item(std::string title, std::string text) {
  OutputItem item;
  item.m_kind = Kind::Boxed;
  item.m_title = std::move(title);
  item.m_text = std::move(text);
  return item;
}

OutputItem output_item_from_text(std::string title, std::string_view body) {
  return OutputItem::lines_item(std::move(title), split_text_lines(body));
}

OutputItem output_item_from_owned_text(std::string title, std::optional<std::string> body) {
  // An absent body gives no lines, which render_output_sequence later rejects.
  return OutputItem::lines_item(std::move(title), lines_of_texts({std::move(body)}));
}

OutputItem output_item_from_two_texts(std::string title, std::optional<std::string> first,
                                      std::optional<std::string> second) {
  return OutputItem::lines_item(std::move(title), lines_of_texts({std::move(first), std::move(second)}));
}

OutputItem output_item_from_three_texts(std::string title, std::string_view first, std::string_view second,
                                        std::string_view third) {
  return OutputItem::lines_item(
      std::move(title), lines_of_texts({std::string(first), std::string(second), std::string(third)}));
}

OutputItem output_item_from_optional_texts(std::string title, std::optional<std::string> first,
                                           std::optional<std::string> second, std::optional<std::string> third) {
  return OutputItem::lines_item(std::move(title),
                                lines_of_texts({std::move(first), std::move(second), std::move(third)}));
}

OutputItem output_item_from_text_list(std::string title, std::vector<std::optional<std::string>> texts) {
  return OutputItem::lines_item(std::move(title), lines_of_texts(texts));
}

OutputItem output_item_boxed(std::string title, std::string text) {
  return OutputItem::boxed_item(std::move(title), std::move(text));
}

std::string render_box(std::string_view title, std::string_view text, Closing closing, const RenderTarget& target) {
  const Glyphs& g = target.glyphs();
  auto frame = [&](std::string_view glyphs) { return kDarkGrey.paint(glyphs, target.colour); };
  std::size_t columns = static_cast<std::size_t>(std::max(target.columns, 0));
  // The title is wrapped one column narrower than the text; for a terminal of 7 or fewer columns
  // (6 or fewer for the text) the wrap width is zero.
  std::string wrapped_title = wrap_text(title, columns > 7 ? columns - 7 : 0);
  std::string wrapped_text = wrap_text(text, columns > 6 ? columns - 6 : 0);

  auto title_lines = split_text_lines(wrapped_title, EmptyText::NoLines);
  // With a title, the text is preceded by a newline, so the body starts with an empty row under
  // the top edge; the trailing newline is always added.
  std::string message = wrapped_title.empty() ? wrapped_text + "\n" : "\n" + wrapped_text + "\n";
  auto body_lines = split_text_lines(message, EmptyText::NoLines);

  // Only the last title line sits in the top edge; earlier lines go above it, the first led by the
  // tee and the rest by bars.
  std::string head = title_lines.empty() ? std::string() : "  " + title_lines.back() + " ";
  std::size_t head_width = display_width(head);
  std::size_t inner = head_width;
  std::size_t start = 0;
  // inner is the larger of the head width and the widest message line plus two: a head "  Deploy "
  // (9 columns) and a 20-column line give 22.
  while (true) {
    std::size_t nl = message.find('\n', start);
    std::string_view piece = std::string_view(message).substr(start, nl == std::string::npos ? nl : nl - start);
    inner = std::max(inner, display_width(piece) + 2);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }

  std::string out;
  for (std::size_t i = 0; i + 1 < title_lines.size(); ++i) {
    out += frame(i == 0 ? g.tee : g.bar);
    out += "  " + title_lines[i] + "\n";
  }
  out += frame(title_lines.size() <= 1 ? g.tee : g.bar);
  out += head;
  // Counting glyphs as one column, the top edge, the body rows and the bottom edge are each inner
  // + 4 wide.
  out += frame(repeat_text(g.horizontal, inner - head_width + 2) + std::string(g.corner_top));
  out += "\n";
  for (const auto& line : body_lines) {
    out += frame(g.bar);
    out += "  ";
    out += kDarkGrey.paint(line, target.colour);
    out += std::string(inner - std::min(inner, display_width(line)), ' ');
    out += frame(g.bar);
    out += "\n";
  }
  std::string edge = repeat_text(g.horizontal, inner + 2) + std::string(g.corner_bottom);
  // A closing box ends on the end glyph; an open one ends on a tee and adds a bar line so that the
  // next item joins the gutter.
  if (closing == Closing::Yes) {
    out += frame(std::string(g.bar_end) + edge) + "\n";
  } else {
    out += frame(std::string(g.tee) + edge) + "\n";
    out += frame(g.bar) + "\n";
  }
  return out;
}

std::string render_output_sequence(const std::vector<OutputItem>& items, LeadingBlank leading_blank,
                                   Closing closing, const RenderTarget& target) {
  // Both checks run before anything is rendered, so one bad item leaves the whole sequence
  // unshown.
  if (items.empty()) throw error_msg("CLI output sequences require at least one item");
  if (!std::all_of(items.begin(), items.end(), valid_item)) {
    throw error_msg("CLI output sequence items require a single-line title and non-empty content");
  }
  const Glyphs& g = target.glyphs();
  std::string out = leading_blank == LeadingBlank::Yes ? "\n" : "";
  for (std::size_t i = 0; i < items.size(); ++i) {
    const OutputItem& item = items[i];
    // Only the last item closes, and only when the sequence is closing; a boxed item passes that
    // on to render_box.
    bool closes = i + 1 == items.size() && closing == Closing::Yes;
    if (item.kind() == OutputItem::Kind::Boxed) {
      out += render_box(item.title(), item.text(), closes ? Closing::Yes : Closing::No, target);
      continue;
    }
    out += kGreen.paint(g.item, target.colour);
    out += "  ";
    out += kWhite.paint(item.title(), target.colour);
    out += "\n";
    for (std::size_t j = 0; j < item.lines().size(); ++j) {
      bool last = j + 1 == item.lines().size();
      out += kDarkGrey.paint(closes && last ? g.bar_end : g.bar, target.colour);
      // An empty line is the glyph alone: no line ends in blanks.
      if (!item.lines()[j].empty()) out += "  " + item.lines()[j];
      out += "\n";
    }
    if (!closes) {
      out += kDarkGrey.paint(g.bar, target.colour);
      out += "\n";
    }
  }
  if (closing == Closing::Yes) out += "\n";
  return out;
}

void print_output_sequence(const Terminal& terminal, const std::vector<OutputItem>& items,
                           LeadingBlank leading_blank) {
  std::string text = render_output_sequence(items, leading_blank, Closing::Yes, RenderTarget::stderr_of(terminal));
  // Only the write runs under the context; validation errors from rendering propagate with their
  // own message.
  with_context("failed to show CLI output", [&] { write_stderr(terminal, text); });
}

void show_output_sequence(const Terminal& terminal, const std::vector<OutputItem>& items) {
  print_output_sequence(terminal, items, LeadingBlank::Yes);
}

void show_output_sequence_tight(const Terminal& terminal, const std::vector<OutputItem>& items) {
  print_output_sequence(terminal, items, LeadingBlank::No);
}

}  // namespace vyr::cli_output
