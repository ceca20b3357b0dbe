/*
 * Builds and inspects error chains. Each constructor wraps one root Cause in an Error, and
 * context() pushes phrases onto the front. The chain walks (classify_error_chain, is_cancelled,
 * left_as_it_is) scan causes outermost first through their virtual hooks. what() caches the joined
 * chain text in a mutable string that context() clears. Outcome packs a failure category, success
 * or cancellation into one byte.
 */
#include "util/error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace vyr {

namespace {
// Both tables are indexed by the enum's value, so their order must follow ErrorCategory's
// declaration (Project 0 through Unclassified 9); only 0 to 9 are valid indexes.
constexpr std::string_view kTelemetryNames[] = {
    "project", "compilation", "authentication", "permission", "remote",
    "network", "toolchain",   "deployment",     "user_input", "unclassified"};
constexpr std::string_view kDebugNames[] = {
    "Project", "Compilation", "Authentication", "Permission", "Remote",
    "Network", "Toolchain",   "Deployment",     "UserInput",  "Unclassified"};
}  // namespace

std::string_view telemetry_name(ErrorCategory category) {
  return kTelemetryNames[static_cast<std::size_t>(category)];
}

std::string_view debug_name(ErrorCategory category) {
  return kDebugNames[static_cast<std::size_t>(category)];
}

std::string Categorized::debug() const {
  std::string escaped;
  for (char c : m_message) {
    // A quote or backslash gets a backslash before it, so a message a"b shows as a\"b inside the
    // quoted field.
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return fmt::format("Categorized {{ category: {}, message: \"{}\" }}", debug_name(m_category), escaped);
}

IoKind io_kind_from_errno(int e) {
  switch (e) {
    case ENOENT: return IoKind::NotFound;
    case EACCES:
    case EPERM: return IoKind::PermissionDenied;
    case EEXIST: return IoKind::AlreadyExists;
    case EINTR: return IoKind::Interrupted;
    case EPIPE: return IoKind::BrokenPipe;
    case ETIMEDOUT: return IoKind::TimedOut;
    default: return IoKind::Other;
  }
}

std::optional<std::string> left_as_it_is(const Error& error) {
  for (const auto& cause : error.causes()) {
    // The first LeftAsItIs I/O cause from the outside wins; causes of other types fail the cast
    // and are skipped.
    if (const auto* io = dynamic_cast<const IoError*>(cause.get()); io && io->kind() == IoKind::LeftAsItIs) {
      return io->message();
    }
  }
  return std::nullopt;
}

std::string os_error_text(int errno_value) {
  return fmt::format("{} (os error {})", std::strerror(errno_value), errno_value);
}

Error::Error(std::shared_ptr<const Cause> root) { m_causes.push_back(std::move(root)); }

Error Error::context(std::string phrase) && {
  // Inserting at the front keeps the outermost-first order that chain_text and the walks rely on;
  // clearing m_what makes what() rebuild its cached text.
  m_causes.insert(m_causes.begin(), std::make_shared<MessageCause>(std::move(phrase)));
  m_what.clear();
  return std::move(*this);
}

Error Error::context(std::string phrase) const& {
  // The copy shares the same cause objects through its shared pointers and leaves this error
  // unchanged.
  Error copy = *this;
  return std::move(copy).context(std::move(phrase));
}

std::string Error::chain_text() const {
  std::string text;
  for (std::size_t i = 0; i < m_causes.size(); ++i) {
    // For example, causes "failed to build" and "no such file" give "failed to build: no such
    // file".
    if (i) text += ": ";
    text += m_causes[i]->message();
  }
  return text;
}

std::string Error::short_text() const { return m_causes.front()->message(); }

const char* Error::what() const noexcept {
  try {
    if (m_what.empty()) m_what = chain_text();
  } catch (...) {
    return "error";
  }
  return m_what.c_str();
}

Error error_msg(std::string message) { return Error(std::make_shared<MessageCause>(std::move(message))); }

Error categorized_error(ErrorCategory category, std::string message) {
  return Error(std::make_shared<Categorized>(category, std::move(message)));
}

Error user_input_error(std::string message) {
  return categorized_error(ErrorCategory::UserInput, std::move(message));
}

Error io_error(int errno_value) {
  return Error(std::make_shared<IoError>(io_kind_from_errno(errno_value), os_error_text(errno_value), errno_value));
}

Error io_error(IoKind kind, std::string message) {
  return Error(std::make_shared<IoError>(kind, std::move(message)));
}

Error interrupted_error() { return io_error(IoKind::Interrupted, "operation interrupted"); }

ErrorCategory classify_error_chain(const Error& error) {
  for (const auto& cause : error.causes()) {
    // The outermost deciding cause wins, so a Categorized context added later overrides a category
    // set at the root.
    if (auto decided = cause->decided_category()) return *decided;
  }
  return ErrorCategory::Unclassified;
}

bool is_cancelled(const Error& error) {
  for (const auto& cause : error.causes()) {
    if (cause->is_interruption()) return true;
  }
  return false;
}

Error categorize_as_compilation(Error error) {
  if (is_cancelled(error) || classify_error_chain(error) != ErrorCategory::Unclassified) return error;
  // The whole chain collapses into one Categorized root, so its former causes, such as an IoError,
  // can no longer be found through find().
  return categorized_error(ErrorCategory::Compilation, error.chain_text());
}

std::string_view Outcome::telemetry_name() const {
  if (byte == kSuccess) return "success";
  if (byte == kCancelled) return "cancelled";
  return "failure";
}

std::optional<ErrorCategory> Outcome::category() const {
  if (!failed()) return std::nullopt;
  // The cast is in range because failed() admits only bytes 0 to 9.
  return static_cast<ErrorCategory>(byte);
}

}  // namespace vyr
