/*
 * Tests Spinner output in the two modes a TestTerminal selects: without a terminal it writes a
 * start line and one result line, and on a terminal a background thread redraws one line until the
 * spinner ends. A spinner ends through succeed, fail, cancel, clear or destruction, and later end
 * calls draw nothing. Reads made while the thread may still be writing go through written() and
 * wait_for_output.
 */
#include "cli_output/spinner.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/failing_stream.hpp"
#include "util/error.hpp"

namespace vyr::cli_output {
namespace {

using namespace std::chrono_literals;

// Reads what the spinner wrote, under the lock its redraw thread writes with.
std::string written(const TestTerminal& t) {
  // stderr_mutex is held so the read cannot overlap a redraw in progress.
  std::lock_guard lock(stderr_mutex());
  return t.err.str();
}

// Waits (up to a generous limit, never a fixed sleep) until the output holds needle.
bool wait_for_output(const TestTerminal& t, std::string_view needle) {
  // Polls with yield instead of sleeping, so a test goes on as soon as the text appears and fails
  // only after 10 seconds.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (written(t).find(needle) != std::string::npos) return true;
    std::this_thread::yield();
  }
  return false;
}

TEST(Spinner, WithoutATerminalWritesTheStartAndTheEnd) {
  struct Case {
    const char* name;
    std::function<void(Spinner&)> end;
    const char* last_line;
  };
  std::vector<Case> cases = {
      {"success", [](Spinner& s) { s.succeed("Compiled 3 file(s) into .vyr/build"); },
       "◇  Compiled 3 file(s) into .vyr/build\n"},
      {"failure", [](Spinner& s) { s.fail("Could not compile the project"); }, "▲  Could not compile the project\n"},
      {"cancelled", [](Spinner& s) { s.cancel("Stopped before the dev server was ready"); },
       "■  Stopped before the dev server was ready\n"},
      // A step with nothing to report leaves no empty result line.
      {"empty success", [](Spinner& s) { s.succeed(""); }, ""},
      {"several lines", [](Spinner& s) { s.fail("Could not start\n\ndetails"); },
       "▲  Could not start\n│\n│  details\n"},
      {"cleared", [](Spinner& s) { s.clear(); }, ""},
  };
  for (const auto& c : cases) {
    TestTerminal t;
    Spinner spinner(t.terminal, "Compiling project");
    c.end(spinner);
    EXPECT_FALSE(spinner.running());
    // Each run opens with a bar line and the message behind the first frame glyph. An empty
    // success adds nothing, and in a message with several lines a blank line becomes a bare bar
    // while later lines are indented under it.
    EXPECT_EQ(t.err.str(), std::string("│\n◒  Compiling project\n") + c.last_line) << c.name;
  }
  // The ASCII glyphs replace the Unicode ones in the same layout.
  TestTerminal ascii({.unicode = false});
  {
    Spinner spinner(ascii.terminal, "Working");
    spinner.succeed("Done");
  }
  EXPECT_EQ(ascii.err.str(), "|\n-  Working\no  Done\n");
}

TEST(Spinner, OnATerminalAnimatesUntilItEnds) {
  TestTerminal t({.stderr_tty = true});
  Spinner spinner(t.terminal, "Starting the dev server on http://localhost:2024", SpinnerOptions{1ms});
  // Each frame returns to column 0, draws the glyph and message, then erases the rest of the line;
  // seeing the next glyph shows the animation has moved on.
  ASSERT_TRUE(wait_for_output(t, "\r◐  Starting the dev server on http://localhost:2024\x1b[K"));
  ASSERT_TRUE(wait_for_output(t, "\r◑  Starting"));
  spinner.set_message("Still starting");
  ASSERT_TRUE(wait_for_output(t, "Still starting\x1b[K"));
  spinner.succeed("Dev server ready at http://localhost:2024");
  std::string text = t.err.str();
  // The opening lines match the form written without a terminal; at the end the animated line is
  // replaced in place by the result.
  EXPECT_EQ(text.rfind("│\n◒  Starting the dev server on http://localhost:2024", 0), 0u);
  const std::string last = "\r\x1b[K◇  Dev server ready at http://localhost:2024\n";
  ASSERT_GE(text.size(), last.size());
  EXPECT_EQ(text.substr(text.size() - last.size()), last);
  // Nothing is drawn once the spinner has ended.
  spinner.fail("ignored");
  EXPECT_EQ(t.err.str(), text);
}

TEST(Spinner, ClearedOnATerminalErasesItsLines) {
  // Cleared outright, or ended with nothing to report.
  for (bool by_empty_success : {false, true}) {
    SCOPED_TRACE(by_empty_success);
    TestTerminal t({.stderr_tty = true});
    Spinner spinner(t.terminal, "Thinking…", SpinnerOptions{1ms});
    if (by_empty_success) {
      spinner.succeed("");
    } else {
      spinner.clear();
    }
    // The second clear must draw nothing: the erase, which clears the current line, moves up one
    // row and clears the bar line, appears once and only at the end.
    spinner.clear();
    std::string text = t.err.str();
    const std::string erase = "\r\x1b[K\x1b[1A\x1b[K";
    ASSERT_GE(text.size(), erase.size());
    EXPECT_EQ(text.substr(text.size() - erase.size()), erase);
    EXPECT_EQ(text.find(erase), text.size() - erase.size()) << "erased once";
    EXPECT_EQ(text.find("◇"), std::string::npos);
  }
}

TEST(Spinner, FramesFitTheTerminalWidth) {
  TestTerminal t({.stderr_tty = true, .stderr_columns = 20});
  Spinner spinner(t.terminal, "Checking for existing resources named 'agent'", SpinnerOptions{1ms});
  // At 20 columns the animated frame keeps only the first 16 characters of the message.
  ASSERT_TRUE(wait_for_output(t, "\r◐  Checking for exi\x1b[K"));
  spinner.succeed("Checked for existing resources");
  EXPECT_NE(t.err.str().find("◇  Checked for existing resources\n"), std::string::npos)
      << "the final line is written whole";
}

TEST(Spinner, DestroyedWhileRunningEndsAsFailed) {
  TestTerminal t;
  {
    // Leaving scope without an end counts as a failure and shows the latest message set, not the
    // first.
    Spinner spinner(t.terminal, "Uploading");
    spinner.set_message("Uploading source archive");
  }
  EXPECT_EQ(t.err.str(), "│\n◒  Uploading\n▲  Uploading source archive\n");
}

TEST(Spinner, WriteFailuresAreErrorsOfTheStep) {
  std::ostringstream out;
  test::FailingStream err;
  // The start line is written in the constructor, so a failing stream makes construction throw
  // with EIO.
  Terminal broken(out, err, {});
  try {
    Spinner spinner(broken, "Compiling project");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    ASSERT_NE(e.find<IoError>(), nullptr);
    EXPECT_EQ(e.find<IoError>()->errno_value(), EIO);
  }
}

}  // namespace
}  // namespace vyr::cli_output
