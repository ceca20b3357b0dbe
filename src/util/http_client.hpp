// A blocking HTTP client over libcurl: one reused connection per origin, total and idle
// time-outs per request, bodies streamed both ways, proxies from explicit settings, and extra
// trusted roots added beside the system's own. libcurl is loaded by the first request, not
// at start-up. The client knows nothing of what it talks to: no default headers, and
// redirects are never followed (a redirect is answered like any other status).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/environment.hpp"
#include "util/error.hpp"

namespace vyr::http {

enum class Method { Get, Head, Post, Put, Patch, Delete };

// "GET", "POST", ...
std::string_view method_name(Method method);

struct Header {
  std::string name;
  std::string value;
};

// Certificates to trust as roots in addition to the system's, kept in DER form.
class RootCertificates {
 public:
  // Every PEM certificate block of `pem`, in file order; other PEM blocks and text between
  // blocks are skipped. Empty when there is no certificate block. Throws Error with the
  // parser's message when a block is malformed (no certificate of the text is kept then).
  static RootCertificates from_pem(std::string_view pem);

  const std::vector<std::string>& der() const { return m_der; }
  std::size_t size() const { return m_der.size(); }
  bool empty() const { return m_der.empty(); }

 private:
  std::vector<std::string> m_der;
};

// The proxy variables, read as curl reads them: `http_proxy` (lower case only) for http URLs,
// `https_proxy` or `HTTPS_PROXY` for https URLs, `all_proxy` or `ALL_PROXY` for both when the
// scheme's own is unset, and `no_proxy` or `NO_PROXY` for the hosts that go direct. The
// lower-case name wins when both are set; an empty value counts as unset.
struct ProxySettings {
  std::optional<std::string> http_proxy;
  std::optional<std::string> https_proxy;
  std::optional<std::string> all_proxy;
  std::optional<std::string> no_proxy;

  static ProxySettings from_environment(const Environment& env);
  // The proxy for a request to `url` ("" for none: the request goes direct).
  std::string proxy_for(std::string_view url) const;
};

// Basic credentials for the requests to one origin: the user information of a URL the user
// set, percent-decoded as libcurl decodes a URL's own.
struct OriginCredentials {
  // Lower case.
  std::string scheme;
  // Lower case; an IPv6 address keeps its brackets.
  std::string host;
  // The port requests go to, the scheme's default when the URL names none.
  std::uint16_t port = 0;
  std::string user;
  std::string password;

  bool operator==(const OriginCredentials&) const = default;
};

// A URL the user set, split where it is read: the URL without its user information (every
// other character as written, without_userinfo) and the credentials that user information
// holds for the URL's origin; none when it holds none, only an empty user and password
// ("http://@host"), or the text is no http(s) URL with a host (parse_url). Every value built
// from the URL then holds no credentials. The password as written (percent-escapes kept) is
// registered as a secret here, for a server may echo it so; the forms libcurl sends are
// registered when they are sent. The URL is one already checked (require_web_url): a
// text parse_url refuses is only ever withheld, never requested.
struct SplitUrl {
  std::string url;
  std::optional<OriginCredentials> credentials;
};
SplitUrl split_credentials(std::string_view url);

struct ClientOptions {
  std::string user_agent;
  std::shared_ptr<const RootCertificates> extra_roots;
  ProxySettings proxy;
  // Total time-out of every request (connection, sending and the whole answer); none for no
  // limit. A request may set its own.
  std::optional<std::chrono::milliseconds> timeout;
  // Sent with every request, before the request's own headers. Values are checked when the
  // client is built and never shown (they may carry credentials).
  std::vector<Header> default_headers{};
  // Sent as Basic credentials with each request whose scheme, host and port are those of an
  // entry (the first that matches), and with no other request; a request URL that holds user
  // information of its own is sent as libcurl sends it. Checked when the client is built, never
  // shown, and withheld from every shown server text once sent.
  std::vector<OriginCredentials> credentials{};
  // Called as each request starts; the predicate it returns is polled with the request's own
  // should_cancel, and once either returns true the request ends with interrupted_error(). So a
  // client can let every request end on, say, a Ctrl-C that comes while it waits.
  std::function<std::function<bool()>()> cancel_from_now{};
};

// A request body streamed from elsewhere (a file on disk) with its length known beforehand.
struct UploadBody {
  std::uint64_t size = 0;
  // Fills up to `capacity` bytes of `buffer` and returns how many; 0 only at the end. May throw
  // Error, which ends the request with that error.
  std::function<std::size_t(char* buffer, std::size_t capacity)> read;

