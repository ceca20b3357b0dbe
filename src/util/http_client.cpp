/*
 * Sends HTTP and HTTPS requests through libcurl's multi interface and turns the outcome into a
 * Response or a typed HttpError. A Client keeps one multi handle and one easy handle behind a
 * mutex, so requests run one at a time and reuse connections. send resets the easy handle,
 * validates and builds headers, sets options, attaches the handle and drives a loop of perform,
 * completion check, cancel and idle checks, and a poll of at most 50 ms. The header, body and
 * upload callbacks record into a Transfer that the loop reads once the transfer ends. Helpers load
 * extra PEM roots, read proxy settings from the environment, stream an upload from a file and pick
 * stored credentials by origin.
 */
#include "util/http_client.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <exception>
#include <mutex>

#include "util/libcrypto.hpp"
#include "util/libcurl.hpp"
#include "util/percent_encoding.hpp"
#include "util/server_text.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"
#include "util/url.hpp"

namespace vyr::http {

namespace {

using SteadyClock = std::chrono::steady_clock;

// How long one wait for socket activity lasts, so cancellation and idle checks run this often.
constexpr int kPollSliceMs = 50;

// Accepts only a non-empty run of token characters: letters, digits and the listed punctuation. A
// space, a colon or any byte above 0x7E rejects the name, so "X Key" fails on its space.
bool valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool token = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
    if (!token) return false;
  }
  return true;
}

// Resolving, connecting, TLS setup and proxy failures count as Connect. Any other code, including
// a failure after the connection was made, counts as Other.
ErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::TimedOut;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_PROXY:
      return ErrorKind::Connect;
    default:
      return ErrorKind::Other;
  }
}

// What the callbacks of one request share with the loop that drives it.
struct Transfer {
  // A reference held while send runs; the callbacks read the body callback, the body limit and the
  // upload source through it.
  const Request& request;
  Response response;
  // The final (non-1xx) status line and headers have all arrived.
  bool headers_done = false;
  // Set once the body of a 2xx answer starts and the caller gave on_success_body; from then on
  // bytes go to the caller, not to response.body.
  bool streaming = false;
  // The caller's body callback returned false; send then returns the response as it stands instead
  // of an error.
  bool stopped_by_caller = false;
  bool too_large = false;
  // An exception from a caller's callback, kept because it cannot pass through libcurl; send
  // rethrows it after the loop.
  std::exception_ptr callback_error;
  // Moved by the header and body callbacks only; the idle timeout in send measures from it.
  SteadyClock::time_point last_activity = SteadyClock::now();
  // libcurl writes its detailed message here; a zero first byte means it left none.
  char error_buffer[CURL_ERROR_SIZE] = {};

  explicit Transfer(const Request& r) : request(r) {}
};

// Called once for each header line, including status lines and the blank line that ends each
// block. Returning `length` tells libcurl the line was taken.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  t.last_activity = SteadyClock::now();
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim answer (100 Continue) is replaced by the next one.
    t.response.headers.clear();
    t.response.status = 0;
    t.headers_done = false;
    // Reads up to three digits after the first space: "HTTP/1.1 204 No Content" gives 204, "HTTP/2
    // 200" gives 200. A line without a space leaves status 0.
    auto space = line.find(' ');
    if (space != std::string_view::npos) {
      int status = 0;
      for (std::size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') break;
        status = status * 10 + (line[i] - '0');
      }
      t.response.status = status;
    }
  } else if (line.empty()) {
    // Only the block of a final answer marks the headers done, so the blank line after "100
    // Continue" does not.
    if (t.response.status >= 200) t.headers_done = true;
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    // Names are stored trimmed and lowercased so Response::header can match them with one
    // comparison. A line without a colon is dropped.
    t.response.headers.push_back(
        {ascii_lower(trim_ascii(line.substr(0, colon))), std::string(trim_ascii(line.substr(colon + 1)))});
  }
  return length;
}

// Returning less than `length` makes libcurl end the transfer with a write error. send then tells
// the causes apart by the flags set here.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  t.last_activity = SteadyClock::now();
  // Streaming is decided on the first body bytes, when the final status is known. A non-2xx body,
  // such as a 404 page, is always gathered into response.body under max_body_bytes.
  if (!t.streaming && t.request.on_success_body && t.response.status >= 200 && t.response.status < 300) {
    t.streaming = true;
  }
  if (t.streaming) {
    try {
      if (!t.request.on_success_body(std::string_view(data, length))) {
        t.stopped_by_caller = true;
        return 0;
      }
    } catch (...) {
      t.callback_error = std::current_exception();
      return 0;
    }
    return length;
  }
  // Checked before appending, so the body never exceeds the limit. With a limit of 1000 and 900
  // bytes held, a 200-byte chunk is refused whole.
  if (t.response.body.size() + length > t.request.max_body_bytes) {
    t.too_large = true;
    return 0;
  }
  t.response.body.append(data, length);
  return length;
}

