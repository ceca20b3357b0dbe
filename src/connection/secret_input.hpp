// Secret values for `connections create`: the value of an opaque connection and the client
// secret of an OAuth one, read from a variable (the project `.env` or the shell), a file,
// standard input, or a masked prompt. One size limit holds for every source, also for FIFOs
// and devices whose size no metadata tells: at most one byte past the limit is ever read.
// No value is ever put into a message.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "command_context.hpp"
#include "env.hpp"
#include "util/error.hpp"

namespace vyr::connection {

inline constexpr std::size_t kSecretSizeLimit = 1048576;

// --secret-from-env NAME
struct SecretFromEnv {
  std::string name;
  bool operator==(const SecretFromEnv&) const = default;
};
// --secret-from-file PATH
struct SecretFromFile {
  std::filesystem::path path;
  bool operator==(const SecretFromFile&) const = default;
};
// Neither option: standard input when it is redirected, else a masked prompt.
struct SecretUnspecified {
  bool operator==(const SecretUnspecified&) const = default;
};
using SecretSource = std::variant<SecretUnspecified, SecretFromEnv, SecretFromFile>;

struct SecretValue {
  std::string value;
  // Where it came from, for the command to show: "{NAME} in .env", "{NAME} in the shell", the
  // path, "stdin", or empty for a typed value.
  std::string source;
};

// Reads the value from `source` (`label` titles the prompt). Every error it raises itself is a
// UserInput error: "{NAME} is not set in the environment or the project .env", the refusal of
// "--secret-from-file -", "no secret value given", "no secret value on stdin", and those of
// read_secret_file and read_secret_from_stdin. A prompt left with Esc or Ctrl-C is a cancellation;
// another prompt failure is "failed to read the secret value".
SecretValue read_connection_secret(CommandContext& ctx, const SecretSource& source, const DotenvMap& dotenv,
                                   std::string_view label);

// The file's text without its last line ending. Throws "failed to read {path}" (a missing or
// unreadable file, a directory, text that is not UTF-8), the over-limit error (from the
// metadata of a regular file before anything is read, or after reading one byte too many),
// "no secret value in {path}", or the `.env` refusal.
std::string read_secret_file(const std::filesystem::path& path);

// Everything on `fd` up to its end, at most the limit plus one byte; none when it holds only
// white space. Throws "failed to read the secret value from stdin" over the reason (also for
// text that is not UTF-8), the over-limit error for "the value on stdin", or the `.env` refusal
// for "the input".
std::optional<std::string> read_secret_from_stdin(int fd);

// Without one final "\n", and then without one "\r" before it.
std::string_view strip_line_ending(std::string_view text);

// Throws the UserInput error "no secret value {where}" when the text is blank.
void require_secret_text(std::string_view text, std::string_view where);

// Throws the UserInput error that `label` looks like a .env file when two or more lines assign
// a variable ("NAME=", "export NAME=").
void refuse_dotenv_text(std::string_view text, std::string_view label);

// "{label} is over the 1048576 byte limit ({size} bytes or more)".
Error over_limit_error(std::string_view label, std::uint64_t size);

}  // namespace vyr::connection
