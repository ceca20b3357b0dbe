// A small URL reader and writer for the absolute URLs vyr builds and checks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vyr {

struct Url {
  // Lower case.
  std::string scheme;
  std::string username;
  std::string password;
  // Lower case; an IPv6 address keeps its brackets. Empty for a URL without an authority.
  std::string host;
  // None for the scheme's default port (80 for http, 443 for https) or when none is given.
  std::optional<std::uint16_t> port;
  // "/" at least for http and https.
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
  // Whether the URL had an authority ("scheme://...").
  bool has_authority = false;

  bool is_web() const { return scheme == "http" || scheme == "https"; }
  // "scheme://host[:port]".
  std::string origin() const;
  std::string to_string() const;
};

// Reads an absolute URL after trimming surrounding ASCII white space. None when it has no
// scheme, holds blanks or control characters, has a port that is no number up to 65535, has an
// "@" inside its user information, or is an http or https URL without "//" and a host.
// Percent-escapes and dot segments are kept as written.
std::optional<Url> parse_url(std::string_view text);

// Whether the text reads as an http or https URL with a host (parse_url).
bool is_web_url(std::string_view text);

// The check of every URL a user sets (an environment variable or a command-line option) before
// anything is sent to it. Throws Error (category UserInput) "{name} must be an http(s) URL",
// naming the setting, when the value is no http or https URL with a host, such as a bare
// "host:port". The value itself is not echoed: it may carry credentials.
void require_web_url(std::string_view name, std::string_view value);

// The check of a base URL, one that request paths are appended to (a query or a fragment would
// swallow them): require_web_url, then the UserInput Error "{name} must be an http(s) URL
// without a query" or "... without a fragment". The value is not echoed.
void require_base_url(std::string_view name, std::string_view value);

// The URL text without its user information ("user:password@"), every other character as
// written. A text that parse_url reads as a URL with an authority is read as parse_url reads it,
// as it is requested: the user information is what stands before the "@" of that authority, and
// an "@" further on belongs to the path, query or fragment whatever the host looks like.
// Text that parse_url refuses is handled too (a refused setting may be shown, a mistyped or
// invisible scheme must not show its password), and only to withhold: the authority starts
// after "scheme:" and its slashes, or at the start of a text without them (a bare
// "user:password@host" as curl reads it), and ends at the first "/", "?" or "#"; everything up
// to its last "@" is the user information. When the authority holds no "@" and does not read as
// "host[:port]" (a host of ASCII letters, digits, "-" and "." or a bracketed IPv6 literal, a port
// of one or more digits), a later "@" may end user information that holds one of those
// characters ("user:pa/ss@host"), so everything up to the last "@" of the text is left out; the
// same for a text without "scheme:" whose authority is followed by "//", a scheme that lost its
// ":" ("https//user:pw@host").
// For values that leave vyr (a sign-in's resource, cache keys); messages use shown_url.
std::string without_userinfo(std::string_view url);

// A URL as every message, note and progress line shows it: without_userinfo, with every control
// character, line feeds included, written as \xNN (escape_control_chars), so that a URL cannot
// drive the terminal or start a line of its own. Requests keep the URL itself.
std::string shown_url(std::string_view url);

// The user information that without_userinfo leaves out, as written (percent-escapes kept),
// split at its first ":"; none when there is none.
struct UserInfo {
  std::string user;
  std::string password;
};
std::optional<UserInfo> userinfo_of(std::string_view url);

// `text` (a library's message that may quote `url`) with every copy of the user information
// of `url` that shown_url leaves out removed together with its "@". `text` unchanged when
// `url` has none.
std::string without_userinfo_of(std::string_view text, std::string_view url);

}  // namespace vyr
