/*
 * Reads one connection secret from a `.env` entry or shell variable, a file, redirected standard
 * input, or a masked prompt, and checks it the same way whatever the source.
 * read_connection_secret dispatches through read_secret_value on the variant's alternative and
 * then passes the value to register_secret. File and stdin reads share one pipeline: a prefix read
 * capped at one byte past kSecretSizeLimit, a UTF-8 check, removal of one line ending, a blank
 * check, and the `.env` refusal, in that order. Messages carry only the escaped variable name, the
 * shown path or a fixed label, never the value.
 */
#include "connection/secret_input.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "util/file_io.hpp"
#include "util/server_text.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"

namespace vyr::connection {

namespace {

bool is_name_start(char c) { return c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_secret_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9'); }

std::string_view trim_start(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && (text[n] == ' ' || text[n] == '\t' || text[n] == '\r' || text[n] == '\f' ||
                             text[n] == '\v')) {
    ++n;
  }
  return text.substr(n);
}

// True for a line of the form `NAME=` or `export NAME=`, with leading blanks allowed before
// either. The name must start with a letter or underscore and go on with letters, digits or
// underscores. "  export API_KEY=x" gives true, while "1X=y", "=x", "A B=c" and a line with no '='
// give false.
bool assigns_variable(std::string_view line) {
  line = trim_start(line);
  // Seven is the length of "export " with its space, so "exporter=1" stays whole and is judged as
  // the name "exporter".
  if (line.starts_with("export ")) line = trim_start(line.substr(7));
  auto eq = line.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  std::string_view name = line.substr(0, eq);
  if (!is_name_start(name[0])) return false;
  for (char c : name) {
    if (!is_secret_name_char(c)) return false;
  }
  return true;
}

// A `.env` entry wins over the shell, but one that is blank after trimming falls through to the
// shell variable of the same name.
SecretValue from_env(const SecretFromEnv& source, const DotenvMap& dotenv, const Environment& env) {
  const std::string shown_name = escape_control_chars(source.name);
  if (auto entry = dotenv.find(source.name); entry != dotenv.end()) {
    std::string_view value = trim_ascii(entry->second);
    if (!value.empty()) return {std::string(value), shown_name + " in .env"};
  }
  if (auto value = env_var_trimmed(env, source.name)) return {*value, shown_name + " in the shell"};
  throw user_input_error(fmt::format("{} is not set in the environment or the project .env", shown_name));
}

}  // namespace

// The size may be only the prefix read, limit plus one, so the message says "or more": a 5 MB FIFO
// is reported as 1048577 bytes or more.
Error over_limit_error(std::string_view label, std::uint64_t size) {
  return user_input_error(fmt::format("{} is over the {} byte limit ({} bytes or more)", label, kSecretSizeLimit, size));
}

// "abc\r\n" and "abc\n" both give "abc"; "abc\n\n" gives "abc\n"; a lone trailing "\r" is kept.
std::string_view strip_line_ending(std::string_view text) {
  if (!text.ends_with('\n')) return text;
  text.remove_suffix(1);
  if (text.ends_with('\r')) text.remove_suffix(1);
  return text;
}

void require_secret_text(std::string_view text, std::string_view where) {
  if (trim_ascii(text).empty()) throw user_input_error(fmt::format("no secret value {}", where));
}

// Counts assigning lines and refuses from two on, so a single `KEY=value` line is still accepted
// as a value.
void refuse_dotenv_text(std::string_view text, std::string_view label) {
  std::size_t assigning = 0;
  std::size_t begin = 0;
  // The bound is `<=` so that the text after the last '\n' is also checked; for "a\n" that is one
  // empty final line, and empty text is one empty line.
  while (begin <= text.size()) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    if (assigns_variable(text.substr(begin, end - begin))) ++assigning;
    begin = end + 1;
  }
  if (assigning < 2) return;
  throw user_input_error(fmt::format(
      "{} looks like a .env file: {} lines assign a variable, and all of it would be stored as one secret. Store one "
      "value per secret, and use --secret-from-env <VAR> to read just one variable.",
      label, assigning));
}