// The count that upload->read returns goes to libcurl, and 0 ends the upload. An exception is
// kept, and CURL_READFUNC_ABORT stops the transfer.
std::size_t on_upload(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  try {
    return t.request.upload->read(buffer, size * count);
  } catch (...) {
    t.callback_error = std::current_exception();
    return CURL_READFUNC_ABORT;
  }
}

// Adds the extra roots to the trust store of each new TLS context, beside the system's roots
// that libcurl has loaded into it already.
CURLcode add_extra_roots(CURL*, void* ssl_ctx, void* user) {
  // An error code fails the TLS setup. Any exception becomes CURLE_SSL_CERTPROBLEM because it
  // cannot pass through libcurl.
  try {
    const auto& roots = *static_cast<const RootCertificates*>(user);
    const LibCrypto& crypto = libcrypto();
    X509_STORE* store = libcurl().ssl_ctx_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    for (const std::string& der : roots.der()) {
      const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
      // A stored root that no longer parses fails the connection instead of trusting fewer roots
      // than configured.
      X509* cert = crypto.d2i_x509(nullptr, &bytes, static_cast<long>(der.size()));
      if (!cert) return CURLE_SSL_CERTPROBLEM;
      // A root that is already in the store is not an error.
      crypto.x509_store_add_cert(store, cert);
      crypto.x509_free(cert);
    }
    // Clears what the additions left in OpenSSL's error queue so that a later call reading the
    // queue does not see it.
    crypto.err_clear_error();
    return CURLE_OK;
  } catch (...) {
    return CURLE_SSL_CERTPROBLEM;
  }
}

// Frees a header list when the request ends, however it ends.
struct HeaderList {
  const LibCurl& curl;
  curl_slist* list = nullptr;
  ~HeaderList() { curl.slist_free_all(list); }
  void add(const std::string& line) {
    // On failure slist_append returns null and keeps the old list, so `list` changes only on
    // success and the destructor still frees everything.
    curl_slist* next = curl.slist_append(list, line.c_str());
    if (!next) throw http_error(ErrorKind::Other, "out of memory building the request headers");
    list = next;
  }
};

// Takes the handle out of the multi handle when the request ends, however it ends.
struct Attached {
  const LibCurl& curl;
  CURLM* multi;
  CURL* easy;
  // Runs only after a successful add, because an Attached is built only then. It detaches the
  // handle so that the next send can add it again.
  ~Attached() { curl.multi_remove_handle(multi, easy); }
};

// The credentials for a request to `url`: those of its origin, unless the URL holds user
// information of its own (libcurl sends that).
const OriginCredentials* credentials_for(const std::vector<OriginCredentials>& credentials, std::string_view url) {
  // A URL with its own user information gets no stored credentials, so libcurl uses the ones in
  // the URL.
  if (credentials.empty() || userinfo_of(url)) return nullptr;
  auto parsed = parse_url(url);
  if (!parsed || !parsed->is_web() || parsed->host.empty()) return nullptr;
  const std::uint16_t port = parsed->port.value_or(parsed->scheme == "https" ? 443 : 80);
  for (const auto& entry : credentials) {
    if (entry.scheme == parsed->scheme && entry.host == parsed->host && entry.port == port) return &entry;
  }
  return nullptr;
}

bool has_header(const std::vector<Header>& headers, std::string_view name) {
  for (const auto& h : headers) {
    // Header names compare without regard to case, so "content-type" finds "Content-Type".
    if (ascii_lower(h.name) == ascii_lower(name)) return true;
  }
  return false;
}

}  // namespace

SplitUrl split_credentials(std::string_view url) {
  SplitUrl split{without_userinfo(url), std::nullopt};
  auto userinfo = userinfo_of(url);
  auto parsed = parse_url(url);
  if (!userinfo || !parsed || !parsed->is_web() || parsed->host.empty()) return split;
  // "http://@host" names no one: libcurl would send an empty user and password.
  if (userinfo->user.empty() && userinfo->password.empty()) return split;
  split.credentials = OriginCredentials{parsed->scheme, parsed->host,
                                       parsed->port.value_or(parsed->scheme == "https" ? 443 : 80),
                                       percent_decode(userinfo->user), percent_decode(userinfo->password)};
  // A server may echo the password as the user wrote it, percent-escapes and all.
  register_secret(userinfo->password);
  return split;
}

