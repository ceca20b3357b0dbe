/*
 * Tests link notes. aligned_label_lines pads labels so that the values line up. render_link_note
 * frames a title, its links and an optional second LinkGroup in a box when every line fits the
 * terminal width, and otherwise falls back to unboxed lines that keep the frame's gutter. The
 * show_ functions write that text to the terminal's error stream and raise Error for a note
 * without links or for a failed write.
 */
#include "cli_output/link_note.hpp"

#include <gtest/gtest.h>

#include "support/failing_stream.hpp"
#include "util/error.hpp"

namespace vyr::cli_output {
namespace {

// Tests build RenderTarget as colour flag, Unicode flag and column count: unicode false selects
// the ASCII glyphs and the colour flag adds escape codes.
RenderTarget plain(int columns = 80, bool unicode = true) { return RenderTarget{false, unicode, columns}; }

// Labels are padded to the widest label plus two spaces, so Dashboard at 9 columns gives Docs 7
// spaces. If every label is empty, the values stand alone with no gap. A single label of width 1
// pads the empty ones to three spaces.
TEST(AlignedLabelLines, PadsLabelsToTheWidest) {
  EXPECT_EQ(aligned_label_lines({{"Docs", "https://d"}, {"Dashboard", "https://x"}}),
            (std::vector<std::string>{"Docs       https://d", "Dashboard  https://x"}));
  // Width is measured in columns, not bytes.
  EXPECT_EQ(aligned_label_lines({{"Café", "a"}, {"Nodes", "b"}}),
            (std::vector<std::string>{"Café   a", "Nodes  b"}));
  EXPECT_EQ(aligned_label_lines({{"", "one"}, {"", "two"}}), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(aligned_label_lines({{"", "one"}, {"A", "two"}}), (std::vector<std::string>{"   one", "A  two"}));
}

// The box is as wide as its widest content line. The group's name sits under a blank framed line,
// and its links are indented two columns more.
TEST(RenderLinkNote, BoxedWhenEveryLineFits) {
  EXPECT_EQ(render_link_note("Deployment", {{"Docs", "https://d"}, {"Dashboard", "https://x"}}, std::nullopt, plain()),
            "│\n"
            "◇  Deployment ───────────╮\n"
            "│                        │\n"
            "│  Docs       https://d  │\n"
            "│  Dashboard  https://x  │\n"
            "│                        │\n"
            "├────────────────────────╯\n");
  EXPECT_EQ(render_link_note("Next", {{"Chat", "vyr chat"}}, LinkGroup{"Channels", {{"Slack", "https://s"}}}, plain()),
            "│\n"
            "◇  Next ───────────────╮\n"
            "│                      │\n"
            "│  Chat  vyr chat      │\n"
            "│                      │\n"
            "│  Channels            │\n"
            "│    Slack  https://s  │\n"
            "│                      │\n"
            "├──────────────────────╯\n");
}

// A boxed body line is the 80-column content plus three columns on each side, 86 in all. So 86
// columns keep the box and 85 drop it.
TEST(RenderLinkNote, PlainWhenALineIsTooWide) {
  std::string value(80 - 6, 'x');  // "Docs  " + 74 = 80 columns
  std::vector<Link> links = {{"Docs", value}};
  std::string boxed = render_link_note("Links", links, std::nullopt, plain(86));
  EXPECT_EQ(boxed.rfind("│\n◇  Links ", 0), 0u);
  EXPECT_NE(boxed.find("╮"), std::string::npos);
  // Unboxed, every line stays whole and keeps the gutter of the frame.
  EXPECT_EQ(render_link_note("Links", links, std::nullopt, plain(85)),
            "│\n"
            "◇  Links\n"
            "│  Docs  " + value + "\n");
  EXPECT_EQ(render_link_note("Links", links, std::nullopt, plain(85, false)),
            "|\n"
            "o  Links\n"
            "|  Docs  " + value + "\n");
  EXPECT_EQ(render_link_note("Links", links, LinkGroup{"More", {{"A", "b"}}}, plain(85)),
            "│\n"
            "◇  Links\n"
            "│  Docs  " + value + "\n"
            "│\n"
            "│  More\n"
            "│    A  b\n");
  // With colour on and only 10 columns the note is unboxed. The bar, the step glyph and the title
  // carry escape codes, while the link line's text stays plain.
  RenderTarget colour{true, true, 10};
  EXPECT_EQ(render_link_note("Links", {{"A", "long value"}}, std::nullopt, colour),
            "\x1b[38;5;8m│\x1b[0m\n"
            "\x1b[32m◇\x1b[0m  \x1b[37mLinks\x1b[0m\n"
            "\x1b[38;5;8m│\x1b[0m  A  long value\n");
}

// show_link_note_simple takes one link, here with an empty label so the value stands alone in the
// box. show_link_note refuses an empty main list even when a group is given. A failed write
// surfaces as an Error with its own short text.
TEST(ShowLinkNote, ErrorsAndSimpleForm) {
  TestTerminal t;
  show_link_note_simple(t.terminal, "Dashboard", {"", "https://app/x"});
  EXPECT_EQ(t.err.str(),
            "│\n"
            "◇  Dashboard ─────╮\n"
            "│                 │\n"
            "│  https://app/x  │\n"
            "│                 │\n"
            "├─────────────────╯\n");

  try {
    show_link_note(t.terminal, "Empty", {}, LinkGroup{"Second", {}});
    ADD_FAILURE() << "accepted a note without links";
  } catch (const Error& e) {
    EXPECT_EQ(e.chain_text(), "link notes require at least one link");
  }

  std::ostringstream out;
  test::FailingStream err;
  Terminal broken(out, err, {});
  try {
    show_link_note_simple(broken, "T", {"a", "b"});
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.short_text(), "failed to show CLI output");
  }
}

}  // namespace
}  // namespace vyr::cli_output
