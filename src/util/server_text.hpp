// Text that a server sent, made safe to show on a terminal or in an error message.
//
// A server may answer with anything: megabytes of text, terminal escapes, bytes that are not
// UTF-8, or a value the request carried (an API key that a proxy echoes back). Every server text
// that vyr shows passes through shown_server_text or sanitize_server_message, which withhold the
// secrets the run has registered.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/utf8.hpp"  // LineBreaks

namespace vyr {

// The most characters of one server text that a message shows; a longer one is cut there and
// ends in "…".
inline constexpr std::size_t kShownServerTextChars = 512;

// Adds a secret the run knows (an API key, a connection's value, a generated hand-off secret) to
// the process-wide list that every shown server text is cleared of. The value is trimmed first;
// one of fewer than 6 characters is ignored (it protects nothing, and withholding it would blot
// out ordinary words). Besides the value itself, its JSON-escaped form and each line of 16 or
// more characters of a multi-line value (a PEM key) are withheld. Thread-safe.
void register_secret(std::string_view secret);

// Registers the credentials a URL carries in its user information (userinfo_of), as libcurl
// sends them: its password as written and percent-decoded, and the Basic credential
// base64("user:password") made of the decoded parts. Each is subject to register_secret's
// length rule. Nothing for a URL without user information. Thread-safe.
void register_url_credentials(std::string_view url);

// Registers Basic credentials as they are sent (user and password already decoded): the
// password and base64("user:password"), each subject to register_secret's length rule.
void register_basic_credentials(std::string_view user, std::string_view password);

// Empties the list, for tests that run many commands in one process.
void forget_registered_secrets();

// `text` with every occurrence of a registered secret, and of `extra_secret` when it is not
// empty, replaced by "[REDACTED]" (one pass: the longest secret that starts first wins).
std::string redact_secrets(std::string_view text, std::string_view extra_secret = {});

// Whether the text holds a control character: U+0000 to U+001F or U+007F to U+009F.
bool has_control_char(std::string_view text);

// A server's text as a message shows it: secrets withheld (redact_secrets), ill-formed UTF-8
// replaced by U+FFFD, cut to kShownServerTextChars characters followed by "…" when longer, and
// every control character written as \xNN (line feeds and tabs kept with LineBreaks::Keep).
std::string shown_server_text(std::string_view text, LineBreaks line_breaks = LineBreaks::Keep);

// A server's text, kept only when it is safe to show: every occurrence of a non-empty
// `secret` and of each registered secret becomes "[REDACTED]", the result is trimmed, and it is
// dropped when empty, longer than `max_chars` characters or holding a control character.
// Invalid UTF-8 is shown with U+FFFD in place of each bad byte.
std::optional<std::string> sanitize_server_message(const std::optional<std::string>& text, std::string_view secret,
                                                   std::size_t max_chars = 512);

}  // namespace vyr
