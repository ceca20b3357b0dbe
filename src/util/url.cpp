#include "util/url.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "util/error.hpp"
#include "util/percent_encoding.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vyr {

namespace {

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return std::nullopt;
}

bool valid_host_byte(unsigned char c) {
  // Bytes a host may not hold, as browsers read them.
  return c > 0x20 && c != 0x7F && std::string_view(" #%/:<>?@[\\]^|").find(static_cast<char>(c)) == std::string_view::npos;
}

// Reads "[user[:password]@]host[:port]" into url. False when it is malformed.
bool read_authority(std::string_view authority, Url& url) {
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    // A raw "@" inside the user information leaves where the host starts to the reader's
    // guess; libcurl refuses it.
    if (authority.find('@') != at) return false;
    std::string_view userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    auto colon = userinfo.find(':');
    url.username = std::string(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) url.password = std::string(userinfo.substr(colon + 1));
  }
  std::string_view port_text;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    for (char c : authority.substr(1, close - 1)) {
      if (hex_digit_value(c) < 0 && c != ':' && c != '.') return false;
    }
    url.host = ascii_lower(authority.substr(0, close + 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return false;
      port_text = after.substr(1);
    }
  } else {
    auto colon = authority.find(':');
    std::string_view host = authority.substr(0, colon);
    for (unsigned char c : host) {
      if (!valid_host_byte(c)) return false;
    }
    url.host = ascii_lower(host);
    if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
  }
  if (!port_text.empty()) {
    unsigned long port = 0;
    for (char c : port_text) {
      if (c < '0' || c > '9') return false;
      port = port * 10 + static_cast<unsigned long>(c - '0');
      if (port > 65535) return false;
    }
    if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
  }
  return true;
}

// The length of the scheme at the start of the text ("http" of "http://..."); 0 when it does not
// start with one.
std::size_t scheme_length(std::string_view text) {
  if (text.empty() || (static_cast<unsigned char>(text[0]) | 0x20) < 'a' ||
      (static_cast<unsigned char>(text[0]) | 0x20) > 'z') {
    return 0;
  }
  std::size_t i = 1;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    if (!is_ascii_alphanumeric(c) && c != '+' && c != '-' && c != '.') break;
    ++i;
  }
  return i;
}

// Whether the text reads as "host[:port]": a host of ASCII letters, digits, "-" and "." or a
// bracketed IPv6 literal, and a port of one or more digits. Stricter than parse_url, so that a
// scheme with an invisible character in front or a mistyped separator reads as no host.
bool is_host_and_port(std::string_view authority) {
  std::size_t host_end = 0;
  if (authority.starts_with('[')) {
    host_end = authority.find(']');
    if (host_end == std::string_view::npos || host_end == 1) return false;
    for (char c : authority.substr(1, host_end - 1)) {
      if (hex_digit_value(c) < 0 && c != ':' && c != '.') return false;
    }
    ++host_end;
  } else {
    while (host_end < authority.size() &&
           (is_ascii_alphanumeric(static_cast<unsigned char>(authority[host_end])) || authority[host_end] == '-' ||
            authority[host_end] == '.')) {
      ++host_end;
    }
    if (host_end == 0) return false;
  }
  if (host_end == authority.size()) return true;
  const std::string_view port = authority.substr(host_end + 1);
  return authority[host_end] == ':' && !port.empty() &&
         std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Where the user information of a URL is, its "@" included: {offset, length}, length 0 when it
// has none. See without_userinfo for how the authority is found.
std::pair<std::size_t, std::size_t> userinfo_span(std::string_view text) {
  const std::string_view trimmed = trim_ascii(text);
  std::size_t start = trimmed.empty() ? text.size() : static_cast<std::size_t>(trimmed.data() - text.data());
  // A text that reads as a URL with an authority is read as it is requested: only an "@" of
  // that authority ends user information, whatever its host looks like ("quillmere_gw", a
  // non-ASCII name, an empty port), and an "@" further on stays part of the path.
  if (auto url = parse_url(trimmed); url && url->has_authority) {
    start += scheme_length(trimmed) + 3;  // "scheme://"
    const std::size_t end = std::min(text.find_first_of("/?#", start), text.size());
    const std::size_t at = text.substr(start, end - start).find('@');
    return {start, at == std::string_view::npos ? 0 : at + 1};
  }
  const std::size_t scheme = scheme_length(trimmed);
  auto is_slash = [&](std::size_t i) { return i < text.size() && (text[i] == '/' || text[i] == '\\'); };
  const bool has_scheme =
      scheme > 0 && start + scheme < text.size() && text[start + scheme] == ':' && is_slash(start + scheme + 1);
  if (has_scheme) start += scheme + 1;
  while (is_slash(start)) ++start;
  const std::size_t end = std::min(text.find_first_of("/?#", start), text.size());
  const std::string_view authority = text.substr(start, end - start);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) return {start, at + 1};
  // An "@" further on belongs to the path, query or fragment when the authority reads as a host
  // and port. When it does not, the user information may hold a "/", "?" or "#" of its own
  // ("user:pa/ss@host"), so everything up to the last "@" is taken for it. Without a scheme,
  // "word//" is a scheme that lost its ":" ("https//user:pw@host"), not a host and a path.
  const std::size_t last = text.rfind('@');
  if (last == std::string_view::npos) return {start, 0};
  const bool lost_colon = !has_scheme && text.substr(end).starts_with("//");
  if (is_host_and_port(authority) && !lost_colon) return {start, 0};
  return {start, last + 1 - start};
}

}  // namespace