std::string_view method_name(Method method) {
  switch (method) {
    case Method::Get: return "GET";
    case Method::Head: return "HEAD";
    case Method::Post: return "POST";
    case Method::Put: return "PUT";
    case Method::Patch: return "PATCH";
    case Method::Delete: return "DELETE";
  }
  // Reached only by a value outside the enumeration.
  return "GET";
}

std::optional<ErrorCategory> HttpError::decided_category() const {
  // Timeouts and connection failures are network problems; any other kind is left undecided.
  if (m_kind == ErrorKind::TimedOut || m_kind == ErrorKind::Connect) return ErrorCategory::Network;
  return std::nullopt;
}

// The errno is the one send reads from CURLINFO_OS_ERRNO when the transfer fails.
bool HttpError::connection_refused() const { return m_kind == ErrorKind::Connect && m_os_errno == ECONNREFUSED; }

Error http_error(ErrorKind kind, std::string message, bool while_reading_body, int os_errno) {
  return Error(std::make_shared<HttpError>(kind, std::move(message), while_reading_body, os_errno));
}

bool timed_out(const Error& error) {
  const auto* failure = error.find<HttpError>();
  return failure && failure->kind() == ErrorKind::TimedOut;
}

// Reads certificates in sequence until no further PEM start line remains and keeps each one as
// DER. Empty input, or text with no certificate, gives no roots.
RootCertificates RootCertificates::from_pem(std::string_view pem) {
  // The memory BIO takes its length as an int.
  if (pem.size() > static_cast<std::size_t>(INT_MAX)) throw error_msg("the file is too large");
  const LibCrypto& crypto = libcrypto();
  // Cleared first so that err_peek_last_error reports this parse and not an older failure.
  crypto.err_clear_error();
  BIO* bio = crypto.bio_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) throw error_msg("out of memory reading certificates");
  RootCertificates roots;
  for (;;) {
    X509* cert = crypto.pem_read_bio_x509(bio, nullptr, nullptr, nullptr);
    if (!cert) {
      unsigned long code = crypto.err_peek_last_error();
      crypto.err_clear_error();
      // A missing start line after the last certificate is the normal end. Any other error, such
      // as damaged base64, frees the BIO and throws OpenSSL's reason.
      if (ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE) break;
      crypto.bio_free(bio);
      char reason[256] = {};
      crypto.err_error_string_n(code, reason, sizeof reason);
      throw error_msg(reason);
    }
    // The first call only measures; the second call writes into the sized string. A length of zero
    // or less stores an empty entry.
    int length = crypto.i2d_x509(cert, nullptr);
    std::string der(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
    auto* out = reinterpret_cast<unsigned char*>(der.data());
    if (length > 0) crypto.i2d_x509(cert, &out);
    crypto.x509_free(cert);
    roots.m_der.push_back(std::move(der));
  }
  crypto.bio_free(bio);
  return roots;
}

// Lowercase names are tried before uppercase ones, and http_proxy has no uppercase form. An empty
// value counts as unset, so an empty no_proxy falls through to NO_PROXY.
ProxySettings ProxySettings::from_environment(const Environment& env) {
  auto first = [&](std::initializer_list<std::string_view> names) -> std::optional<std::string> {
    for (auto name : names) {
      if (auto value = env.get(name); value && !value->empty()) return value;
    }
    return std::nullopt;
  };
  return {first({"http_proxy"}), first({"https_proxy", "HTTPS_PROXY"}), first({"all_proxy", "ALL_PROXY"}),
          first({"no_proxy", "NO_PROXY"})};
}

std::string ProxySettings::proxy_for(std::string_view url) const {
  std::string scheme = ascii_lower(url.substr(0, url.find("://")));
  const std::optional<std::string>* own = scheme == "http" ? &http_proxy : scheme == "https" ? &https_proxy : nullptr;
  if (own && *own) return **own;
  return all_proxy.value_or("");
}

