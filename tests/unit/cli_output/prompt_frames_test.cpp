// Frames of every prompt kind in every theme, with colour off unless a case says otherwise.
#include <gtest/gtest.h>

#include "cli_output/prompt_session.hpp"
#include "cli_output/prompt_theme.hpp"

namespace vyr::cli_output {
namespace {

using Type = Key::Type;

// Colour off and 80 columns; kColour is the same target with colour on.
RenderTarget plain_frame(bool unicode = true) { return RenderTarget{false, unicode, 80}; }
const RenderTarget kColour{true, true, 80};

// The library's cursor: the character under it in inverse video.
std::string cur(std::string_view c) { return "\x1b[7m" + std::string(c) + "\x1b[0m"; }

// Decodes with InputEnd::Final so that a trailing ESC becomes an Escape key instead of being held
// back, then feeds each key to the session in order.
void type(PromptSession& s, std::string_view text) {
  std::size_t consumed = 0;
  for (const auto& key : decode_keys(text, consumed, InputEnd::Final)) s.handle(key);
}
void press(PromptSession& s, Type type) { s.handle(Key::of(type)); }

// validate returns a message to refuse a value or nullopt to accept it, and here it refuses a
// leading digit.
TextPrompt name_prompt() {
  TextPrompt p;
  p.message = "Name your agent";
  p.placeholder = "my-agent";
  p.validate = [](const std::string& v) -> std::optional<std::string> {
    if (!v.empty() && v[0] >= '0' && v[0] <= '9') return "names start with a letter";
    return std::nullopt;
  };
  return p;
}

// The active frame shows the placeholder with the cursor on its first character and ends with a
// corner. Enter on an invalid value moves to Error, which changes the symbol and shows the message
// after the corner. Any edit returns the state to Active: Home then Delete removes the '1' from
// '1ab', leaving 'ab', which passes. A submitted frame drops the cursor and the corner line.
TEST(PromptFrames, DefaultTextPrompt) {
  const PromptTheme theme;
  TextSession s(name_prompt(), false);
  EXPECT_EQ(s.frame(theme, plain_frame()), "│\n◆  Name your agent\n│  " + cur("m") + "y-agent\n└\n");
  type(s, "1ab");
  press(s, Type::Left);
  EXPECT_EQ(s.frame(theme, plain_frame()), "│\n◆  Name your agent\n│  1a" + cur("b") + "\n└\n");
  press(s, Type::Enter);
  EXPECT_EQ(s.state(), PromptState::Error);
  EXPECT_EQ(s.frame(theme, plain_frame()), "│\n▲  Name your agent\n│  1a" + cur("b") + "\n└  names start with a letter\n");
  press(s, Type::Home);
  press(s, Type::Delete);
  EXPECT_EQ(s.state(), PromptState::Active);
  press(s, Type::Enter);
  EXPECT_EQ(s.frame(theme, plain_frame()), "│\n◇  Name your agent\n│  ab\n");
  EXPECT_EQ(s.value(), "ab");

  TextSession cancelled(name_prompt(), false);
  type(cancelled, "ab");
  press(cancelled, Type::Escape);
  EXPECT_EQ(cancelled.frame(theme, plain_frame()), "│\n■  Name your agent\n│  ab\n│\n");
  // Unicode off gives the ASCII glyphs. kColour adds escape codes to the bar, symbol and corner,
  // and gives the rest of the placeholder its own code.
  TextSession ascii(name_prompt(), false);
  EXPECT_EQ(ascii.frame(theme, plain_frame(false)), "|\n*  Name your agent\n|  " + cur("m") + "y-agent\n+\n");
  EXPECT_EQ(ascii.frame(theme, kColour),
            "\x1b[38;5;8m│\x1b[0m\n\x1b[36m◆\x1b[0m  Name your agent\n\x1b[36m│\x1b[0m  " + cur("m") +
                "\x1b[2my-agent\x1b[0m\n\x1b[36m└\x1b[0m\n");
}

// InitPromptTheme puts message and value on one line after a colon. With the cursor past the end
// of the value, it is drawn on a space. Two Backspaces clear '1x' before the new name is typed.
// Interrupt and Escape both cancel, adding a fixed 'Operation cancelled.' line even when nothing
// was typed.
TEST(PromptFrames, InitThemeDrawsOneLinePrompts) {
  const InitPromptTheme theme;
  TextSession s(name_prompt(), false);
  EXPECT_EQ(s.frame(theme, plain_frame()), "◆  Name your agent: " + cur("m") + "y-agent\n");
  type(s, "1x");
  press(s, Type::Enter);
  EXPECT_EQ(s.frame(theme, plain_frame()), "▲  Name your agent: 1x" + cur(" ") + "\n└  names start with a letter\n");
  EXPECT_EQ(s.frame(theme, kColour), "\x1b[33m▲\x1b[0m  Name your agent: 1x" + cur(" ") +
                                         "\n\x1b[33m└\x1b[0m  names start with a letter\n");
  press(s, Type::Backspace);
  press(s, Type::Backspace);
  type(s, "my-agent");
  press(s, Type::Enter);
  EXPECT_EQ(s.frame(theme, plain_frame()), "◇  Name your agent: my-agent\n");

  TextSession cancelled(name_prompt(), false);
  type(cancelled, "ab");
  press(cancelled, Type::Interrupt);
  EXPECT_EQ(cancelled.frame(theme, plain_frame()), "■  Name your agent: ab\n└  Operation cancelled.\n");
  TextSession cancelled_empty(name_prompt(), false);
  press(cancelled_empty, Type::Escape);
  EXPECT_EQ(cancelled_empty.frame(theme, plain_frame()), "■  Name your agent: \n└  Operation cancelled.\n");
}

// The chat theme has no symbol or frame, only a prompt glyph followed by a blank line. With
// ChatPromptTheme(true) and colour on, the submitted line becomes a styled band that ends with
// clear-to-end-of-line before the reset.
TEST(PromptFrames, ChatTheme) {
  TextPrompt prompt;
  prompt.message = "Message";
  prompt.placeholder = "Ask anything";
  const ChatPromptTheme plain_theme(false);
  TextSession s(prompt, false);
  EXPECT_EQ(s.frame(plain_theme, plain_frame()), "❯ " + cur("A") + "sk anything\n\n");
  type(s, "hi");
  EXPECT_EQ(s.frame(plain_theme, plain_frame()), "❯ hi" + cur(" ") + "\n\n");
  press(s, Type::Enter);
  EXPECT_EQ(s.frame(plain_theme, plain_frame()), "❯ hi\n\n");
  EXPECT_EQ(s.frame(ChatPromptTheme(true), kColour), "\x1b[37;48;5;236m❯ hi\x1b[K\x1b[0m\n\n");
  EXPECT_EQ(s.frame(plain_theme, plain_frame(false)), "> hi\n\n");

  TextSession cancelled(prompt, false);
  type(cancelled, "hi");
  press(cancelled, Type::Escape);
  EXPECT_EQ(cancelled.frame(plain_theme, plain_frame()), "❯ hi\nOperation cancelled.\n\n");

  // With a validator that always refuses, the message appears on its own line under the input,
  // coloured when colour is on, and the input keeps its cursor.
  TextPrompt checked = prompt;
  checked.validate = [](const std::string&) { return std::optional<std::string>("Unknown command"); };
  TextSession refused(checked, false);
  type(refused, "/x");
  press(refused, Type::Enter);
  EXPECT_EQ(refused.frame(ChatPromptTheme(true), kColour), "❯ /x" + cur(" ") + "\n\x1b[38;5;8mUnknown command\x1b[0m\n\n");
}

// Each line is styled, cleared to its end and reset separately, so a multi-line message is banded
// on every line. With false the text comes back unchanged.
TEST(PromptFrames, SubmittedChatMessageBandCoversEveryLine) {
  EXPECT_EQ(write_clearing_line("❯ one\ntwo", kChatMessage, true),
            "\x1b[37;48;5;236m❯ one\x1b[K\x1b[0m\n\x1b[37;48;5;236mtwo\x1b[K\x1b[0m");
  EXPECT_EQ(write_clearing_line("❯ one\ntwo", kChatMessage, false), "❯ one\ntwo");
}

// The second TextSession argument masks input: each character is drawn as a bullet, or '*' in
// ASCII, while value() returns the real text. 'sécret' is 7 bytes but 6 characters, so after Left
// the cursor sits on the last of six bullets. With nothing typed, the cursor is drawn on a space.
TEST(PromptFrames, MaskedInputNeverShowsTheSecret) {
  const PromptTheme theme;
  TextSession s(TextPrompt{"Secret value", "", false, {}}, true);
  EXPECT_EQ(s.frame(theme, plain_frame()), "│\n◆  Secret value\n│  " + cur(" ") + "\n└\n");
  type(s, "sécret");
  press(s, Type::Left);
  EXPECT_EQ(s.frame(theme, plain_frame()), "│\n◆  Secret value\n│  •••••" + cur("•") + "\n└\n");
  EXPECT_EQ(s.frame(theme, plain_frame(false)), "|\n*  Secret value\n|  *****" + cur("*") + "\n+\n");
  press(s, Type::Enter);
  EXPECT_EQ(s.frame(theme, plain_frame()), "│\n◇  Secret value\n│  ••••••\n");
  EXPECT_EQ(s.value(), "sécret");
}

// Each choice is a label and a hint, and the selection starts at the first choice.
SelectPrompt install_prompt() {
  return SelectPrompt{"Continue with installation?", {{"Install", "Esc to cancel"}, {"Go back", ""}}, 0};
}

// The hint shows only beside the choice under the cursor, so moving Down removes it from Install.
// ASCII marks the current choice with '>' and leaves the other marker blank. Submitted and
// cancelled frames show only the label under the cursor.
TEST(PromptFrames, DefaultSelectShowsTheHintOfTheChoiceUnderTheCursor) {
  const PromptTheme theme;
  SelectSession s(install_prompt());
  EXPECT_EQ(s.frame(theme, plain_frame()),
            "│\n◆  Continue with installation?\n│  ● Install (Esc to cancel)\n│  ○ Go back\n└\n");
  EXPECT_EQ(s.frame(theme, plain_frame(false)),
            "|\n*  Continue with installation?\n|  > Install (Esc to cancel)\n|    Go back\n+\n");
  press(s, Type::Down);
  EXPECT_EQ(s.frame(theme, plain_frame()), "│\n◆  Continue with installation?\n│  ○ Install\n│  ● Go back\n└\n");
  press(s, Type::Enter);
  EXPECT_EQ(s.frame(theme, plain_frame()), "│\n◇  Continue with installation?\n│  Go back\n");

  SelectSession cancelled(install_prompt());
  press(cancelled, Type::Escape);
  EXPECT_EQ(cancelled.frame(theme, plain_frame()), "│\n■  Continue with installation?\n│  Install\n│\n");
}

SelectPrompt handoff_prompt() {
  return SelectPrompt{"Handoff to a coding agent", {{"Cindrals Code", ""}, {"View raw prompt", ""}, {"Exit", ""}}, 0};
}

// HandoffPromptTheme draws the last choice on the closing corner, followed by a blank line. Up
// from the first choice wraps to Exit. When Exit is chosen, a true theme flag closes the frame
// with the corner and a blank line, and a false flag keeps the bar.
TEST(PromptFrames, HandoffThemeClosesTheFrameWithExit) {
  const HandoffPromptTheme theme(false);
  SelectSession s(handoff_prompt());
  EXPECT_EQ(s.frame(theme, plain_frame()),
            "│\n◆  Handoff to a coding agent\n│  ● Cindrals Code\n│  ○ View raw prompt\n└  ○ Exit\n\n");
  EXPECT_NE(s.frame(theme, kColour).find("\x1b[36m└\x1b[0m  \x1b[2m○\x1b[0m \x1b[2mExit\x1b[0m\n"), std::string::npos);
  press(s, Type::Enter);
  EXPECT_EQ(s.frame(theme, plain_frame()), "│\n◇  Handoff to a coding agent\n│  Cindrals Code\n");

  auto exit_chosen = [](const PromptTheme& t) {
    SelectSession session(handoff_prompt());
    press(session, Type::Up);
    press(session, Type::Enter);
    return session.frame(t, plain_frame());
  };
  EXPECT_EQ(exit_chosen(HandoffPromptTheme(false)), "│\n◇  Handoff to a coding agent\n│  Exit\n");
  EXPECT_EQ(exit_chosen(HandoffPromptTheme(true)), "│\n◇  Handoff to a coding agent\n└  Exit\n\n");

  SelectSession cancelled(handoff_prompt());
  press(cancelled, Type::Interrupt);
  EXPECT_EQ(cancelled.frame(theme, plain_frame()), "│\n■  Handoff to a coding agent\n│  Cindrals Code\n│\n");
}

// DeployPromptTheme draws the one choice on the corner, and after Enter the frame is empty.
// PressEnterTheme shows only the message, whose choice label here is empty.
TEST(PromptFrames, PressEnterWaits) {
  SelectSession deploy(SelectPrompt{"Press Enter once authorization is complete",
                                    {{"Press Enter once authorization is complete", ""}}, 0});
  EXPECT_EQ(deploy.frame(DeployPromptTheme(), plain_frame()), "└  ● Press Enter once authorization is complete\n");
  EXPECT_EQ(deploy.frame(DeployPromptTheme(), kColour),
            "\x1b[36m└\x1b[0m  \x1b[36m●\x1b[0m Press Enter once authorization is complete\n");
  press(deploy, Type::Enter);
  EXPECT_EQ(deploy.frame(DeployPromptTheme(), plain_frame()), "");

  SelectSession browser(SelectPrompt{"Press Enter to open your browser", {{"", ""}}, 0});
  EXPECT_EQ(browser.frame(PressEnterTheme(), plain_frame()), "│\n◆  Press Enter to open your browser\n");
  press(browser, Type::Enter);
  EXPECT_EQ(browser.frame(PressEnterTheme(), plain_frame()), "│\n◇  Press Enter to open your browser\n");
}

// The default false starts the selection on No, and Left moves it to Yes. ASCII marks the selected
// side with '>' and blanks the other marker.
TEST(PromptFrames, Confirm) {
  const PromptTheme theme;
  ConfirmSession s(ConfirmPrompt{"Delete 'db'? The secret value cannot be recovered.", false});
  EXPECT_EQ(s.frame(theme, plain_frame()), "│\n◆  Delete 'db'? The secret value cannot be recovered.\n│  ○ Yes / ● No\n└\n");
  press(s, Type::Left);
  EXPECT_EQ(s.frame(theme, plain_frame()), "│\n◆  Delete 'db'? The secret value cannot be recovered.\n│  ● Yes / ○ No\n└\n");
  EXPECT_EQ(s.frame(theme, plain_frame(false)), "|\n*  Delete 'db'? The secret value cannot be recovered.\n|  > Yes /   No\n+\n");
  press(s, Type::Enter);
  EXPECT_EQ(s.frame(theme, plain_frame()), "│\n◇  Delete 'db'? The secret value cannot be recovered.\n│  Yes\n");
}

}  // namespace
}  // namespace vyr::cli_output
