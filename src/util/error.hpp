// The one error type of vyr: a chain of causes, outermost context first.
#pragma once

#include <csignal>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vyr {

// Category of a failure, reported to telemetry; never printed, never changes the exit status.
enum class ErrorCategory : std::uint8_t {
  Project = 0,
  Compilation = 1,
  Authentication = 2,
  Permission = 3,
  Remote = 4,
  Network = 5,
  Toolchain = 6,
  Deployment = 7,
  UserInput = 8,
  Unclassified = 9,
};

// "project", "compilation", ... as telemetry reports them.
std::string_view telemetry_name(ErrorCategory category);
// `Project`, `Compilation`, ... as debug renderings show them.
std::string_view debug_name(ErrorCategory category);

// One link of an error chain. Subclasses decide, for the chain walk, whether they
// settle its category or mean an interruption; the default decides nothing.
class Cause {
 public:
  virtual ~Cause() = default;
  virtual std::string message() const = 0;
  virtual std::optional<ErrorCategory> decided_category() const { return std::nullopt; }
  virtual bool is_interruption() const { return false; }
};

// A plain message: context phrases and uncategorised root causes.
class MessageCause : public Cause {
 public:
  explicit MessageCause(std::string message) : m_message(std::move(message)) {}
  std::string message() const override { return m_message; }

 private:
  std::string m_message;
};

// The system's own error record: a category and a message, displayed as the message alone.
class Categorized : public Cause {
 public:
  Categorized(ErrorCategory category, std::string message)
      : m_category(category), m_message(std::move(message)) {}
  std::string message() const override { return m_message; }
  std::optional<ErrorCategory> decided_category() const override { return m_category; }
  ErrorCategory category() const { return m_category; }
  // `Categorized { category: Toolchain, message: "..." }`
  std::string debug() const;

 private:
  ErrorCategory m_category;
  std::string m_message;
};

// Kinds of I/O failure the code distinguishes.
// EndOfInput: the input (a terminal or a pipe) ended while an answer was awaited.
// LeftAsItIs: a write of a user's file that vyr refused, leaving the file exactly as it was,
// because it must stay as it is (a new copy could not keep its owner, group, ACL or mode; a link
// that leads outside the project); the message says why.
enum class IoKind {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  Interrupted,
  BrokenPipe,
  TimedOut,
  EndOfInput,
  LeftAsItIs,
  Other
};

// An operating-system or stream failure. Kind Interrupted is how prompts and
// interrupt-watching waits report Ctrl-C or Esc.
class IoError : public Cause {
 public:
  IoError(IoKind kind, std::string message, int errno_value = 0)
      : m_kind(kind), m_message(std::move(message)), m_errno(errno_value) {}
  std::string message() const override { return m_message; }
  bool is_interruption() const override { return m_kind == IoKind::Interrupted; }
  IoKind kind() const { return m_kind; }
  int errno_value() const { return m_errno; }

 private:
  IoKind m_kind;
  std::string m_message;
  int m_errno;
};

IoKind io_kind_from_errno(int errno_value);
// The operating system's text for an errno value, with "(os error N)" as the system prints it.
std::string os_error_text(int errno_value);

class Error : public std::exception {
 public:
  explicit Error(std::shared_ptr<const Cause> root);

  // Adds a context phrase around the chain (it becomes the outermost cause).
  Error context(std::string phrase) &&;
  Error context(std::string phrase) const&;

  // Causes from the outermost context to the root.
  const std::vector<std::shared_ptr<const Cause>>& causes() const { return m_causes; }
  // Every message joined by ": ".
  std::string chain_text() const;
  // The outermost message alone.
  std::string short_text() const;
  const char* what() const noexcept override;

  // The first cause, from the outside in, of type T; null when none.
  template <class T>
  const T* find() const {
    for (const auto& c : m_causes) {
      if (auto* t = dynamic_cast<const T*>(c.get())) return t;
    }
    return nullptr;
  }

 private:
  std::vector<std::shared_ptr<const Cause>> m_causes;
  mutable std::string m_what;
};

// A new error whose root cause is a plain message.
Error error_msg(std::string message);
// A new error whose root cause is a `Categorized`.
Error categorized_error(ErrorCategory category, std::string message);
// A new error in the UserInput category: input the user gave was refused.
Error user_input_error(std::string message);
// An I/O error of the kind that matches errno_value, with the system's text.
Error io_error(int errno_value);
Error io_error(IoKind kind, std::string message);
// The error a cancelled prompt or interrupted wait raises.
Error interrupted_error();

// The message of the chain's LeftAsItIs cause (a write refused so that a user's file stays
// exactly as it is); none for any other error.
std::optional<std::string> left_as_it_is(const Error& error);

// The category of a chain: the outermost deciding cause wins; Unclassified when none decides.
ErrorCategory classify_error_chain(const Error& error);
// Whether any cause of the chain is an interruption.
bool is_cancelled(const Error& error);
// Unclassified chains become one `Compilation` cause carrying the old chain text; a cancelled
// chain is left as it is, so that it still reads as cancelled.
Error categorize_as_compilation(Error error);

// Runs f, adding a context phrase to any Error it throws.
template <class F>
auto with_context(std::string_view phrase, F&& f) -> decltype(f()) {
  try {
    return f();
  } catch (Error& e) {
    throw std::move(e).context(std::string(phrase));
  }
}

// The result of one run, kept as one byte: 0-9 a failure of that category, 10 success, 11 cancelled.
// A run that Ctrl-C ended is cancelled, and also remembers the signal for its exit status.
struct Outcome {
  std::uint8_t byte = 10;
  int ended_by_signal = 0;

  static constexpr std::uint8_t kSuccess = 10;
  static constexpr std::uint8_t kCancelled = 11;

  static Outcome success() { return {kSuccess}; }
  static Outcome cancelled() { return {kCancelled}; }
  static Outcome failure(ErrorCategory c) { return {static_cast<std::uint8_t>(c)}; }
  // Cancelled by Ctrl-C where the command ends as the signal would have ended it (exit 130).
  static Outcome interrupted() { return {kCancelled, SIGINT}; }

  bool failed() const { return byte < kSuccess; }
  // "success", "failure" or "cancelled".
  std::string_view telemetry_name() const;
  std::optional<ErrorCategory> category() const;
  // 128 + the signal for a run a signal ended; otherwise 1 for a failure, 0 for the rest.
  int exit_status() const { return ended_by_signal ? 128 + ended_by_signal : failed() ? 1 : 0; }
  bool operator==(const Outcome&) const = default;
};

}  // namespace vyr