UploadBody UploadBody::from_file(const std::filesystem::path& path) {
  // Shared so that the read function and its copies keep the file open for as long as any of them
  // lives.
  auto fd = std::make_shared<UniqueFd>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!*fd) throw io_error(errno).context("failed to open " + path.string());
  struct stat info{};
  if (::fstat(fd->get(), &info) != 0) throw io_error(errno).context("failed to open " + path.string());
  // Only a regular file has a size from fstat that can be announced as the upload's length.
  if (!S_ISREG(info.st_mode)) throw io_error(IoKind::Other, path.string() + " is not a regular file");
  UploadBody body;
  body.size = static_cast<std::uint64_t>(info.st_size);
  body.read = [fd, path](char* buffer, std::size_t capacity) -> std::size_t {
    for (;;) {
      ssize_t n = ::read(fd->get(), buffer, capacity);
      // A return of 0 marks the end of the file; interrupted reads are retried.
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) throw io_error(errno).context("failed to read " + path.string());
    }
  };
  return body;
}

std::optional<std::string> Response::header(std::string_view name) const {
  // Lowercased because on_header stores names lowercased. The first of repeated headers is
  // returned.
  std::string lower = ascii_lower(name);
  for (const auto& h : headers) {
    if (h.name == lower) return h.value;
  }
  return std::nullopt;
}

struct Client::Impl {
  ClientOptions options;
  // Serializes send, since every request shares the one easy handle and its Transfer pointers.
  std::mutex mutex;
  const LibCurl* curl = nullptr;
  CURLM* multi = nullptr;
  CURL* easy = nullptr;

  ~Impl() {
    // A null curl means ensure_handles never ran, so no handle exists to free.
    if (!curl) return;
    if (easy) curl->easy_cleanup(easy);
    if (multi) curl->multi_cleanup(multi);
  }

  // The handles live as long as the client, so its connections are reused between requests.
  void ensure_handles() {
    // Handles are created on the first send. When one fails to start, any handle already made
    // stays for the next call or the destructor.
    if (!curl) curl = &libcurl();
    if (!multi) multi = curl->multi_init();
    if (!easy) easy = curl->easy_init();
    if (!multi || !easy) throw http_error(ErrorKind::Other, "failed to start an HTTP transfer");
  }
};

namespace {

// Tab counts as a control byte here, unlike in valid_header_value.
bool has_control_byte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// The value is never shown: headers carry keys and tokens.
void check_headers(const std::vector<Header>& headers) {
  for (const auto& h : headers) {
    if (!valid_header_name(h.name) || !valid_header_value(h.value)) {
      throw http_error(ErrorKind::Other, "invalid value for the HTTP header " + vyr::quoted(h.name));
    }
  }
}

}  // namespace

// Tab is allowed, but CR, LF and other control bytes are refused, so a value cannot begin a header
// line of its own. Bytes of 0x80 and above pass.
bool valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// Every check runs before anything is stored, so a client that would throw keeps no options.
Client::Client(ClientOptions options) : m_impl(std::make_shared<Impl>()) {
  if (!valid_header_value(options.user_agent)) {
    throw http_error(ErrorKind::Other, "the user agent is not a valid header value");
  }
  check_headers(options.default_headers);
  for (const auto& entry : options.credentials) {
    // libcurl refuses them in a URL; as options they would be cut at a NUL byte.
    if (has_control_byte(entry.user) || has_control_byte(entry.password)) {
      throw http_error(ErrorKind::Other, "the user information of a URL holds a control character");
    }
  }
  m_impl->options = std::move(options);
}

const ClientOptions& Client::options() const { return m_impl->options; }