// Does not pass the value to register_secret; read_connection_secret does that for every source.
std::string read_secret_file(const std::filesystem::path& path) {
  const std::string shown = shown_path(path);
  const std::string failed = "failed to read " + shown;
  // Followed like any file the user names: /dev/stdin and process substitutions are links.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  // A directory can still open here; it fails in the read below and gets the same "failed to read"
  // context.
  if (fd < 0) throw io_error(errno).context(failed);
  UniqueFd guard(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw io_error(errno).context(failed);
  // Only a regular file's st_size is meaningful, so FIFOs and devices are bounded by the prefix
  // read alone.
  if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > kSecretSizeLimit) {
    throw over_limit_error(shown, static_cast<std::uint64_t>(info.st_size));
  }
  // Reading one byte past the limit is what tells a value of exactly the limit from one that is
  // larger.
  std::string bytes = with_context(failed, [&] { return read_fd_prefix(fd, kSecretSizeLimit + 1); });
  if (bytes.size() > kSecretSizeLimit) throw over_limit_error(shown, bytes.size());
  // The UTF-8 check runs on the raw bytes before the line ending is removed.
  if (!is_valid_utf8(bytes)) throw error_msg("stream did not contain valid UTF-8").context(failed);
  std::string text(strip_line_ending(bytes));
  require_secret_text(text, "in " + shown);
  refuse_dotenv_text(text, shown);
  return text;
}

std::optional<std::string> read_secret_from_stdin(int fd) {
  const char* failed = "failed to read the secret value from stdin";
  std::string bytes = with_context(failed, [&] { return read_fd_prefix(fd, kSecretSizeLimit + 1); });
  if (bytes.size() > kSecretSizeLimit) throw over_limit_error("the value on stdin", bytes.size());
  if (!is_valid_utf8(bytes)) throw error_msg("stream did not contain valid UTF-8").context(failed);
  std::string text(strip_line_ending(bytes));
  // A blank input is returned as no value instead of an error, so the caller picks the message.
  if (trim_ascii(text).empty()) return std::nullopt;
  refuse_dotenv_text(text, "the input");
  register_secret(text);
  return text;
}

namespace {

// The prompt is used only when stdin is a terminal; otherwise stdin is read even when it is empty,
// and an empty one ends in "no secret value on stdin".
SecretValue read_secret_value(CommandContext& ctx, const SecretSource& source, const DotenvMap& dotenv,
                              std::string_view label) {
  if (const auto* env = std::get_if<SecretFromEnv>(&source)) return from_env(*env, dotenv, ctx.env);
  if (const auto* file = std::get_if<SecretFromFile>(&source)) {
    if (file->path == "-") {
      throw user_input_error(
          "--secret-from-file takes a path. To read the value from stdin, redirect or pipe it instead: `vyr "
          "connections create <slug> < key.txt`.");
    }
    return {read_secret_file(file->path), shown_path(file->path)};
  }
  if (ctx.terminal.stdin_is_tty()) {
    std::string value = with_context("failed to read the secret value",
                                     [&] { return ctx.prompter.password({.message = std::string(label), .validate = {}}); });
    // A typed value keeps its line ending and surrounding blanks; it is only required to be
    // non-blank.
    require_secret_text(value, "given");
    return {std::move(value), ""};
  }
  auto value = read_secret_from_stdin(ctx.terminal.stdin_fd());
  if (!value) throw user_input_error("no secret value on stdin");
  return {std::move(*value), "stdin"};
}

}  // namespace

SecretValue read_connection_secret(CommandContext& ctx, const SecretSource& source, const DotenvMap& dotenv,
                                   std::string_view label) {
  SecretValue secret = read_secret_value(ctx, source, dotenv, label);
  register_secret(secret.value);
  return secret;
}

}  // namespace vyr::connection