  // The regular file at `path`, opened now (a symbolic link to one is followed). Throws an I/O
  // error when it cannot be opened or is not a regular file.
  static UploadBody from_file(const std::filesystem::path& path);
};

struct Request {
  Method method = Method::Get;
  std::string url{};
  std::vector<Header> headers{};
  // Sent with its length, so an empty one is sent as "Content-Length: 0"; none sends no body.
  std::optional<std::string> body{};
  // A streamed body, used instead of `body`.
  std::optional<UploadBody> upload{};
  // Overrides the client's total time-out for this request.
  std::optional<std::chrono::milliseconds> timeout{};
  // Time allowed for making the connection (within the total time-out).
  std::optional<std::chrono::milliseconds> connect_timeout{};
  // Ends the request as timed out when nothing arrives for this long (for long streams).
  std::optional<std::chrono::milliseconds> idle_timeout{};
  // For a stream that may last any length of time: the client's total time-out does not apply
  // (and `timeout` is ignored), so that only idle_timeout can end it.
  bool unbounded = false;
  // When set, a 2xx answer's body is handed over piece by piece as it arrives instead of being
  // kept in the Response; returning false stops reading (not an error). May throw Error, which
  // ends the request with that error. Other answers are kept whole, for their error details.
  std::function<bool(std::string_view chunk)> on_success_body{};
  // Polled at least every 50 ms; once it returns true the request ends with interrupted_error().
  std::function<bool()> should_cancel{};
  // A kept body longer than this ends the request with an error.
  std::size_t max_body_bytes = std::size_t{16} << 20;
};

struct Response {
  int status = 0;
  // In the order received, names in lower case.
  std::vector<Header> headers;
  std::string body;

  // The first header of this name (any case).
  std::optional<std::string> header(std::string_view name) const;
};

enum class ErrorKind {
  TimedOut,
  // The connection could not be made: name resolution, refusal, proxy, or the TLS handshake
  // (certificate verification included).
  Connect,
  Other,
};

// A failed exchange, as a cause in an Error chain. Time-outs and failed connections decide the
// chain's category as Network; any other failure decides nothing.
class HttpError : public Cause {
 public:
  HttpError(ErrorKind kind, std::string message, bool while_reading_body = false, int os_errno = 0)
      : m_kind(kind), m_message(std::move(message)), m_while_reading_body(while_reading_body), m_os_errno(os_errno) {}
  std::string message() const override { return m_message; }
  std::optional<ErrorCategory> decided_category() const override;
  ErrorKind kind() const { return m_kind; }
  // The answer's status and headers had arrived; its body could not be read.
  bool while_reading_body() const { return m_while_reading_body; }
  // The operating system's error behind a failed connection (ECONNREFUSED, ...); 0 when unknown.
  int os_errno() const { return m_os_errno; }
  // Nothing listened at the address: the connection was refused.
  bool connection_refused() const;

 private:
  ErrorKind m_kind;
  std::string m_message;
  bool m_while_reading_body;
  int m_os_errno;
};

Error http_error(ErrorKind kind, std::string message, bool while_reading_body = false, int os_errno = 0);

// Whether the chain holds an HttpError of kind TimedOut.
bool timed_out(const Error& error);

// A handle on one client: copies share its connection and take turns (requests of one client
// run one at a time; a thread that must not wait builds its own client).
class Client {
 public:
  // Checks the options without loading anything. Throws Error (an HttpError of kind Other)
  // when the user agent or a default header is not a valid header, or credentials hold a
  // control character.
  explicit Client(ClientOptions options);

  // Sends the request and blocks until the whole answer is read (or streamed). Any status is
  // an answer, not an error. Throws Error: an HttpError for a failed exchange, malformed
  // headers or an oversized body; interrupted_error() after should_cancel; or what a body
  // callback threw; also when libcurl cannot be loaded. A failure's text never holds the user
  // information of the request's URL or of its proxy.
  Response send(const Request& request) const;

  const ClientOptions& options() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> m_impl;
};

// Whether `value` may be sent as a header value: visible ASCII, blanks, tabs and bytes above
// 0x7F, nothing else.
bool valid_header_value(std::string_view value);

// The status and its standard reason phrase, "400 Bad Request"; the number alone when the
// status has no standard phrase.
std::string status_text(int status);

}  // namespace vyr::http
