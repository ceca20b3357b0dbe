/*
 * Rewrites Sealwick failures that carry an ApiError anywhere in their Error chain.
 * withhold_echoed_secret hides a detail that might repeat a submitted secret.
 * explain_connection_error turns a workspace-scoping 403 or a slug conflict into a categorized
 * message. Errors without an ApiError pass through both unchanged.
 */
#include "quillmere/sealwick_errors.hpp"

#include <fmt/format.h>

#include "quillmere/api_error.hpp"
#include "util/shell_quote.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vyr::quillmere {

namespace {

// Shorter lines of a multi-line value are not searched, so that a brief line cannot match ordinary
// text by chance.
constexpr std::size_t kShortestEchoedLine = 16;

bool echoes(std::string_view detail, std::string_view value) {
  std::string_view start = trim_ascii(detail);
  // A JSON detail counts as an echo without any search, because a value inside JSON may appear
  // escaped, and a byte search could then miss it.
  if (start.starts_with('{') || start.starts_with('[')) return true;
  if (detail.find(value) != std::string_view::npos) return true;
  // "Bearer abc123": the token alone is the credential.
  if (auto space = value.find(' '); space != std::string_view::npos) {
    // For "Bearer abc123" the scheme is "Bearer" and the token is "abc123". A first word holding
    // "=", as in "k=v rest", is not treated as a scheme.
    std::string_view scheme = value.substr(0, space);
    std::string_view token = value.substr(space + 1);
    if (scheme.find('=') == std::string_view::npos && detail.find(token) != std::string_view::npos) return true;
  }
  // One line of a key is as secret as the whole key.
  if (value.find('\n') != std::string_view::npos) {
    std::size_t begin = 0;
    // Example: "AAAA\n" followed by a 20-character line and "\n" gives three lines. "AAAA" is
    // skipped as shorter than 16, the 20-character line is searched, and the empty line after the
    // trailing newline is skipped. Then begin passes size() and the loop ends.
    while (begin <= value.size()) {
      std::size_t end = value.find('\n', begin);
      if (end == std::string_view::npos) end = value.size();
      std::string_view line = trim_ascii(value.substr(begin, end - begin));
      if (line.size() >= kShortestEchoedLine && detail.find(line) != std::string_view::npos) return true;
      begin = end + 1;
    }
  }
  return false;
}

}  // namespace

Error withhold_echoed_secret(Error error, std::string_view value) {
  if (value.empty()) return error;
  const auto* answer = error.find<ApiError>();
  if (!answer || !echoes(answer->detail(), value)) return error;
  return api_error(answer->status(), std::string(kWithheldDetail));
}

Error explain_connection_error(Error error, const std::optional<std::string>& slug) {
  const auto* answer = error.find<ApiError>();
  if (!answer) return error;
  if (answer->status() == 403 &&
      ascii_lower(answer->detail()).find("org_scoped_key_requires_workspace") != std::string::npos) {
    return categorized_error(ErrorCategory::Permission,
                             "This API key is not scoped to a workspace, so Quillmere cannot tell which one to use. "
                             "Pass --workspace-id, or set QUILLMERE_WORKSPACE_ID.");
  }
  // Without a slug, a 409 keeps Sealwick's own error, since the advice has to name the slug.
  if (answer->status() == 409 && slug) {
    return categorized_error(ErrorCategory::Remote,
                             fmt::format("A connection named '{0}' already exists in this workspace. Delete it with "
                                         "`vyr connections delete {1}` and create again, or pick a different slug.",
                                         escape_control_chars(*slug), shown_shell_word(*slug)));
  }
  return error;
}

}  // namespace vyr::quillmere
