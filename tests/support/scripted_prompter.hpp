// A Prompter for tests: answers from a script, in order, and fails the test on any
// question it was not told to expect (and, when destroyed, on expected ones never asked).
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "cli_output/prompt_theme.hpp"
#include "cli_output/prompter.hpp"

namespace vyr::test {

class ScriptedPrompter : public cli_output::Prompter {
 public:
  using PromptKind = cli_output::PromptKind;

  // One question as it was asked.
  struct Asked {
    PromptKind kind;
    std::string message;
    // Name of the prompt theme that was current when it was asked.
    std::string theme;
    std::string placeholder;
    bool required = false;
    std::vector<std::string> choices;
    std::optional<std::string> hint_of_first;
    std::optional<bool> confirm_default;
    // Messages of the scripted answers that the prompt refused (required or validator).
    std::vector<std::string> refusals;
    // Select: the hint of every choice, in order ("" for none).
    std::vector<std::string> hints;
    // Text: the answer submitted when nothing is typed.
    std::optional<std::string> default_value;
  };

  ScriptedPrompter() = default;
  ScriptedPrompter(const ScriptedPrompter&) = delete;
  ScriptedPrompter& operator=(const ScriptedPrompter&) = delete;
  ~ScriptedPrompter() override;

  // Each answer is tried in turn as if typed and submitted: an answer refused by the
  // prompt's own checks is recorded in refusals and the next one is tried. An empty answer
  // to a prompt with a default submits the default.
  ScriptedPrompter& expect_text(std::string message, std::vector<std::string> answers);
  ScriptedPrompter& expect_password(std::string message, std::vector<std::string> answers);
  // Chooses the choice with this label.
  ScriptedPrompter& expect_select(std::string message, std::string choice_label);
  ScriptedPrompter& expect_confirm(std::string message, bool answer);
  // The user leaves this question with Esc: the prompt throws interrupted_error().
  ScriptedPrompter& expect_cancel(PromptKind kind, std::string message);
  // The input ends while this question waits: the prompt throws an EndOfInput I/O error.
  ScriptedPrompter& expect_end_of_input(PromptKind kind, std::string message);

  std::string text(const cli_output::TextPrompt& prompt) override;
  std::string password(const cli_output::PasswordPrompt& prompt) override;
  std::size_t select(const cli_output::SelectPrompt& prompt) override;
  bool confirm(const cli_output::ConfirmPrompt& prompt) override;

  const std::vector<Asked>& asked() const { return m_asked; }
  // Expected questions not asked yet.
  std::size_t remaining() const { return m_script.size(); }

 private:
  struct Step {
    PromptKind kind;
    std::string message;
    bool cancel = false;
    bool end_of_input = false;
    std::vector<std::string> answers;
    bool confirm_answer = false;
  };

  // The next step, which must be of this kind and message; fails the test and throws otherwise.
  Step take(PromptKind kind, const std::string& message);
  std::string answer_text(Step& step, const std::string& message, bool required,
                          const cli_output::Validator& validate, const std::optional<std::string>& default_value = {});

  std::deque<Step> m_script;
  std::vector<Asked> m_asked;
};

}  // namespace vyr::test
