// Link notes: a title over one or two groups of label/value rows, such as the addresses
// that deploy prints.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli_output/style.hpp"
#include "terminal.hpp"

namespace vyr::cli_output {

// A label and its value (a URL, a command or any short text).
struct Link {
  std::string label;
  std::string value;
};

// A second group of links under its own heading.
struct LinkGroup {
  std::string heading;
  std::vector<Link> links;
};

// One line per link: the label padded on the right to the widest label (in columns), two
// spaces and the value; the value alone when every label is empty.
std::vector<std::string> aligned_label_lines(const std::vector<Link>& links);

// Renders a link note: boxed as a note when every body line plus 6 columns fits the
// terminal width, else as a plain note (render_plain_note): a link is never broken. Throws
// Error "link notes require at least one link" when there is no body line.
std::string render_link_note(std::string_view title, const std::vector<Link>& links,
                             const std::optional<LinkGroup>& second, const RenderTarget& target);

// Draws a link note on standard error in one write; a failed write gets the context
// "failed to show CLI output".
void show_link_note(const Terminal& terminal, std::string_view title, const std::vector<Link>& links,
                    const std::optional<LinkGroup>& second = std::nullopt);
// The same for exactly one link.
void show_link_note_simple(const Terminal& terminal, std::string_view title, const Link& link);

}  // namespace vyr::cli_output
