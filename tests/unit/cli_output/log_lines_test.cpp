/*
 * Tests the log output. Each render_ function turns a message into framed text for a RenderTarget,
 * and each writer (log_info, intro, note and so on) sends that text to the terminal's error
 * stream, throwing an Error that carries an IoError when the write fails. A log line is drawn
 * after a bar line, which keeps consecutive messages joined along the frame's left edge. The file
 * also covers the wordmark banner drawn before the intro line, and command_hint, which builds a
 * shell command line naming a project directory.
 */
#include "cli_output/log_lines.hpp"

#include <gtest/gtest.h>

#include "cli_output/command_hint.hpp"
#include "cli_output/wordmark.hpp"
#include "support/failing_stream.hpp"
#include "util/display_width.hpp"
#include "util/error.hpp"
#include "util/text_wrap.hpp"

namespace vyr::cli_output {
namespace {

RenderTarget plain_log(int columns = 80, bool unicode = true) { return RenderTarget{false, unicode, columns}; }

// Each kind has a Unicode symbol, an ASCII fallback and a colour code, and Info and Success share
// '*' in ASCII. In a multi-line message the symbol goes on the first line and the bar on the rest.
// A trailing line end adds no extra line.
TEST(LogLines, SymbolsAndAsciiFallbacks) {
  struct Case {
    LineKind kind;
    const char* unicode;
    const char* ascii;
    const char* colour_code;
  };
  std::vector<Case> cases = {
      {LineKind::Info, "●", "*", "34"},    {LineKind::Warning, "▲", "!", "33"}, {LineKind::Error, "■", "x", "31"},
      {LineKind::Success, "◆", "*", "32"}, {LineKind::Step, "◇", "o", "32"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_log_line(c.kind, "Project: demo", plain_log()), std::string("│\n") + c.unicode + "  Project: demo\n");
    EXPECT_EQ(render_log_line(c.kind, "Project: demo", plain_log(80, false)),
              std::string("|\n") + c.ascii + "  Project: demo\n");
    EXPECT_EQ(render_log_line(c.kind, "x", RenderTarget{true, true, 80}),
              std::string("\x1b[38;5;8m│\x1b[0m\n\x1b[") + c.colour_code + "m" + c.unicode + "\x1b[0m  x\n");
  }
  EXPECT_EQ(render_log_line(LineKind::Error, "first\nsecond\n", plain_log()), "│\n■  first\n│  second\n");
  // An empty line of a message is the bar alone, without trailing blanks.
  EXPECT_EQ(render_log_line(LineKind::Warning, "first\n\nthird", plain_log()), "│\n▲  first\n│\n│  third\n");
}

// The intro opens the frame with a corner and no bar above it. The outro puts a bar line before
// its closing corner and a blank line after. cancel_outro has no bar line first, and with colour
// its text has its own colour code.
TEST(LogLines, SessionLines) {
  EXPECT_EQ(render_intro("v0.0.1", plain_log()), "┌  v0.0.1\n");
  EXPECT_EQ(render_intro("v0.0.1", plain_log(80, false)), "+  v0.0.1\n");
  EXPECT_EQ(render_outro("Done", plain_log()), "│\n└  Done\n\n");
  EXPECT_EQ(render_cancel_outro("Cancelled", plain_log()), "└  Cancelled\n\n");
  EXPECT_EQ(render_cancel_outro("Cancelled", RenderTarget{true, true, 80}),
            "\x1b[38;5;8m└\x1b[0m  \x1b[31mCancelled\x1b[0m\n\n");
  EXPECT_EQ(render_bar_line(plain_log()), "│\n");
}

// Writers go only to standard error, so out stays empty. Every writer is then run against a
// failing error stream and must throw an Error whose chain holds an IoError with EIO, reachable
// through find<IoError>.
TEST(LogLines, WritesGoToStandardErrorAndFailuresAreIoErrors) {
  TestTerminal t;
  log_info(t.terminal, "Found a Quillmere API key in your environment, seeding .env with it.");
  log_warning(t.terminal, "careful");
  EXPECT_EQ(t.err.str(),
            "│\n●  Found a Quillmere API key in your environment, seeding .env with it.\n"
            "│\n▲  careful\n");
  EXPECT_EQ(t.out.str(), "");

  std::ostringstream out;
  test::FailingStream err;
  Terminal broken(out, err, {});
  using Writer = std::function<void()>;
  // Each lambda captures broken by reference, so all writers share the one failing stream.
  std::vector<std::pair<const char*, Writer>> writers = {
      {"info", [&] { log_info(broken, "x"); }},         {"warning", [&] { log_warning(broken, "x"); }},
      {"error", [&] { log_error(broken, "x"); }},       {"step", [&] { log_step(broken, "x"); }},
      {"success", [&] { log_success(broken, "x"); }},   {"intro", [&] { intro(broken, "x"); }},
      {"outro", [&] { outro(broken, "x"); }},           {"cancel", [&] { cancel_outro(broken, "x"); }},
      {"note", [&] { note(broken, "t", "x"); }},        {"bar", [&] { bar_line(broken); }},
  };
  for (const auto& [name, write] : writers) {
    try {
      write();
      ADD_FAILURE() << name << " did not fail";
    } catch (const Error& e) {
      ASSERT_NE(e.find<IoError>(), nullptr) << name;
      EXPECT_EQ(e.find<IoError>()->errno_value(), EIO) << name;
    }
  }
}

// The title line runs corner, two spaces, title, a space, then rules up to the right corner,
// matching the body width. Here the body line is 38 columns of text plus 3 on each side, 44 in
// all. The ASCII form uses hyphens and plus signs in place of the box lines.
TEST(Note, FramesTheMessage) {
  EXPECT_EQ(render_note("Install Cindrals Code", "curl -LsSf https://x/install.sh | bash", plain_log()),
            "│\n"
            "◇  Install Cindrals Code ──────────────────╮\n"
            "│                                          │\n"
            "│  curl -LsSf https://x/install.sh | bash  │\n"
            "│                                          │\n"
            "├──────────────────────────────────────────╯\n");
  EXPECT_EQ(render_note("A long title", "ab", plain_log(80, false)),
            "|\n"
            "o  A long title -+\n"
            "|                |\n"
            "|  ab            |\n"
            "|                |\n"
            "+----------------+\n");
  // Lines that do not fit are wrapped so that the box stays within the terminal.
  std::string text = render_note("Cindrals Code installed",
                                 "Restart your shell, then continue in the project directory:\n\n/home/me/agent", plain_log(40));
  // At 40 columns every line, frame edges included, must fit, and the path must still appear whole
  // after the gutter.
  for (const auto& line : split_text_lines(text)) EXPECT_LE(display_width(line), 40u) << line;
  EXPECT_NE(text.find("│  /home/me/agent"), std::string::npos);

  // A link wider than the box allows is never broken: the note is drawn without its box, the
  // prose still wrapped and the link whole on its line.
  const std::string link = "https://quillmere.example/o/0f8fad5b-d9cb-469f-a165-70867728950e/settings/payments";
  EXPECT_EQ(render_note("Next step",
                        "Upgrade this organization\n" + link +
                            "\n\nCompare plans, or contact sales to talk about what your organization needs.\n"
                            "https://quillmere.example/pricing",
                        plain_log()),
            "│\n"
            "◇  Next step\n"
            "│  Upgrade this organization\n"
            "│  " + link + "\n"
            "│\n"
            "│  Compare plans, or contact sales to talk about what your organization\n"
            "│  needs.\n"
            "│  https://quillmere.example/pricing\n");
}

// show_wordmark writes a blank line, the banner from wordmark_text and a newline, then the intro
// line with the version prefixed by v. The banner is four lines in both forms, and the ASCII form
// holds only bytes below 0x80.
TEST(Wordmark, BannerThenIntroLine) {
  TestTerminal t;
  show_wordmark(t.terminal, "1.2.3");
  std::string text = t.err.str();
  EXPECT_EQ(text, "\n" + std::string(wordmark_text(true)) + "\n┌  v1.2.3\n");
  auto lines = split_text_lines(wordmark_text(true));
  EXPECT_EQ(lines.size(), 4u);
  EXPECT_EQ(split_text_lines(wordmark_text(false)).size(), 4u);
  for (char c : wordmark_text(false)) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << "ASCII fallback";

  // With colour, both the corner and the version text carry escape codes.
  TestTerminal coloured({.stderr_tty = true, .stderr_colour = true});
  show_wordmark(coloured.terminal, "0.0.1");
  EXPECT_NE(coloured.err.str().find("\x1b[38;5;8m┌\x1b[0m  \x1b[38;5;8mv0.0.1\x1b[0m\n"), std::string::npos);

  // Turning Unicode off selects the ASCII banner and the '+' corner.
  TestTerminal ascii({.unicode = false});
  show_wordmark(ascii.terminal, "0.0.1");
  EXPECT_EQ(ascii.err.str(), "\n" + std::string(wordmark_text(false)) + "\n+  v0.0.1\n");

  std::ostringstream out;
  test::FailingStream err;
  Terminal broken(out, err, {});
  // A failed write gets a short text of its own, different from the one used by the other output.
  try {
    show_wordmark(broken, "0.0.1");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.short_text(), "failed to show CLI wordmark");
  }
}

// The directory is added only when it is not exactly '.', so './' stays, and it is quoted when it
// holds spaces. A relative path starting with a dash gets './' in front, which an absolute path
// does not need. Control characters switch to $'...' quoting with hex escapes, and there a single
// quote is escaped with a backslash.
TEST(CommandHint, NamesTheDirectoryUnlessItIsTheCurrentOne) {
  EXPECT_EQ(command_hint("dev", "."), "vyr dev");
  EXPECT_EQ(command_hint("dev", "my-agent"), "vyr dev my-agent");
  EXPECT_EQ(command_hint("deploy", "./"), "vyr deploy ./");
  EXPECT_EQ(command_hint("dev", "dir with space"), "vyr dev 'dir with space'");
  // Never read as an option, and no raw control character on the line.
  EXPECT_EQ(command_hint("dev", "-x"), "vyr dev ./-x");
  EXPECT_EQ(command_hint("deploy", "-x y/z"), "vyr deploy './-x y/z'");
  EXPECT_EQ(command_hint("dev", "/tmp/-x"), "vyr dev /tmp/-x");
  EXPECT_EQ(command_hint("dev", "a\rb"), "vyr dev $'a\\x0db'");
  EXPECT_EQ(command_hint("deploy", "-it's\n"), "vyr deploy $'./-it\\'s\\x0a'");
}

}  // namespace
}  // namespace vyr::cli_output
