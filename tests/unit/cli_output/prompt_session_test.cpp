/*
 * Drives the prompt sessions key by key and checks their state and answers, then checks terminal
 * drawing through run_session. Bytes pass through decode_keys into Key values, each session takes
 * them through handle, and state(), value(), selected() and error() report the outcome.
 * run_session adds a KeySource to pull keys from and an output stream to draw frames on, so its
 * tests check both the bytes written and how the session ends. rows_to_cursor is tested on its
 * own, and the row counts it gives match the cursor-up moves in the run_session tests. The theme
 * test changes process-wide state and leaves it at "default" when it ends.
 */
#include "cli_output/prompt_session.hpp"

#include <gtest/gtest.h>

#include "support/failing_stream.hpp"
#include "util/error.hpp"

namespace vyr::cli_output {
namespace {

using Type = Key::Type;

// The consumed count is thrown away; InputEnd::Final treats the bytes as the whole input, which
// the select test relies on when a lone "\x1b" must come out as Escape and cancel.
std::vector<Key> keys_of(std::string_view bytes) {
  std::size_t consumed = 0;
  return decode_keys(bytes, consumed, InputEnd::Final);
}

void feed(PromptSession& s, std::string_view bytes) {
  // Every decoded key is handed over, including keys after a submit, so the cases can check that a
  // finished session ignores them.
  for (const auto& key : keys_of(bytes)) s.handle(key);
}

TEST(TextSession, EditingKeys) {
  struct Case {
    const char* name;
    std::string typed;
    std::string want;
  };
  // A literal is split where a hex escape is followed by a letter that is itself a hex digit:
  // "\x01" "a" stays two bytes, while "\x01a" would be one escape. Traces: "ac", Left, "b" inserts
  // before c for "abc"; "abc", Home, Delete drops 'a' for "bc"; "日本", Left, backspace removes the
  // whole multi-byte 日 and leaves "本".
  std::vector<Case> cases = {
      {"plain", "hello\r", "hello"},
      {"backspace removes a whole character", "héllo\x7f\x7f\x7f\r", "hé"},
      {"left then insert", "ac\x1b[Db\r", "abc"},
      {"delete at the cursor", "abc\x1b[H\x1b[3~\r", "bc"},
      {"home and end", "bc\x01" "a\x05" "d\r", "abcd"},
      {"cursor stops at both ends", "\x1b[D\x1b[Dab\x1b[C\x1b[Cc\r", "abc"},
      {"backspace on empty", "\x7f\r", ""},
      {"unknown keys are ignored", "a\x1b[15~\x04\tb\r", "ab"},
      {"wide characters", "日本\x1b[D\x7f\r", "本"},
      {"keys after the answer are ignored", "a\rb", "a"},
  };
  for (const auto& c : cases) {
    // The third field is false, so an empty answer is accepted, as the "backspace on empty" case
    // shows.
    TextSession s(TextPrompt{"Q", "", false, {}}, false);
    feed(s, c.typed);
    EXPECT_EQ(s.state(), PromptState::Submitted) << c.name;
    EXPECT_EQ(s.value(), c.want) << c.name;
  }
}

TEST(TextSession, EscapeAndCtrlCCancel) {
  for (Type key : {Type::Escape, Type::Interrupt}) {
    // Text is typed first, so cancelling is shown to win over a non-empty answer on a required
    // prompt.
    TextSession s(TextPrompt{"Q", "", true, {}}, false);
    feed(s, "abc");
    s.handle(Key::of(key));
    EXPECT_EQ(s.state(), PromptState::Cancelled);
  }
}

TEST(TextSession, ValidationKeepsThePromptOpen) {
  std::vector<std::string> seen;
  // seen records each call of the validator, so the test can prove which answers reached it.
  TextPrompt prompt{"Q", "", true, [&](const std::string& v) -> std::optional<std::string> {
                      seen.push_back(v);
                      if (v == "bad") return "try again";
                      return std::nullopt;
                    }};
  TextSession s(prompt, false);
  // Enter on an empty required prompt moves to Error with the built-in message without calling the
  // validator.
  s.handle(Key::of(Type::Enter));
  EXPECT_EQ(s.state(), PromptState::Error);
  EXPECT_EQ(s.error(), "A value is required.");
  feed(s, "  \r");
  EXPECT_EQ(s.error(), "A value is required.") << "a blank answer counts as empty";
  EXPECT_TRUE(seen.empty()) << "the validator only sees answers that are not empty";
  // The two backspaces remove the two spaces typed before, so the buffer is exactly "bad" at
  // Enter; the validator refuses it and the prompt stays open with the buffer kept.
  feed(s, "\x7f\x7f" "bad\r");
  EXPECT_EQ(s.state(), PromptState::Error);
  EXPECT_EQ(s.error(), "try again");
  s.handle(Key::of(Type::Up));
  EXPECT_EQ(s.state(), PromptState::Error) << "a key that edits nothing keeps the message";
  feed(s, "x");
  EXPECT_EQ(s.state(), PromptState::Active) << "typing clears the message";
  feed(s, "\r");
  EXPECT_EQ(s.state(), PromptState::Submitted);
  // "badx" is "bad" plus the 'x' typed while in Error, since Error keeps the text.
  EXPECT_EQ(s.value(), "badx");
  EXPECT_EQ(seen, (std::vector<std::string>{"bad", "badx"}));
}

TEST(SelectSession, MovesAndWraps) {
  struct Case {
    const char* name;
    std::size_t initial;
    std::string typed;
    std::size_t want;
  };
  std::vector<Case> cases = {
      {"enter keeps the first", 0, "\r", 0},
      {"down", 0, "\x1b[B\r", 1},
      {"up from the first wraps to the last", 0, "\x1b[A\r", 2},
      {"down from the last wraps to the first", 2, "\x1b[B\r", 0},
      {"initial choice", 1, "\r", 1},
      {"initial past the end is the last", 9, "\r", 2},
      {"home and end", 1, "\x1b[F\x1b[H\r", 0},
      {"tab moves down", 0, "\t\t\r", 2},
  };
  for (const auto& c : cases) {
    // Three choices, so index 2 is the last: an initial of 9 is clamped to 2, Up from 0 wraps to 2
    // and Down from 2 wraps to 0.
    SelectSession s(SelectPrompt{"Q", {{"a", ""}, {"b", ""}, {"c", ""}}, c.initial});
    feed(s, c.typed);
    EXPECT_EQ(s.state(), PromptState::Submitted) << c.name;
    EXPECT_EQ(s.selected(), c.want) << c.name;
  }
  SelectSession s(SelectPrompt{"Q", {{"a", ""}}, 0});
  feed(s, "\x1b");
  EXPECT_EQ(s.state(), PromptState::Cancelled);
  // A select with no choices is refused when it is built, not when it is shown.
  EXPECT_THROW(SelectSession(SelectPrompt{"Q", {}, 0}), Error);
}

TEST(ConfirmSession, DefaultsAndKeys) {
  struct Case {
    const char* name;
    bool initial;
    std::string typed;
    bool want;
  };
  std::vector<Case> cases = {
      {"enter keeps yes", true, "\r", true},
      {"enter keeps no", false, "\r", false},
      {"arrow toggles", false, "\x1b[D\r", true},
      {"two arrows toggle back", false, "\x1b[D\x1b[C\r", false},
      {"y answers at once", false, "y", true},
      {"N answers at once", true, "N", false},
      {"other letters do nothing", true, "q\r", true},
  };
  for (const auto& c : cases) {
    // Left toggles the current value rather than meaning yes or no: from false one Left gives
    // true, and Left then Right gives false again. "y" and "N" submit without Enter in either
    // letter case.
    ConfirmSession s(ConfirmPrompt{"Q", c.initial});
    feed(s, c.typed);
    EXPECT_EQ(s.state(), PromptState::Submitted) << c.name;
    EXPECT_EQ(s.value(), c.want) << c.name;
  }
  ConfirmSession s(ConfirmPrompt{"Q", true});
  // "\x03" is Ctrl-C, which cancels a confirm just as Interrupt cancels a text prompt.
  feed(s, "\x03");
  EXPECT_EQ(s.state(), PromptState::Cancelled);
}

TEST(RowsToCursor, CountsWrappedRows) {
  struct Case {
    const char* name;
    std::string frame;
    int columns;
    std::size_t want;
  };
  std::vector<Case> cases = {
      {"two finished lines", "a\nb\n", 80, 2},
      {"unfinished line", "◆  Name: x", 80, 0},
      {"empty lines count", "\n\n", 80, 2},
      {"long line wraps", std::string(25, 'x') + "\n", 10, 3},
      {"exact width is one row", std::string(10, 'x') + "\n", 10, 1},
      {"unfinished wrapped line", std::string(25, 'x'), 10, 2},
      {"escape codes take no room", "\x1b[36m" + std::string(10, 'x') + "\x1b[0m\n", 10, 1},
      {"wide characters", "日本語日本\n", 4, 3},
  };
  // Traces: 25 columns at width 10 fill rows of 10, 10 and 5, and the newline puts the cursor
  // below them, 3 rows down; without the newline the cursor stays on the third row, 2 rows down. A
  // line of exactly 10 adds no empty row before its newline. "日本語日本" is 5 characters of 2 columns
  // each, filling rows of 4, 4 and 2, so 3.
  for (const auto& c : cases) EXPECT_EQ(rows_to_cursor(c.frame, c.columns), c.want) << c.name;
}

// Replays a fixed byte string as keys; once they run out it throws an IoError of kind Other, which
// the tests below use as a terminal that closed before an answer came.
class ScriptedKeys : public KeySource {
 public:
  explicit ScriptedKeys(std::string_view bytes) : m_keys(keys_of(bytes)) {}
  Key next_key() override {
    if (m_next >= m_keys.size()) throw io_error(IoKind::Other, "the terminal closed while waiting for an answer");
    return m_keys[m_next++];
  }

