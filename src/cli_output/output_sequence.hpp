// Framed output sequences: titled items joined by a bar, drawn on standard error.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli_output/style.hpp"
#include "terminal.hpp"

namespace vyr::cli_output {

// One titled item of an output sequence: a lines item (a title line and one bar line per
// entry) or a boxed item (a box of frame glyphs with the title in its top edge).
// Built only through the output_item_* builders; the rules are checked when drawn.
class OutputItem {
 public:
  enum class Kind { Lines, Boxed };

  Kind kind() const { return m_kind; }
  const std::string& title() const { return m_title; }
  // The body lines of a lines item.
  const std::vector<std::string>& lines() const { return m_lines; }
  // The text of a boxed item.
  const std::string& text() const { return m_text; }

  static OutputItem lines_item(std::string title, std::vector<std::string> lines);
  static OutputItem boxed_item(std::string title, std::string text);

 private:
  Kind m_kind = Kind::Lines;
  std::string m_title;
  std::vector<std::string> m_lines;
  std::string m_text;
};

// Body texts are cut into lines at every "\n" (a "\r" right before it is dropped, a final
// "\n" starts no empty line, an empty text is one empty line).
OutputItem output_item_from_text(std::string title, std::string_view body);
// No lines when the body is absent.
OutputItem output_item_from_owned_text(std::string title, std::optional<std::string> body);
// Texts taken in order up to the first absent one.
OutputItem output_item_from_two_texts(std::string title, std::optional<std::string> first,
                                      std::optional<std::string> second);
OutputItem output_item_from_three_texts(std::string title, std::string_view first, std::string_view second,
                                        std::string_view third);
// Texts taken in order up to the first absent one.
OutputItem output_item_from_optional_texts(std::string title, std::optional<std::string> first = std::nullopt,
                                           std::optional<std::string> second = std::nullopt,
                                           std::optional<std::string> third = std::nullopt);
// Texts taken in order up to the first absent one.
OutputItem output_item_from_text_list(std::string title, std::vector<std::optional<std::string>> texts);
// A boxed item holding the text unchanged.
OutputItem output_item_boxed(std::string title, std::string text);

enum class LeadingBlank { No, Yes };
enum class Closing { No, Yes };

// Renders a sequence without writing it. Throws Error "CLI output sequences require at
// least one item" for an empty list and "CLI output sequence items require a single-line
// title and non-empty content" when any item breaks a rule; nothing is rendered then.
std::string render_output_sequence(const std::vector<OutputItem>& items, LeadingBlank leading_blank,
                                   Closing closing, const RenderTarget& target);

// Renders a closed sequence for standard error and writes it in one write. A write failure
// gets the context "failed to show CLI output"; validation errors pass unchanged.
void print_output_sequence(const Terminal& terminal, const std::vector<OutputItem>& items,
                           LeadingBlank leading_blank);

// A closed sequence after one empty line.
void show_output_sequence(const Terminal& terminal, const std::vector<OutputItem>& items);
// A closed sequence without the leading empty line.
void show_output_sequence_tight(const Terminal& terminal, const std::vector<OutputItem>& items);

// The lines of one boxed item (each ending in "\n"), closing the sequence or followed by a
// separator line. Exposed for the renderers that frame other content the same way.
std::string render_box(std::string_view title, std::string_view text, Closing closing, const RenderTarget& target);

}  // namespace vyr::cli_output
