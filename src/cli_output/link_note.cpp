/*
 * Turns links into note body lines and chooses how to draw them: the boxed note of log_lines when
 * every line fits whole, else the plain note, so a URL is never wrapped. The result is written to
 * standard error in one call.
 */
#include "cli_output/link_note.hpp"

#include <algorithm>

#include "cli_output/log_lines.hpp"
#include "util/display_width.hpp"
#include "util/error.hpp"

namespace vyr::cli_output {

std::vector<std::string> aligned_label_lines(const std::vector<Link>& links) {
  std::vector<std::string> lines;
  // Mixed labels are padded to the widest: labels "App" and "" give "App  v1" and then five spaces
  // before "v2".
  bool all_empty = std::all_of(links.begin(), links.end(), [](const Link& l) { return l.label.empty(); });
  std::size_t widest = 0;
  for (const auto& link : links) widest = std::max(widest, display_width(link.label));
  for (const auto& link : links) {
    if (all_empty) {
      lines.push_back(link.value);
    } else {
      lines.push_back(link.label + std::string(widest - display_width(link.label), ' ') + "  " + link.value);
    }
  }
  return lines;
}

std::string render_link_note(std::string_view title, const std::vector<Link>& links,
                             const std::optional<LinkGroup>& second, const RenderTarget& target) {
  auto body = aligned_label_lines(links);
  // An empty second group adds nothing, not even its heading.
  if (second && !second->links.empty()) {
    body.emplace_back();
    body.push_back(second->heading);
    for (const auto& line : aligned_label_lines(second->links)) body.push_back("  " + line);
  }
  if (body.empty()) throw error_msg("link notes require at least one link");

  // Six columns is render_note's frame, so a line that passes here needs no wrapping there; a
  // negative width counts as zero and always selects the plain note.
  std::size_t columns = static_cast<std::size_t>(std::max(target.columns, 0));
  bool fits = std::all_of(body.begin(), body.end(),
                          [&](const std::string& line) { return display_width(line) + 6 <= columns; });
  if (fits) {
    std::string joined;
    for (std::size_t i = 0; i < body.size(); ++i) {
      if (i) joined += "\n";
      joined += body[i];
    }
    return render_note(title, joined, target);
  }
  return render_plain_note(title, body, target);
}

void show_link_note(const Terminal& terminal, std::string_view title, const std::vector<Link>& links,
                    const std::optional<LinkGroup>& second) {
  std::string text = render_link_note(title, links, second, RenderTarget::stderr_of(terminal));
  with_context("failed to show CLI output", [&] { write_stderr(terminal, text); });
}

void show_link_note_simple(const Terminal& terminal, std::string_view title, const Link& link) {
  show_link_note(terminal, title, {link});
}

}  // namespace vyr::cli_output
