/*
 * Tests output sequences. A sequence is a list of OutputItem values, each a title with either body
 * lines or a boxed text, which render_output_sequence draws as one framed run and
 * show_output_sequence writes. The builders cut text bodies into lines when the item is made.
 * Boxed items keep their text and are wrapped at render time to fit the terminal width.
 * LeadingBlank decides whether a blank line comes first. Closing decides whether the last line
 * ends the frame with a corner and a blank line or keeps the bar open. An empty list or a
 * malformed item makes rendering throw an Error.
 */
#include "cli_output/output_sequence.hpp"

#include <gtest/gtest.h>

#include "support/failing_stream.hpp"
#include "util/display_width.hpp"
#include "util/error.hpp"
#include "util/text_wrap.hpp"

namespace vyr::cli_output {
namespace {

using Lines = std::vector<std::string>;

RenderTarget plain_sequence(int columns = 80, bool unicode = true) { return RenderTarget{false, unicode, columns}; }

// The defaults (leading blank, closing, 80 columns, no colour) give the same text that
// show_output_sequence writes in the ShowOutputSequence test.
std::string render(const std::vector<OutputItem>& items, LeadingBlank blank = LeadingBlank::Yes,
                   Closing closing = Closing::Yes, RenderTarget target = plain_sequence()) {
  return render_output_sequence(items, blank, closing, target);
}

// CR LF and LF both end a line, and a final line end adds no empty line, but an empty line in the
// middle is kept. With several optional texts, the first absent one ends the body and later texts
// are dropped. For example, the list keeps a, b and c but loses d after its nullopt. Each text may
// hold line ends of its own and is split further. A boxed item keeps its text as given, CR LF
// included.
TEST(OutputItemBuilders, CutBodiesIntoLines) {
  struct Case {
    const char* name;
    OutputItem item;
    Lines want;
  };
  std::vector<Case> cases = {
      {"text", output_item_from_text("T", "a\n\nb"), {"a", "", "b"}},
      {"owned absent", output_item_from_owned_text("T", std::nullopt), {}},
      {"owned", output_item_from_owned_text("T", "x\r\ny\n"), {"x", "y"}},
      {"two, second absent", output_item_from_two_texts("T", "a", std::nullopt), {"a"}},
      {"two, first absent stops", output_item_from_two_texts("T", std::nullopt, "b"), {}},
      {"three", output_item_from_three_texts("T", "a", "", "c\nd"), {"a", "", "c", "d"}},
      {"optional stops at first absent", output_item_from_optional_texts("T", "a", std::nullopt, "c"), {"a"}},
      {"list", output_item_from_text_list("T", {"a\nb", "c", std::nullopt, "d"}), {"a", "b", "c"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.item.kind(), OutputItem::Kind::Lines) << c.name;
    EXPECT_EQ(c.item.lines(), c.want) << c.name;
  }
  auto boxed = output_item_boxed("Prompt", "a\r\nb\n");
  EXPECT_EQ(boxed.kind(), OutputItem::Kind::Boxed);
  EXPECT_EQ(boxed.text(), "a\r\nb\n");
}

// Each title gets the step glyph and each body line the bar, and a bar-only line separates items.
// With Closing::Yes the last body line gets the closing corner in place of its bar, followed by a
// blank line.
TEST(RenderOutputSequence, LinesItems) {
  std::vector<OutputItem> items = {output_item_from_text("Run locally", "cd my-agent\nnpm install"),
                                   output_item_from_text("Deploy when ready", "vyr deploy")};
  EXPECT_EQ(render(items),
            "\n"
            "◇  Run locally\n"
            "│  cd my-agent\n"
            "│  npm install\n"
            "│\n"
            "◇  Deploy when ready\n"
            "└  vyr deploy\n"
            "\n");
  EXPECT_EQ(render({output_item_from_text("Only", "one line")}, LeadingBlank::No),
            "◇  Only\n"
            "└  one line\n"
            "\n");
  // Neither leading blank nor closing: the last line keeps its bar and the sequence stays open.
  EXPECT_EQ(render({output_item_from_text("Connection", "url\nthread")}, LeadingBlank::No, Closing::No),
            "◇  Connection\n"
            "│  url\n"
            "│  thread\n"
            "│\n");
  // The corner still goes on the last body line when an empty line comes before it, and that empty
  // line is the bar alone.
  EXPECT_EQ(render({output_item_from_text("T", "two\n\nwords")}, LeadingBlank::No),
            "◇  T\n"
            "│  two\n"
            "│\n"
            "└  words\n"
            "\n");
  // Separators and empty body lines are the glyph alone, so that no line ends in blanks.
  for (const auto& line : split_text_lines(render(items))) EXPECT_FALSE(line.ends_with(' ')) << line;
}

// In ASCII the boxed title and the closing corner both use '+', and the step glyph becomes 'o'.
TEST(RenderOutputSequence, AsciiFallback) {
  std::vector<OutputItem> items = {output_item_from_text("A", "x"), output_item_boxed("Prompt", "a")};
  EXPECT_EQ(render(items, LeadingBlank::No, Closing::Yes, plain_sequence(80, false)),
            "o  A\n"
            "|  x\n"
            "|\n"
            "+  Prompt --+\n"
            "|           |\n"
            "|  a        |\n"
            "+-----------+\n"
            "\n");
}

// The title line sets the box width: corner, two spaces, 'Prompt', a space, two rules and the
// right corner make 13 columns, so 'a' is padded to match. The bottom-left is the closing corner
// when the box is last. When more items follow it is a tee, and they continue after a bar line.
TEST(RenderOutputSequence, BoxedItemClosingAndOpen) {
  EXPECT_EQ(render({output_item_boxed("Prompt", "a")}, LeadingBlank::No),
            "├  Prompt ──╮\n"
            "│           │\n"
            "│  a        │\n"
            "└───────────╯\n"
            "\n");
  EXPECT_EQ(render({output_item_boxed("Prompt", "a"), output_item_from_text("Next", "n")}, LeadingBlank::No),
            "├  Prompt ──╮\n"
            "│           │\n"
            "│  a        │\n"
            "├───────────╯\n"
            "│\n"
            "◇  Next\n"
            "└  n\n"
            "\n");
}

// For 30, 80 and 200 columns, every line from the one holding the top-right corner down to the
// second-to-last line must match the second-to-last line's width. That width may not exceed the
// column count, and the last line is left out of the check.
TEST(RenderOutputSequence, BoxedItemWrapsToTheTerminalWidth) {
  const std::string prompt =
      "Read agent.ts and instructions.md in this project. Then ask me what the agent should do, and "
      "build it with me step by step.";
  for (int columns : {30, 80, 200}) {
    std::string text = render({output_item_boxed("Use a coding agent to build your agent. Give it this prompt:", prompt)},
                              LeadingBlank::No, Closing::Yes, plain_sequence(columns));
    auto lines = split_text_lines(text);
    ASSERT_FALSE(lines.empty());
    // Every edge and body line of the box has the same width, and none exceeds the terminal.
    std::size_t edge = display_width(lines[lines.size() - 2]);
    bool in_box = false;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
      if (lines[i].find("╮") != std::string::npos) in_box = true;  // the lines before are the title's
      if (in_box) {
        EXPECT_EQ(display_width(lines[i]), edge) << columns << ": " << lines[i];
      }
    }
    EXPECT_TRUE(in_box);
    EXPECT_LE(edge, static_cast<std::size_t>(columns)) << columns;
  }
  // At 20 columns the long title wraps too. Its top-right corner goes on the last title line, and
  // the body is wrapped to the same 19-column box.
  EXPECT_EQ(render({output_item_boxed("A title that is long", "one two three four five six")}, LeadingBlank::No,
                   Closing::Yes, plain_sequence(20)),
            "├  A title that\n"
            "│  is long ───────╮\n"
            "│                 │\n"
            "│  one two three  │\n"
            "│  four five six  │\n"
            "└─────────────────╯\n"
            "\n");
  // Narrower than the margins: every word goes on a line of its own.
  EXPECT_EQ(render({output_item_boxed("T", "ab cd")}, LeadingBlank::No, Closing::Yes, plain_sequence(5)),
            "├  T ──╮\n"
            "│      │\n"
            "│  ab  │\n"
            "│  cd  │\n"
            "└──────╯\n"
            "\n");
}

// With colour, the glyphs and frame get escape codes while a lines item's body stays plain. In a
// boxed item each body line's text is also wrapped in an escape code, and the bottom edge spans 8
// columns like the title line.
TEST(RenderOutputSequence, Colours) {
  RenderTarget colour{true, true, 80};
  EXPECT_EQ(render_output_sequence({output_item_from_text("Title", "body")}, LeadingBlank::No, Closing::Yes, colour),
            "\x1b[32m◇\x1b[0m  \x1b[37mTitle\x1b[0m\n"
            "\x1b[38;5;8m└\x1b[0m  body\n"
            "\n");
  EXPECT_EQ(render_output_sequence({output_item_boxed("P", "a")}, LeadingBlank::No, Closing::Yes, colour),
            "\x1b[38;5;8m├\x1b[0m  P \x1b[38;5;8m──╮\x1b[0m\n"
            "\x1b[38;5;8m│\x1b[0m  \x1b[38;5;8m\x1b[0m    \x1b[38;5;8m│\x1b[0m\n"
            "\x1b[38;5;8m│\x1b[0m  \x1b[38;5;8ma\x1b[0m   \x1b[38;5;8m│\x1b[0m\n"
            "\x1b[38;5;8m└──────╯\x1b[0m\n"
            "\n");
  // The default target has colour off, so no ESC byte may appear anywhere in the output.
  std::string without = render({output_item_from_text("T", "b"), output_item_boxed("P", "a")});
  EXPECT_EQ(without.find('\x1b'), std::string::npos);
}

// Each bad item follows a good one, so every item is checked, not just the first, and all failures
// share one message. A CR that is not followed by a line end is refused, in a title or a body.
TEST(RenderOutputSequence, RefusesBrokenItems) {
  const std::string item_rule = "CLI output sequence items require a single-line title and non-empty content";
  struct Case {
    const char* name;
    OutputItem item;
  };
  std::vector<Case> cases = {
      {"empty title", output_item_from_text("", "x")},
      {"title ending in a line end", output_item_from_text("Title\n", "x")},
      {"title with a carriage return", output_item_from_text("Ti\rtle", "x")},
      {"no lines", output_item_from_owned_text("T", std::nullopt)},
      {"carriage return not before a line end", output_item_from_text("T", "a\rb")},
      {"empty boxed text", output_item_boxed("T", "")},
  };
  for (const auto& c : cases) {
    try {
      render({output_item_from_text("Good", "x"), c.item});
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.chain_text(), item_rule) << c.name;
    }
  }
  try {
    render({});
    ADD_FAILURE() << "an empty sequence was accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.chain_text(), "CLI output sequences require at least one item");
  }
  // A boxed text may hold line ends.
  EXPECT_NO_THROW(render({output_item_boxed("T", "a\nb")}));
}

// show_output_sequence writes only to standard error, with a leading blank and closing. The tight
// form drops the leading blank. A terminal whose stderr is a TTY with colour on gets escape codes.
TEST(ShowOutputSequence, WritesOneClosedSequence) {
  TestTerminal t;
  show_output_sequence(t.terminal, {output_item_from_text("Get started", "Docs: https://docs")});
  EXPECT_EQ(t.err.str(), "\n◇  Get started\n└  Docs: https://docs\n\n");
  EXPECT_EQ(t.out.str(), "");

  TestTerminal tight;
  show_output_sequence_tight(tight.terminal, {output_item_from_text("Deploy when ready", "vyr deploy")});
  EXPECT_EQ(tight.err.str(), "◇  Deploy when ready\n└  vyr deploy\n\n");

  TestTerminal coloured({.stderr_tty = true, .stderr_colour = true});
  show_output_sequence(coloured.terminal, {output_item_from_text("T", "b")});
  EXPECT_NE(coloured.err.str().find("\x1b[32m"), std::string::npos);
}

// A failed write is wrapped in an Error with the sequence's short text, and the IoError with EIO
// stays in its chain.
TEST(ShowOutputSequence, ReportsWriteFailures) {
  std::ostringstream out;
  test::FailingStream err;
  Terminal terminal(out, err, {});
  try {
    show_output_sequence(terminal, {output_item_from_text("T", "b")});
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.short_text(), "failed to show CLI output");
    ASSERT_NE(e.find<IoError>(), nullptr);
    EXPECT_EQ(e.find<IoError>()->errno_value(), EIO);
  }
  // A validation error is reported as it is, before anything is written.
  try {
    show_output_sequence(terminal, {});
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.chain_text(), "CLI output sequences require at least one item");
  }
}

}  // namespace
}  // namespace vyr::cli_output