Response Client::send(const Request& request) const {
  // Validated before taking the lock, so a bad header fails without touching the handles.
  check_headers(request.headers);
  const ClientOptions& options = m_impl->options;
  std::lock_guard lock(m_impl->mutex);
  m_impl->ensure_handles();
  const LibCurl& curl = *m_impl->curl;
  CURL* easy = m_impl->easy;
  // Resets the options of the last request; the connection cache of the handle stays.
  curl.easy_reset(easy);

  // libcurl receives pointers into `t`, `headers` and the option strings. These stay valid because
  // each outlives the handle's attachment.
  Transfer t(request);
  // Called once per send, so the cancel predicate it returns counts from the start of this
  // request.
  const std::function<bool()> client_cancel = options.cancel_from_now ? options.cancel_from_now() : nullptr;
  HeaderList headers{curl};
  for (const auto& h : options.default_headers) headers.add(h.name + ": " + h.value);
  for (const auto& h : request.headers) headers.add(h.name + ": " + h.value);
  // No "Expect: 100-continue" round trip before a body.
  headers.add("Expect:");

  // Any option libcurl refuses aborts the request before anything is sent.
  auto set = [&](CURLoption option, auto value) {
    CURLcode code = curl.easy_setopt(easy, option, value);
    if (code != CURLE_OK) throw http_error(ErrorKind::Other, curl.easy_strerror(code));
  };
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_ERRORBUFFER, t.error_buffer);
  set(CURLOPT_USERAGENT, options.user_agent.c_str());
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
  // The proxy settings are explicit, so libcurl never reads the process environment for them.
  const std::string proxy = options.proxy.proxy_for(request.url);
  set(CURLOPT_PROXY, proxy.c_str());
  // libcurl sends the user information of both as Basic credentials, which a server or proxy
  // may echo in its answer; every shown server text withholds them.
  register_url_credentials(request.url);
  register_url_credentials(proxy);
  if (const OriginCredentials* credentials = credentials_for(options.credentials, request.url)) {
    set(CURLOPT_USERNAME, credentials->user.c_str());
    set(CURLOPT_PASSWORD, credentials->password.c_str());
    register_basic_credentials(credentials->user, credentials->password);
  }
  const std::string no_proxy = options.proxy.no_proxy.value_or("");
  set(CURLOPT_NOPROXY, no_proxy.c_str());
  // A request's timeout overrides the client's, and `unbounded` drops the total limit. The minimum
  // of 1 ms exists because 0 would mean no limit to libcurl.
  auto timeout = request.timeout ? request.timeout : options.timeout;
  if (timeout && !request.unbounded) {
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(timeout->count(), 1)));
  }
  if (request.connect_timeout) {
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(request.connect_timeout->count(), 1)));
  }
  // The extra roots need the OpenSSL store accessor, which exists only when libcurl uses OpenSSL.
  if (options.extra_roots && !options.extra_roots->empty()) {
    if (!curl.ssl_ctx_get_cert_store) {
      throw http_error(ErrorKind::Other, "extra root certificates need libcurl built with OpenSSL");
    }
    set(CURLOPT_SSL_CTX_FUNCTION, &add_extra_roots);
    set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(const_cast<RootCertificates*>(options.extra_roots.get())));
  }

  // method_name returns literals, so data() is a terminated C string.
  const char* method = method_name(request.method).data();
  if (request.upload) {
    set(CURLOPT_UPLOAD, 1L);
    set(CURLOPT_READFUNCTION, &on_upload);
    set(CURLOPT_READDATA, static_cast<void*>(&t));
    set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.upload->size));
    // Upload mode makes libcurl send PUT, so every other method is named explicitly.
    if (request.method != Method::Put) set(CURLOPT_CUSTOMREQUEST, method);
  } else if (request.body) {
    // POSTFIELDS would add a form content type of its own; only the caller's is sent.
    if (!has_header(request.headers, "Content-Type")) headers.add("Content-Type:");
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    set(CURLOPT_POSTFIELDS, request.body->data());
    // POSTFIELDS makes the request a POST, so every other method is named explicitly.
    if (request.method != Method::Post) set(CURLOPT_CUSTOMREQUEST, method);
  } else if (request.method == Method::Head) {
    set(CURLOPT_NOBODY, 1L);
  } else if (request.method != Method::Get) {
    set(CURLOPT_CUSTOMREQUEST, method);
  }
  set(CURLOPT_HTTPHEADER, headers.list);

  CURLMcode added = curl.multi_add_handle(m_impl->multi, easy);
  if (added != CURLM_OK) throw http_error(ErrorKind::Other, curl.multi_strerror(added));
  // Declared after `t` and `headers`, so the handle is detached before the Transfer and the header
  // list it points to are destroyed.
  Attached attached{curl, m_impl->multi, easy};

  CURLcode result = CURLE_OK;
  // Each pass lets libcurl work, collects completion, then checks cancellation and idleness. It
  // then waits at most kPollSliceMs for socket activity.
  for (;;) {
    int running = 0;
    CURLMcode step = curl.multi_perform(m_impl->multi, &running);
    if (step != CURLM_OK) throw http_error(ErrorKind::Other, curl.multi_strerror(step), t.headers_done);
    int queued = 0;
    bool finished = false;
    // Drains every queued message but reacts only to this handle's completion.
    while (CURLMsg* message = curl.multi_info_read(m_impl->multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        result = message->data.result;
        finished = true;
      }
    }
    if (finished) break;
    // Throwing here leaves the transfer unfinished; Attached detaches the handle on the way out.
    if ((request.should_cancel && request.should_cancel()) || (client_cancel && client_cancel())) {
      throw interrupted_error();
    }
    // With an idle timeout of 30000 ms, a stretch of more than 30 seconds with no header or body
    // bytes ends the request.
    if (request.idle_timeout && SteadyClock::now() - t.last_activity > *request.idle_timeout) {
      throw http_error(ErrorKind::TimedOut,
                       "nothing received for " + std::to_string(request.idle_timeout->count()) + " ms",
                       t.headers_done);
    }
    CURLMcode polled = curl.multi_poll(m_impl->multi, nullptr, 0, kPollSliceMs, nullptr);
    if (polled != CURLM_OK) throw http_error(ErrorKind::Other, curl.multi_strerror(polled), t.headers_done);
  }

  // The order decides the outcome: a callback exception first, then a caller's stop (the partial
  // response, despite libcurl's write error), then the size limit, then libcurl's own error.
  if (t.callback_error) std::rethrow_exception(t.callback_error);
  if (t.stopped_by_caller) return std::move(t.response);
  if (t.too_large) {
    throw http_error(ErrorKind::Other,
                     "the response body is larger than " + std::to_string(request.max_body_bytes) + " bytes", true);
  }
  if (result != CURLE_OK) {
    std::string message = t.error_buffer[0] ? std::string(t.error_buffer) : curl.easy_strerror(result);
    // libcurl quotes a proxy it cannot use whole, password and all.
    message = without_userinfo_of(without_userinfo_of(message, request.url), proxy);
    long os_errno = 0;
    // The OS errno is 0 when libcurl cannot report one.
    if (curl.easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno) != CURLE_OK) os_errno = 0;
    // `headers_done` tells the caller whether the failure came while the body was being read.
    throw http_error(kind_of(result), std::move(message), t.headers_done, static_cast<int>(os_errno));
  }
  return std::move(t.response);
}

