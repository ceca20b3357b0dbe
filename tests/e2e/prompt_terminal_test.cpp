// Prompts, spinners and framed output in a real pseudo-terminal, driven through the
// test-only prompt demo program.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include "support/pty_driver.hpp"
#include "util/display_width.hpp"
#include "util/text_wrap.hpp"

namespace vyr::test {
namespace {

// Builds a run of the prompt demo on a 24-row, 80-column pseudo-terminal unless told otherwise;
// callers may still change rows, columns or environment before starting a session.
PtyCommand demo(std::vector<std::string> args, int rows = 24, int cols = 80) {
  PtyCommand command;
  command.program = prompt_demo_binary();
  command.args = std::move(args);
  command.rows = rows;
  command.cols = cols;
  return command;
}

// True only when canonical line input, echo, signal keys and CR-to-NL input mapping are all on;
// clearing any one of the four, as a raw-key prompt does, makes it false.
bool cooked(const termios& mode) {
  return (mode.c_lflag & ICANON) && (mode.c_lflag & ECHO) && (mode.c_lflag & ISIG) && (mode.c_iflag & ICRNL);
}

// The terminal is back in line mode and the cursor is visible again.
void expect_terminal_restored(const PtySession& s) {
  EXPECT_TRUE(cooked(s.terminal_mode()));
  const std::string& out = s.output();
  // Only the last hide-cursor sequence counts: a show-cursor must come after it, so a show written
  // before a later hide does not pass. Output that never hid the cursor needs no check.
  auto hidden = out.rfind("\x1b[?25l");
  if (hidden != std::string::npos) {
    EXPECT_NE(out.find("\x1b[?25h", hidden), std::string::npos) << "cursor left hidden";
  }
}

// Active prompts use ◆, a failed validation ▲ with the message on the footer row, and a submitted
// prompt ◇ with the footer dropped and the demo's own lines below.
TEST(PromptTerminal, TextPromptWithPlaceholderAndValidation) {
  PtySession s(demo({"text"}));
  ASSERT_TRUE(s.wait_for_screen("my-agent")) << s.screen();
  // With nothing typed the placeholder "my-agent" fills the input row; the screen is compared row
  // by row, joined with newlines.
  EXPECT_EQ(s.screen(), "│\n◆  Name your agent\n│  my-agent\n└");
  s.type("1x");
  s.press(PtyKey::Enter);
  ASSERT_TRUE(s.wait_for_screen("names start with a letter")) << s.screen();
  EXPECT_EQ(s.screen(), "│\n▲  Name your agent\n│  1x\n└  names start with a letter");
  // Cursor editing trace: from "1x", Left moves before x and Backspace removes "1", leaving "x";
  // typing inserts before x giving "agent-onx"; Right steps past x and "e" gives "agent-onxe".
  s.press(PtyKey::Left);
  s.press(PtyKey::Backspace);
  s.type("agent-on");
  s.press(PtyKey::Right);
  s.type("e");
  ASSERT_TRUE(s.wait_for_screen("agent-onxe")) << s.screen();
  // Two backspaces remove "e" and "x", leaving "agent-on"; one more "e" makes "agent-one", the
  // value submitted.
  s.press(PtyKey::Backspace, 2);
  s.type("e");
  s.press(PtyKey::Enter);
  EXPECT_EQ(s.wait_exit(), 0);
  // The closing "stdin mode: cooked" line is printed by the demo after the prompt, so it shows the
  // terminal was put back before the program went on.
  EXPECT_EQ(s.screen(), "│\n◇  Name your agent\n│  agent-one\nanswer: agent-one\nstdin mode: cooked");
  expect_terminal_restored(s);
}

// The init theme puts label and value on one row with no leading gutter rows; Enter with only the
// placeholder shown is refused, so the placeholder is not taken as a value.
TEST(PromptTerminal, InitThemeAsksOnOneLine) {
  PtySession s(demo({"text", "init"}));
  ASSERT_TRUE(s.wait_for_screen("◆  Name your agent: my-agent")) << s.screen();
  s.press(PtyKey::Enter);
  ASSERT_TRUE(s.wait_for_screen("A value is required.")) << s.screen();
  EXPECT_EQ(s.screen(), "▲  Name your agent: my-agent\n└  A value is required.");
  s.type("my-agent");
  s.press(PtyKey::Enter);
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_EQ(s.screen(), "◇  Name your agent: my-agent\nanswer: my-agent\nstdin mode: cooked");
}

TEST(PromptTerminal, EscapeAndCtrlCCancelEveryPromptKind) {
  struct Case {
    std::vector<std::string> args;
    PtyKey key;
    const char* cancelled_line;
  };
  // Only the text kinds get "ab" typed first, which is why the init case expects the partial value
  // in its cancelled row.
  std::vector<Case> cases = {
      {{"text"}, PtyKey::Escape, "■  Name your agent"},
      {{"text", "init"}, PtyKey::CtrlC, "■  Name your agent: ab\n└  Operation cancelled."},
      {{"password"}, PtyKey::CtrlC, "■  Secret value"},
      {{"select"}, PtyKey::Escape, "■  Continue with installation?"},
      {{"confirm", "no"}, PtyKey::CtrlC, "■  Delete 'db'?"},
  };
  for (const auto& c : cases) {
    PtySession s(demo(c.args));
    // Waiting for the hide-cursor sequence and then the active marker means the cancel key is sent
    // only once the prompt is drawn.
    ASSERT_TRUE(s.wait_for_output("\x1b[?25l")) << c.args[0];
    ASSERT_TRUE(s.wait_for_screen("◆")) << s.screen();
    if (c.args[0] == "text") s.type("ab");
    s.press(c.key);
    // Cancelling is not a failure: every kind exits 0, shows ■ and has the demo print "cancelled"
    // before the mode line.
    EXPECT_EQ(s.wait_exit(), 0) << c.args[0];
    EXPECT_NE(s.screen().find(c.cancelled_line), std::string::npos) << s.screen();
    EXPECT_NE(s.screen().find("cancelled\nstdin mode: cooked"), std::string::npos) << s.screen();
    expect_terminal_restored(s);
  }
}

TEST(PromptTerminal, MaskedInputShowsBullets) {
  PtySession s(demo({"password"}));
  ASSERT_TRUE(s.wait_for_screen("◆  Secret value")) << s.screen();
  // Each typed character shows as one bullet: the six characters of "s3cret" become six bullets,
  // both while typing and in the submitted frame.
  s.type("s3cret");
  ASSERT_TRUE(s.wait_for_screen("│  ••••••")) << s.screen();
  s.press(PtyKey::Enter);
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_EQ(s.screen(), "│\n◇  Secret value\n│  ••••••\nanswer: s3cret\nstdin mode: cooked");
  // The secret reached the screen only through the demo's own answer line.
  EXPECT_EQ(s.output().find("s3cret"), s.output().find("answer: s3cret") + 8);
}

TEST(PromptTerminal, SelectWithHintsAndArrowKeys) {
  PtySession s(demo({"select"}));
  ASSERT_TRUE(s.wait_for_screen("Go back")) << s.screen();
  // The hint sits beside Install while Install is highlighted; the next frame shows that it is
  // dropped once the cursor moves off it.
  EXPECT_EQ(s.screen(), "│\n◆  Continue with installation?\n│  ● Install (Esc to cancel)\n│  ○ Go back\n└");
  s.press(PtyKey::Down);
  ASSERT_TRUE(s.wait_for_screen("● Go back")) << s.screen();
  EXPECT_EQ(s.screen(), "│\n◆  Continue with installation?\n│  ○ Install\n│  ● Go back\n└");
  s.press(PtyKey::Down);  // wraps to the first
  s.press(PtyKey::Up);    // and back to the last
  s.press(PtyKey::Enter);
  EXPECT_EQ(s.wait_exit(), 0);
  // The answer is the zero-based index of the chosen option, while the submitted frame shows its
  // label.
  EXPECT_EQ(s.screen(), "│\n◇  Continue with installation?\n│  Go back\nanswer: 1\nstdin mode: cooked");
}

TEST(PromptTerminal, HandoffClosesWithExit) {
  PtySession s(demo({"handoff", "close"}));
  // Exit starts unhighlighted on the footer row; Up reaches it, and the answer 2 shows it is the
  // third option.
  ASSERT_TRUE(s.wait_for_screen("└  ○ Exit")) << s.screen();
  s.press(PtyKey::Up);
  s.press(PtyKey::Enter);
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_EQ(s.screen(), "│\n◇  Handoff to a coding agent\n└  Exit\n\nanswer: 2\nstdin mode: cooked");
}

// Each block starts a fresh demo: Enter accepts the default, Left moves to Yes, and typing "n"
// answers at once with no Enter.
TEST(PromptTerminal, ConfirmDefaultAndKeys) {
  {
    PtySession s(demo({"confirm", "no"}));
    ASSERT_TRUE(s.wait_for_screen("○ Yes / ● No")) << s.screen();
    s.press(PtyKey::Enter);
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_NE(s.screen().find("│  No\nanswer: no"), std::string::npos) << s.screen();
  }
  {
    PtySession s(demo({"confirm", "no"}));
    ASSERT_TRUE(s.wait_for_screen("○ Yes / ● No")) << s.screen();
    s.press(PtyKey::Left);
    ASSERT_TRUE(s.wait_for_screen("● Yes / ○ No")) << s.screen();
    s.press(PtyKey::Enter);
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_NE(s.screen().find("│  Yes\nanswer: yes"), std::string::npos) << s.screen();
  }
  {
    PtySession s(demo({"confirm", "yes"}));
    ASSERT_TRUE(s.wait_for_screen("● Yes / ○ No")) << s.screen();
    s.type("n");
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_NE(s.screen().find("answer: no"), std::string::npos) << s.screen();
  }
}

TEST(PromptTerminal, PressEnterWaits) {
  {
    PtySession s(demo({"deploy-wait"}));
    ASSERT_TRUE(s.wait_for_screen("└  ● Press Enter once authorization is complete")) << s.screen();
    s.press(PtyKey::Enter);
    EXPECT_EQ(s.wait_exit(), 0);
    // For deploy-wait the wait row is erased on Enter, so only the demo's own lines stay on
    // screen.
    EXPECT_EQ(s.screen(), "answer: continued\nstdin mode: cooked") << "the wait line is erased";
  }
  {
    PtySession s(demo({"press-enter"}));
    ASSERT_TRUE(s.wait_for_screen("◆  Press Enter to open your browser")) << s.screen();
    s.press(PtyKey::Enter);
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(s.screen(), "│\n◇  Press Enter to open your browser\nanswer: continued\nstdin mode: cooked");
  }
}

// Each ending replaces the spinner row with its own marker: ◇ for success, ▲ for failure, ■ for
// cancel.
TEST(PromptTerminal, SpinnerEndsEachWay) {
  struct Case {
    const char* ending;
    const char* last_line;
  };
  std::vector<Case> cases = {
      {"success", "◇  Compiled 3 file(s) into .vyr/build"},
      {"failure", "▲  Could not compile the project"},
      {"cancel", "■  Stopped before the dev server was ready"},
  };
  for (const auto& c : cases) {
    PtySession s(demo({"spinner", c.ending, "150"}));
    EXPECT_EQ(s.wait_exit(), 0) << c.ending;
    EXPECT_EQ(s.screen(), std::string("│\n") + c.last_line + "\nstdin mode: cooked") << c.ending;
    // A carriage return, the cyan frame glyph, the label and an erase-to-end-of-line in the raw
    // output show the spinner redrew its row in place.
    EXPECT_NE(s.output().find("\r\x1b[36m◐\x1b[0m  Compiling project\x1b[K"), std::string::npos)
        << "the spinner animated: " << c.ending;
  }
}

TEST(PromptTerminal, OutputColourAndFallbacks) {
  {
    PtySession s(demo({"output"}));
    EXPECT_EQ(s.wait_exit(), 0);
    // The raw output carries the green marker and white title codes; the screen check below sees
    // the same text with the colour stripped.
    EXPECT_NE(s.output().find("\x1b[32m◇\x1b[0m  \x1b[37mRun locally\x1b[0m"), std::string::npos);
    EXPECT_NE(s.screen().find("◇  Run locally\n│  cd demo\n│  npm install\n│  vyr dev\n│\n├  Prompt ─"),
              std::string::npos)
        << s.screen();
  }
  // NO_COLOR=1 must remove every escape sequence, not only colours, while an empty NO_COLOR leaves
  // colour on.
  for (auto [value, coloured] : {std::pair{"1", false}, std::pair{"", true}}) {
    PtyCommand command = demo({"output"});
    command.env["NO_COLOR"] = value;  // an empty value does not switch colour off
    PtySession s(command);
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(s.output().find("\x1b[32m") != std::string::npos, coloured) << "NO_COLOR=" << value;
    if (!coloured) {
      EXPECT_EQ(s.output().find('\x1b'), std::string::npos) << "no escape sequence without colour";
    }
  }
  // A C locale or the linux console each switch the frame to ASCII: o replaces ◇, | the gutter and
  // + the footer marker.
  for (auto [name, value] : {std::pair{"LANG", "C"}, std::pair{"TERM", "linux"}}) {
    PtyCommand command = demo({"output"}, 40);
    command.env[name] = value;
    PtySession s(command);
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_NE(s.screen().find("o  Run locally\n|  cd demo"), std::string::npos) << name << "\n" << s.screen();
    EXPECT_NE(s.screen().find("+  v0.0.1"), std::string::npos) << s.screen();
    const auto& out = s.output();
    // Any byte of 0x80 or above marks a multi-byte UTF-8 character, so finding none proves the
    // output is pure ASCII.
    auto wide = std::find_if(out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    EXPECT_EQ(wide, out.end()) << name << ": a non-ASCII byte in the fallback output\n" << s.screen();
  }
}

TEST(PromptTerminal, BoxesFitANarrowTerminal) {
  // 40 rows and 28 columns: tall enough to keep everything on screen, narrow enough that boxes
  // must shrink.
  PtySession s(demo({"output"}, 40, 28));
  EXPECT_EQ(s.wait_exit(), 0);
  // Boxes are drawn for the terminal's own width: each edge stays on one row.
  std::string screen = s.screen();
  EXPECT_NE(screen.find("├  Prompt ──"), std::string::npos) << screen;
  auto lines = split_text_lines(screen);
  bool bottom = false;
  for (const auto& line : lines) {
    if (line.rfind("└", 0) == 0 && line.find("╯") != std::string::npos) bottom = true;
    // Display width, not byte length, is checked, because each box-drawing character takes several
    // bytes but one column.
    EXPECT_LE(display_width(line), 28u);
  }
  EXPECT_TRUE(bottom) << screen;
  // The link note no longer fits as a box and is written plainly, its links whole behind the gutter.
  EXPECT_NE(screen.find("│\n◇  Deployment\n│  Docs       https://docs\n│  Dashboard  https://app\n"), std::string::npos)
      << screen;
}

TEST(PromptTerminal, TerminalRestoredAfterAnExceptionAndAfterSigterm) {
  {
    PtySession s(demo({"validator-throws"}));
    ASSERT_TRUE(s.wait_for_screen("◆  Name your agent")) << s.screen();
    s.type("x");
    s.press(PtyKey::Enter);
    // A throwing validator ends the demo with status 1 and an error line, yet cooked mode is still
    // restored before the mode line.
    EXPECT_EQ(s.wait_exit(), 1);
    EXPECT_NE(s.screen().find("error: the validator failed\nstdin mode: cooked"), std::string::npos) << s.screen();
    expect_terminal_restored(s);
  }
  for (int signal_number : {SIGTERM, SIGHUP}) {
    PtySession s(demo({"exit-on-sigterm"}));
    ASSERT_TRUE(s.wait_for_screen("◆  Name your agent")) << s.screen();
    // Checking raw mode first makes the later restore check meaningful: the signal arrives while
    // the terminal is really raw.
    EXPECT_FALSE(cooked(s.terminal_mode())) << "the prompt reads raw keys";
    s.send_signal(signal_number);
    // Exit status follows the 128-plus-signal convention, 143 for SIGTERM and 129 for SIGHUP,
    // after the terminal is restored.
    EXPECT_EQ(s.wait_exit(), 128 + signal_number);
    expect_terminal_restored(s);
  }
}

TEST(PromptTerminal, WholeSessionRedrawsCleanlyAtTheBottomOfTheScreen) {
  // Only 13 rows, so the session scrolls and each redraw happens at the bottom edge; comparing the
  // whole final screen catches any row left over from an earlier frame.
  PtySession s(demo({"flow"}, 13, 60));
  ASSERT_TRUE(s.wait_for_screen("◆  Name your agent: my-agent")) << s.screen();
  s.type("9");
  s.press(PtyKey::Enter);
  ASSERT_TRUE(s.wait_for_screen("names start with a letter")) << s.screen();
  s.press(PtyKey::Backspace);
  s.type("agent-one");
  s.press(PtyKey::Enter);
  ASSERT_TRUE(s.wait_for_screen("◆  Deploy now?")) << s.screen();
  // Right flips the confirm choice, which the transcript shows ending as Yes.
  s.press(PtyKey::Right);
  s.press(PtyKey::Enter);
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_EQ(s.screen(),
            "◇  Name your agent: agent-one\n"
            "│\n"
            "●  Creating agent-one\n"
            "│\n"
            "◇  Compiled 3 file(s) into .vyr/build\n"
            "│\n"
            "◇  Deploy now?\n"
            "│  Yes\n"
            "◇  Deploy when ready\n"
            "└  vyr deploy\n"
            "\n"
            "stdin mode: cooked")
      << "the screen holds no leftovers of earlier frames";
}

}  // namespace
}  // namespace vyr::test