 private:
  std::vector<Key> m_keys;
  std::size_t m_next = 0;
};

std::function<RenderTarget()> target(int columns = 80) {
  // Builds a new RenderTarget on each call with the given width; passing 10 forces long lines to
  // wrap.
  return [columns] { return RenderTarget{false, true, columns}; };
}

TEST(RunSession, RedrawsEachFrameInPlace) {
  ScopedPromptTheme theme(std::make_shared<InitPromptTheme>());
  TextSession s(TextPrompt{"Name", "", false, {}}, false);
  ScriptedKeys keys("a\r");
  std::ostringstream out;
  // Each redraw moves up by the rows of the previous frame, which ends in a newline and so
  // measures 1 row, returns to column 0 and erases downward before drawing. c is the one-space
  // reverse-video block drawn after the text while the prompt is active; the submitted frame has
  // no block.
  run_session(s, keys, out, target());
  const std::string c = "\x1b[7m \x1b[0m";
  EXPECT_EQ(out.str(),
            "\x1b[?25l"                                                    // hide the cursor
            "◆  Name: " + c + "\n"                                          // first frame
            "\x1b[1A\r\x1b[J◆  Name: a" + c + "\n"                        // after "a": one row up, erase, redraw
            "\x1b[1A\r\x1b[J◇  Name: a\n"                                   // submitted
            "\x1b[?25h");                                                   // cursor back
  EXPECT_EQ(s.value(), "a");
}

// Ctrl-D ends the input only where the prompt accepts that, and only on an empty answer.
TEST(RunSession, CtrlDOnAnEmptyAnswerEndsTheInputWhereThePromptAcceptsIt) {
  struct Case {
    const char* name;
    bool accepts;
    std::string typed;
    std::optional<std::string> answer;  // none: the input ended
  };
  const Case cases[] = {
      {"empty answer", true, "\x04", std::nullopt},
      {"typed text keeps the prompt open", true, "ab\x04" "c\r", "abc"},
      {"erased text counts as empty", true, "a\x7f\x04", std::nullopt},
      {"a prompt that does not accept it ignores it", false, "\x04x\r", "x"},
  };
  for (const auto& c : cases) {
    TextPrompt prompt{"Q", "", false, {}};
    prompt.accepts_end_of_input = c.accepts;
    TextSession s(prompt, false);
    ScriptedKeys keys(c.typed);
    std::ostringstream out;
    // When answer is empty the run must end in an EndOfInput IoError that is not a cancellation;
    // otherwise run_session returns and value() holds the text. Traces: "ab" makes Ctrl-D be
    // ignored, then "c" gives "abc"; "a" then backspace empties the buffer, so Ctrl-D ends the
    // input.
    try {
      run_session(s, keys, out, target());
      EXPECT_EQ(s.value(), c.answer) << c.name;
    } catch (const Error& e) {
      EXPECT_FALSE(c.answer.has_value()) << c.name << ": " << e.chain_text();
      ASSERT_NE(e.find<IoError>(), nullptr) << c.name;
      EXPECT_EQ(e.find<IoError>()->kind(), IoKind::EndOfInput) << c.name;
      EXPECT_FALSE(is_cancelled(e)) << c.name;
    }
  }
}

TEST(RunSession, WrappedFramesMoveUpEveryRow) {
  TextSession s(TextPrompt{std::string(30, 'q'), "", false, {}}, false);
  ScriptedKeys keys("\r");
  std::ostringstream out;
  // At width 10 the header takes 33 / 10 rounded up, 4 rows, so the redraw moves up 1 + 4 + 1 + 1
  // = 7 rows.
  run_session(s, keys, out, target(10));
  // The default frame: bar line (1 row), 33-column header (4 rows), input (1 row), footer.
  EXPECT_NE(out.str().find("\x1b[7A\r\x1b[J"), std::string::npos) << out.str();
}

TEST(RunSession, EndsCancelledOrFailedWithTheCursorShown) {
  auto ends_with_cursor_shown = [](const std::string& text) {
    // Compares the last six bytes with the show-cursor sequence that also closes the normal run
    // above.
    return text.size() >= 6 && text.substr(text.size() - 6) == "\x1b[?25h";
  };
  {
    SelectSession s(SelectPrompt{"Q", {{"a", ""}}, 0});
    // Ctrl-C after a move throws a cancellation, and the "■" frame is still drawn before the
    // cursor is shown.
    ScriptedKeys keys("\x1b[B\x03");
    std::ostringstream out;
    try {
      run_session(s, keys, out, target());
      ADD_FAILURE() << "not cancelled";
    } catch (const Error& e) {
      EXPECT_TRUE(is_cancelled(e));
    }
    EXPECT_TRUE(ends_with_cursor_shown(out.str()));
    EXPECT_NE(out.str().find("■  Q"), std::string::npos) << "the cancelled frame is drawn";
  }
  {
    // An exception from the validator leaves run_session with its own text, is not a cancellation,
    // and the cursor is still restored.
    TextPrompt throwing{"Q", "", false, [](const std::string&) -> std::optional<std::string> {
                          throw error_msg("validator failed");
                        }};
    TextSession s(throwing, false);
    ScriptedKeys keys("x\r");
    std::ostringstream out;
    try {
      run_session(s, keys, out, target());
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.chain_text(), "validator failed");
      EXPECT_FALSE(is_cancelled(e));
    }
    EXPECT_TRUE(ends_with_cursor_shown(out.str()));
  }
  {
    TextSession s(TextPrompt{"Q", "", false, {}}, false);
    // No Enter is typed, so ScriptedKeys runs out and throws while the prompt is open.
    ScriptedKeys keys("ab");
    std::ostringstream out;
    EXPECT_THROW(run_session(s, keys, out, target()), Error);
    EXPECT_TRUE(ends_with_cursor_shown(out.str()));
  }
  {
    TextSession s(TextPrompt{"Q", "", false, {}}, false);
    ScriptedKeys keys("a\r");
    // The stream itself fails, so only the error's kind is checked; there is no output to inspect.
    test::FailingStream out;
    try {
      run_session(s, keys, out, target());
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      ASSERT_NE(e.find<IoError>(), nullptr);
      EXPECT_EQ(e.find<IoError>()->kind(), IoKind::Other);
      EXPECT_FALSE(is_cancelled(e));
    }
  }
}

TEST(PromptThemes, ScopedThemeRestoresThePreviousOne) {
  // Starts from the process-wide default, which each test that changes the theme has to put back.
  EXPECT_EQ(current_prompt_theme()->name(), "default");
  {
    ScopedPromptTheme outer(std::make_shared<HandoffPromptTheme>(true));
    EXPECT_EQ(current_prompt_theme()->name(), "handoff");
    {
      // Leaving the inner scope restores the outer scoped theme, not the default.
      ScopedPromptTheme inner(std::make_shared<DeployPromptTheme>());
      EXPECT_EQ(current_prompt_theme()->name(), "deploy");
    }
    EXPECT_EQ(current_prompt_theme()->name(), "handoff");
  }
  EXPECT_EQ(current_prompt_theme()->name(), "default");
  // set_prompt_theme stays in force until reset_prompt_theme, and the reset returns to "default"
  // for later tests.
  set_prompt_theme(std::make_shared<PressEnterTheme>());
  EXPECT_EQ(current_prompt_theme()->name(), "press-enter");
  reset_prompt_theme();
  EXPECT_EQ(current_prompt_theme()->name(), "default");
}

}  // namespace
}  // namespace vyr::cli_output