std::optional<Url> parse_url(std::string_view text) {
  text = trim_ascii(text);
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7F) return std::nullopt;
  }
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  if (scheme_length(text) != colon) return std::nullopt;
  Url url;
  url.scheme = ascii_lower(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);

  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    if (!read_authority(rest.substr(0, slash), url)) return std::nullopt;
    url.has_authority = true;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  url.path = std::string(rest);
  if (url.is_web()) {
    if (!url.has_authority || url.host.empty()) return std::nullopt;
    if (url.path.empty()) url.path = "/";
  }
  return url;
}

std::string Url::origin() const {
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

std::string Url::to_string() const {
  std::string out = scheme + ":";
  if (has_authority) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host;
    if (port) out += ":" + std::to_string(*port);
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

bool is_web_url(std::string_view text) {
  auto url = parse_url(text);
  return url && url->is_web() && !url->host.empty();
}

void require_web_url(std::string_view name, std::string_view value) {
  if (!is_web_url(value)) throw user_input_error(fmt::format("{} must be an http(s) URL", name));
}

void require_base_url(std::string_view name, std::string_view value) {
  require_web_url(name, value);
  auto url = parse_url(value);
  if (url->query) throw user_input_error(fmt::format("{} must be an http(s) URL without a query", name));
  if (url->fragment) throw user_input_error(fmt::format("{} must be an http(s) URL without a fragment", name));
}

std::string without_userinfo(std::string_view url) {
  auto [at, size] = userinfo_span(url);
  std::string out(url);
  out.erase(at, size);
  return out;
}

std::optional<UserInfo> userinfo_of(std::string_view url) {
  auto [at, size] = userinfo_span(url);
  if (size == 0) return std::nullopt;
  const std::string_view userinfo = url.substr(at, size - 1);
  const auto colon = userinfo.find(':');
  if (colon == std::string_view::npos) return UserInfo{std::string(userinfo), {}};
  return UserInfo{std::string(userinfo.substr(0, colon)), std::string(userinfo.substr(colon + 1))};
}

std::string shown_url(std::string_view url) { return escape_control_chars(without_userinfo(url)); }

std::string without_userinfo_of(std::string_view text, std::string_view url) {
  auto [at, size] = userinfo_span(url);
  if (size == 0) return std::string(text);
  const std::string_view userinfo = url.substr(at, size);
  std::string out;
  std::size_t from = 0;
  for (auto found = text.find(userinfo); found != std::string_view::npos; found = text.find(userinfo, from)) {
    out.append(text.substr(from, found - from));
    from = found + userinfo.size();
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace vyr