// Gives the code followed by its reason phrase, for example "404 Not Found". A code missing from
// the table, such as 299, gives only "299".
std::string status_text(int status) {
  const char* reason = nullptr;
  switch (status) {
    case 100: reason = "Continue"; break;
    case 101: reason = "Switching Protocols"; break;
    case 200: reason = "OK"; break;
    case 201: reason = "Created"; break;
    case 202: reason = "Accepted"; break;
    case 203: reason = "Non Authoritative Information"; break;
    case 204: reason = "No Content"; break;
    case 205: reason = "Reset Content"; break;
    case 206: reason = "Partial Content"; break;
    case 300: reason = "Multiple Choices"; break;
    case 301: reason = "Moved Permanently"; break;
    case 302: reason = "Found"; break;
    case 303: reason = "See Other"; break;
    case 304: reason = "Not Modified"; break;
    case 307: reason = "Temporary Redirect"; break;
    case 308: reason = "Permanent Redirect"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 402: reason = "Payment Required"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 406: reason = "Not Acceptable"; break;
    case 407: reason = "Proxy Authentication Required"; break;
    case 408: reason = "Request Timeout"; break;
    case 409: reason = "Conflict"; break;
    case 410: reason = "Gone"; break;
    case 411: reason = "Length Required"; break;
    case 412: reason = "Precondition Failed"; break;
    case 413: reason = "Payload Too Large"; break;
    case 414: reason = "URI Too Long"; break;
    case 415: reason = "Unsupported Media Type"; break;
    case 416: reason = "Range Not Satisfiable"; break;
    case 417: reason = "Expectation Failed"; break;
    case 418: reason = "I'm a teapot"; break;
    case 421: reason = "Misdirected Request"; break;
    case 422: reason = "Unprocessable Entity"; break;
    case 423: reason = "Locked"; break;
    case 424: reason = "Failed Dependency"; break;
    case 426: reason = "Upgrade Required"; break;
    case 428: reason = "Precondition Required"; break;
    case 429: reason = "Too Many Requests"; break;
    case 431: reason = "Request Header Fields Too Large"; break;
    case 451: reason = "Unavailable For Legal Reasons"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    case 505: reason = "HTTP Version Not Supported"; break;
    case 507: reason = "Insufficient Storage"; break;
    case 508: reason = "Loop Detected"; break;
    case 511: reason = "Network Authentication Required"; break;
    default: break;
  }
  std::string text = std::to_string(status);
  if (reason) text += std::string(" ") + reason;
  return text;
}

}  // namespace vyr::http
