// Questions asked of the user. Commands ask through the Prompter interface so that tests
// can answer with a script; TerminalPrompter asks on the terminal.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vyr::cli_output {

// Checks an answer; returns the message to show under the prompt, or none to accept it.
// The prompt stays open while the answer is refused.
using Validator = std::function<std::optional<std::string>(const std::string& answer)>;

struct TextPrompt {
  std::string message;
  // Shown, quiet, while nothing is typed; never taken as the answer.
  std::string placeholder;
  // An empty answer (after trimming) is refused with "A value is required." before validate runs.
  bool required = false;
  Validator validate;
  // The answer when the user submits nothing (checked like a typed one).
  std::optional<std::string> default_value{};
  // The answers may come as a stream that ends, like the messages of a conversation: Ctrl-D
  // on an empty answer ends the input, and without a terminal on standard input each answer
  // is one line read from it, its end ending the input. Both throw an I/O error of kind
  // EndOfInput. Without this, Ctrl-D is ignored and standard input must be a terminal.
  bool accepts_end_of_input = false;
};

// A masked text input: each typed character is shown as a bullet.
struct PasswordPrompt {
  std::string message;
  Validator validate;
};

struct SelectChoice {
  std::string label;
  // Shown beside the choice under the cursor; empty for none.
  std::string hint;
};

struct SelectPrompt {
  std::string message;
  std::vector<SelectChoice> choices;
  // Index of the choice under the cursor at the start.
  std::size_t initial = 0;
};

struct ConfirmPrompt {
  std::string message;
  // The answer under the cursor at the start.
  bool initial_value = true;
};

// Every call blocks until the user answers. Esc or Ctrl-C throws interrupted_error()
// (an I/O error of kind Interrupted, which counts as cancelled); input that ends throws an
// I/O error of kind EndOfInput; a failure to read the keyboard or draw the prompt throws Error. Exceptions thrown by a validator pass through.
class Prompter {
 public:
  virtual ~Prompter() = default;
  // The typed text, untrimmed.
  virtual std::string text(const TextPrompt& prompt) = 0;
  virtual std::string password(const PasswordPrompt& prompt) = 0;
  // The index of the chosen choice. Throws Error for a prompt without choices.
  virtual std::size_t select(const SelectPrompt& prompt) = 0;
  virtual bool confirm(const ConfirmPrompt& prompt) = 0;
};

}  // namespace vyr::cli_output
