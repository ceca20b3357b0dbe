/*
 * Stands in for the interactive prompter in tests. Each expect_* call appends a step to a queue,
 * and each prompt the code under test shows takes the front step, which must match its kind and
 * message. Every prompt is recorded in m_asked before its step is taken, so a test can inspect
 * what was shown even when the step fails. A mismatch, an empty queue or an answer list that is
 * all refused marks the test failed and throws, which stops the code under test there. Steps never
 * reached are reported when the prompter is destroyed.
 */
#include "support/scripted_prompter.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "util/error.hpp"

namespace vyr::test {

namespace {

using cli_output::PromptKind;

// "?" covers only a value outside the enum, and it only ever appears in failure messages.
const char* kind_name(PromptKind kind) {
  switch (kind) {
    case PromptKind::Text: return "text";
    case PromptKind::Password: return "password";
    case PromptKind::Select: return "select";
    case PromptKind::Confirm: return "confirm";
  }
  return "?";
}

// Empty text counts as blank, since find_first_not_of then finds nothing.
bool is_blank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

}  // namespace

// Each step still queued was expected but never asked, which catches code that stops prompting
// early.
ScriptedPrompter::~ScriptedPrompter() {
  for (const auto& step : m_script) {
    ADD_FAILURE() << "expected " << kind_name(step.kind) << " prompt \"" << step.message << "\" was never asked";
  }
}

ScriptedPrompter& ScriptedPrompter::expect_text(std::string message, std::vector<std::string> answers) {
  // Fields in order: kind, message, cancel, end_of_input, answers, and the confirm answer, which
  // only confirm steps read.
  m_script.push_back({PromptKind::Text, std::move(message), false, false, std::move(answers), false});
  return *this;
}

ScriptedPrompter& ScriptedPrompter::expect_password(std::string message, std::vector<std::string> answers) {
  m_script.push_back({PromptKind::Password, std::move(message), false, false, std::move(answers), false});
  return *this;
}

ScriptedPrompter& ScriptedPrompter::expect_select(std::string message, std::string choice_label) {
  // The label is checked against the offered choices only when select runs.
  m_script.push_back({PromptKind::Select, std::move(message), false, false, {std::move(choice_label)}, false});
  return *this;
}

ScriptedPrompter& ScriptedPrompter::expect_confirm(std::string message, bool answer) {
  m_script.push_back({PromptKind::Confirm, std::move(message), false, false, {}, answer});
  return *this;
}

ScriptedPrompter& ScriptedPrompter::expect_cancel(PromptKind kind, std::string message) {
  m_script.push_back({kind, std::move(message), true, false, {}, false});
  return *this;
}

// take throws an end-of-input io_error for this step once kind and message have matched.
ScriptedPrompter& ScriptedPrompter::expect_end_of_input(PromptKind kind, std::string message) {
  m_script.push_back({kind, std::move(message), false, true, {}, false});
  return *this;
}

ScriptedPrompter::Step ScriptedPrompter::take(PromptKind kind, const std::string& message) {
  if (m_script.empty()) {
    ADD_FAILURE() << "unexpected " << kind_name(kind) << " prompt \"" << message << "\"";
    throw error_msg("unexpected prompt: " + message);
  }
  // The step is removed before it is checked, so a mismatched step is consumed and the destructor
  // does not report it again.
  Step step = std::move(m_script.front());
  m_script.pop_front();
  if (step.kind != kind || step.message != message) {
    ADD_FAILURE() << "expected " << kind_name(step.kind) << " prompt \"" << step.message << "\", got "
                  << kind_name(kind) << " prompt \"" << message << "\"";
    throw error_msg("unexpected prompt: " + message);
  }
  // Cancel and end-of-input are raised only after kind and message matched, so they fire at the
  // intended prompt.
  if (step.cancel) throw interrupted_error();
  if (step.end_of_input) throw io_error(IoKind::EndOfInput, "the terminal closed while waiting for an answer");
  return step;
}

std::string ScriptedPrompter::answer_text(Step& step, const std::string& message, bool required,
                                          const cli_output::Validator& validate,
                                          const std::optional<std::string>& default_value) {
  // Tries the answers in order, as if retyped after each refusal: an empty answer takes the
  // default when there is one, then required and validate decide. With answers {"", "x"}, required
  // and no default, "" is refused with "A value is required." and recorded, then "x" is returned.
  for (const auto& typed : step.answers) {
    const std::string& answer = typed.empty() && default_value ? *default_value : typed;
    std::optional<std::string> problem;
    if (required && is_blank(answer)) {
      problem = "A value is required.";
    } else if (validate) {
      problem = validate(answer);
    }
    if (!problem) return answer;
    // Refusals attach to the last recorded prompt, which is this one, since text and password push
    // it just before take.
    m_asked.back().refusals.push_back(*problem);
  }
  ADD_FAILURE() << "every scripted answer to \"" << message << "\" was refused";
  throw error_msg("no accepted answer for: " + message);
}

std::string ScriptedPrompter::text(const cli_output::TextPrompt& prompt) {
  // The theme name is taken at the moment of asking.
  m_asked.push_back({PromptKind::Text, prompt.message, std::string(cli_output::current_prompt_theme()->name()),
                     prompt.placeholder, prompt.required, {}, std::nullopt, std::nullopt, {}, {},
                     prompt.default_value});
  Step step = take(PromptKind::Text, prompt.message);
  return answer_text(step, prompt.message, prompt.required, prompt.validate, prompt.default_value);
}

std::string ScriptedPrompter::password(const cli_output::PasswordPrompt& prompt) {
  m_asked.push_back({PromptKind::Password, prompt.message, std::string(cli_output::current_prompt_theme()->name()),
                     {}, false, {}, std::nullopt, std::nullopt, {}, {}, std::nullopt});
  Step step = take(PromptKind::Password, prompt.message);
  // Password has no default and is never required here, so only validate can refuse an answer.
  return answer_text(step, prompt.message, false, prompt.validate);
}

std::size_t ScriptedPrompter::select(const cli_output::SelectPrompt& prompt) {
  Asked asked{PromptKind::Select, prompt.message, std::string(cli_output::current_prompt_theme()->name()),
              {}, false, {}, std::nullopt, std::nullopt, {}, {}, std::nullopt};
  for (const auto& choice : prompt.choices) {
    asked.choices.push_back(choice.label);
    asked.hints.push_back(choice.hint);
  }
  if (!prompt.choices.empty()) asked.hint_of_first = prompt.choices.front().hint;
  m_asked.push_back(std::move(asked));
  Step step = take(PromptKind::Select, prompt.message);
  // answers holds exactly the label expect_select stored; a Select step from expect_cancel or
  // expect_end_of_input has already thrown in take.
  const std::string& wanted = step.answers.front();
  auto it = std::find_if(prompt.choices.begin(), prompt.choices.end(),
                         [&](const cli_output::SelectChoice& c) { return c.label == wanted; });
  if (it == prompt.choices.end()) {
    ADD_FAILURE() << "prompt \"" << prompt.message << "\" offers no choice \"" << wanted << "\"";
    throw error_msg("no such choice: " + wanted);
  }
  // The index of the first choice with that label.
  return static_cast<std::size_t>(it - prompt.choices.begin());
}

bool ScriptedPrompter::confirm(const cli_output::ConfirmPrompt& prompt) {
  m_asked.push_back({PromptKind::Confirm, prompt.message, std::string(cli_output::current_prompt_theme()->name()),
                     {}, false, {}, std::nullopt, prompt.initial_value, {}, {}, std::nullopt});
  // Returns the scripted answer; the prompt's initial_value is only recorded.
  return take(PromptKind::Confirm, prompt.message).confirm_answer;
}

}  // namespace vyr::test
