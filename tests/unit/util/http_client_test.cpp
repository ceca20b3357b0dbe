#include "util/http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <tuple>

#include "support/error_text.hpp"
#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certificates.hpp"
#include "util/file_io.hpp"
#include "util/server_text.hpp"
#include "util/url.hpp"

namespace vyr::http {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::FakeServer;

Client client(std::optional<std::chrono::milliseconds> timeout = 5s) {
  return Client({"vyr-test/1", nullptr, {}, timeout});
}

// The HttpError of a failed send, or a test failure.
struct Failure {
  std::optional<ErrorKind> kind;
  bool while_reading_body = false;
  ErrorCategory category = ErrorCategory::Unclassified;
  bool cancelled = false;
  std::string text;
};

Failure send_failure(const Client& c, const Request& request) {
  try {
    c.send(request);
  } catch (const Error& e) {
    Failure f;
    if (auto* h = e.find<HttpError>()) {
      f.kind = h->kind();
      f.while_reading_body = h->while_reading_body();
    }
    f.category = classify_error_chain(e);
    f.cancelled = is_cancelled(e);
    f.text = e.chain_text();
    return f;
  }
  ADD_FAILURE() << "the request succeeded";
  return {};
}

TEST(HttpClient, SendsBodiesAsTheMethodAndBodyAsk) {
  FakeServer server;
  server.on("GET", "/thing").reply(Answer::json(200, R"({"ok":true})").with_header("X-Answer", "yes"));
  server.on("DELETE", "/thing").reply(Answer::empty(204));
  server.on("PATCH", "/thing").reply(Answer::json(200, "{}"));
  Client c = client();

  Response got = c.send({.method = Method::Get, .url = server.base_url() + "/thing?a=1",
                         .headers = {{"X-Api-Key", "k1"}, {"Accept", "application/json"}}});
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, R"({"ok":true})");
  EXPECT_EQ(got.header("x-answer"), "yes");
  c.send({.method = Method::Delete, .url = server.base_url() + "/thing", .body = std::string()});
  c.send({.method = Method::Patch, .url = server.base_url() + "/thing",
          .headers = {{"Content-Type", "application/json"}}, .body = std::string(R"({"a":1})")});

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].query, "a=1");
  EXPECT_EQ(requests[0].header("X-Api-Key"), "k1");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].header("User-Agent"), "vyr-test/1");
  EXPECT_EQ(requests[0].header("Content-Length"), std::nullopt);
  EXPECT_EQ(requests[1].header("Content-Length"), "0");
  EXPECT_EQ(requests[1].header("Content-Type"), std::nullopt);
  EXPECT_EQ(requests[2].body, R"({"a":1})");
  EXPECT_EQ(requests[2].header("Content-Type"), "application/json");
  for (const auto& r : requests) EXPECT_EQ(r.header("Expect"), std::nullopt);
  // One connection for all three requests.
  EXPECT_EQ(requests[1].remote_port, requests[0].remote_port);
  EXPECT_EQ(requests[2].remote_port, requests[0].remote_port);
}

TEST(HttpClient, CopiesShareTheConnection) {
  FakeServer server;
  server.on("GET", "/a").reply_always(Answer::json(200, "{}"));
  Client first = client();
  Client copy = first;
  first.send({.url = server.base_url() + "/a"});
  copy.send({.url = server.base_url() + "/a"});
  Client other = client();
  other.send({.url = server.base_url() + "/a"});
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].remote_port, requests[1].remote_port);
  EXPECT_NE(requests[0].remote_port, requests[2].remote_port);
}

TEST(HttpClient, FailuresKeepTheirKindForClassification) {
  FakeServer server;
  FakeServer tls({.tls = true});
  server.on("GET", "/slow").reply(Answer::json(200, "{}").after(2s));
  server.on("GET", "/drop").reply(Answer::dropped());
  tls.on("GET", "/x").optional().reply(Answer::json(200, "{}"));
  struct Case {
    const char* name;
    std::string url;
    std::optional<ErrorKind> kind;
    ErrorCategory category;
    bool while_reading_body;
  };
  const Case cases[] = {
      {"refused connection", "http://127.0.0.1:" + std::to_string(test::closed_local_port()) + "/", ErrorKind::Connect,
       ErrorCategory::Network, false},
      {"time-out", server.base_url() + "/slow", ErrorKind::TimedOut, ErrorCategory::Network, false},
      {"TLS failure (unknown CA)", tls.base_url() + "/x", ErrorKind::Connect, ErrorCategory::Network, false},
      {"connection dropped before the body", server.base_url() + "/drop", ErrorKind::Other,
       ErrorCategory::Unclassified, true},
  };
  Client c = client(10s);
  for (const auto& k : cases) {
    // Only the slow answer is meant to outlast its time-out; a busy machine may take a while
    // over the others.
    const auto timeout = k.kind == ErrorKind::TimedOut ? 300ms : 10s;
    Failure f = send_failure(c, {.url = k.url, .timeout = timeout});
    EXPECT_EQ(f.kind, k.kind) << k.name << ": " << f.text;
    EXPECT_EQ(f.category, k.category) << k.name;
    EXPECT_EQ(f.while_reading_body, k.while_reading_body) << k.name;
    EXPECT_FALSE(f.text.empty()) << k.name;
  }
}

TEST(HttpClient, ExtraRootsAreTrustedBesideTheSystemStore) {
  FakeServer tls({.tls = true});
  tls.on("GET", "/x").reply(Answer::json(200, R"("secure")"));
  auto roots = std::make_shared<const RootCertificates>(RootCertificates::from_pem(read_file(tls.ca_cert_path())));
  ASSERT_EQ(roots->size(), 1u);
  Client c({"vyr-test/1", roots, {}, 5s});
  EXPECT_EQ(c.send({.url = tls.base_url() + "/x"}).body, R"("secure")");
}

TEST(HttpClient, PemParsing) {
  test::TempDir dir;
  auto first = test::make_test_certificates(dir / "a");
  auto second = test::make_test_certificates(dir / "b");
  const std::string one = read_file(first.ca_cert);
  const std::string two = read_file(second.ca_cert);

  EXPECT_EQ(RootCertificates::from_pem("note\n" + one + "text between\n" + two).size(), 2u);
  // Other PEM blocks, such as a private key, are not certificates.
  EXPECT_EQ(RootCertificates::from_pem(read_file(first.server_key) + one).size(), 1u);
  EXPECT_TRUE(RootCertificates::from_pem("no certificates here\n").empty());
  EXPECT_TRUE(RootCertificates::from_pem("").empty());
  const std::string broken = "-----BEGIN CERTIFICATE-----\nnot base64 at all!\n-----END CERTIFICATE-----\n";
  EXPECT_THROW(RootCertificates::from_pem(one + broken), Error);
  EXPECT_THROW(RootCertificates::from_pem(one.substr(0, one.size() / 2)), Error);
}

TEST(HttpClient, StreamsBodiesBothWays) {
  FakeServer server;
  std::string big(300000, 'x');
  for (std::size_t i = 0; i < big.size(); i += 1000) big[i] = static_cast<char>('a' + (i / 1000) % 26);
  server.on("GET", "/stream").reply(Answer::text(200, big));
  server.on("GET", "/stop").reply(Answer::text(200, big));
  server.on("GET", "/error").reply(Answer::json(500, R"({"detail":"kept whole"})"));
  server.on("PUT", "/upload").reply(Answer::empty(200));
  server.on("POST", "/upload").reply(Answer::empty(201));
  Client c = client();

  std::string streamed;
  Response r = c.send({.url = server.base_url() + "/stream", .on_success_body = [&](std::string_view chunk) {
                         streamed += chunk;
                         return true;
                       }});
  EXPECT_EQ(streamed, big);
  EXPECT_TRUE(r.body.empty());

  std::size_t pieces = 0;
  c.send({.url = server.base_url() + "/stop", .on_success_body = [&](std::string_view) { return ++pieces < 1; }});
  EXPECT_EQ(pieces, 1u);

  Response failed = c.send({.url = server.base_url() + "/error", .on_success_body = [&](std::string_view) {
                              ADD_FAILURE() << "an error body was streamed";
                              return true;
                            }});
  EXPECT_EQ(failed.body, R"({"detail":"kept whole"})");

  test::TempDir dir;
  auto file = dir.write("archive.tgz", big);
  c.send({.method = Method::Put, .url = server.base_url() + "/upload", .upload = UploadBody::from_file(file)});
  c.send({.method = Method::Post, .url = server.base_url() + "/upload", .upload = UploadBody::from_file(file)});
  auto uploads = server.requests_to("PUT", "/upload");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].body, big);
  EXPECT_EQ(uploads[0].header("Content-Length"), std::to_string(big.size()));
  EXPECT_EQ(server.requests_to("POST", "/upload").at(0).body, big);

  EXPECT_THROW(UploadBody::from_file(dir.path()), Error);
  EXPECT_THROW(UploadBody::from_file(dir / "missing"), Error);
}

TEST(HttpClient, CancelIdleAndSizeLimitsEndARequestEarly) {
  FakeServer server;
  server.on("GET", "/slow").reply_always(Answer::json(200, "{}").after(5s));
  server.on("GET", "/big").reply(Answer::text(200, std::string(5000, 'b')));
  Client c = client(std::nullopt);

  std::atomic<bool> flag{false};
  std::thread setter([&] {
    std::this_thread::sleep_for(100ms);
    flag = true;
  });
  auto start = std::chrono::steady_clock::now();
  Failure cancelled = send_failure(c, {.url = server.base_url() + "/slow", .should_cancel = [&] { return flag.load(); }});
  setter.join();
  EXPECT_TRUE(cancelled.cancelled) << cancelled.text;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

  Failure idle = send_failure(c, {.url = server.base_url() + "/slow", .idle_timeout = 150ms});
  EXPECT_EQ(idle.kind, ErrorKind::TimedOut) << idle.text;
  EXPECT_EQ(idle.category, ErrorCategory::Network);

  Failure big = send_failure(c, {.url = server.base_url() + "/big", .max_body_bytes = 4096});
  EXPECT_EQ(big.kind, ErrorKind::Other);
  EXPECT_EQ(big.text, "the response body is larger than 4096 bytes");
}

// The client's cancel, taken as each request starts, ends every request it sends: one without a
// predicate of its own, and one whose own predicate says nothing.
TEST(HttpClient, TheClientsCancelEndsEveryRequest) {
  FakeServer server;
  server.on("GET", "/slow").reply_always(Answer::json(200, "{}").after(5s));
  std::atomic<int> presses{0};
  ClientOptions options{"vyr-test/1", nullptr, {}, 10s};
  options.cancel_from_now = [&]() -> std::function<bool()> {
    const int at_start = presses.load();
    return [&presses, at_start] { return presses.load() != at_start; };
  };
  Client c(std::move(options));
  for (bool own_predicate : {false, true}) {
    SCOPED_TRACE(own_predicate ? "with a predicate of its own" : "without a predicate of its own");
    std::thread setter([&] {
      std::this_thread::sleep_for(100ms);
      ++presses;
    });
    Request request{.url = server.base_url() + "/slow"};
    if (own_predicate) request.should_cancel = [] { return false; };
    auto start = std::chrono::steady_clock::now();
    Failure cancelled = send_failure(c, request);
    setter.join();
    EXPECT_TRUE(cancelled.cancelled) << cancelled.text;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  }
}

// A long stream that keeps sending outlives the client's total time-out when the request is
// unbounded; only a gap longer than the idle time-out ends it.
TEST(HttpClient, UnboundedStreamEndsOnlyWhenIdle) {
  FakeServer server;
  auto answer = Answer::event_stream();
  for (int i = 0; i < 6; ++i) answer.then("piece\n", 60ms);
  server.on("POST", "/live").reply(answer);
  server.on("POST", "/stall").reply(Answer::event_stream().then("first\n").then("late\n", 5s));
  Client c = client(200ms);

  std::string got;
  auto keep = [&](std::string_view chunk) {
    got += chunk;
    return true;
  };
  // The idle limit is far above the 60 ms gaps so that a loaded machine cannot end the stream early.
  c.send({.method = Method::Post, .url = server.base_url() + "/live", .body = "{}", .idle_timeout = 1s,
          .unbounded = true, .on_success_body = keep});
  EXPECT_EQ(got, "piece\npiece\npiece\npiece\npiece\npiece\n");

  got.clear();
  Failure stalled = send_failure(c, {.method = Method::Post, .url = server.base_url() + "/stall", .body = "{}",
                                     .idle_timeout = 1s, .unbounded = true, .on_success_body = keep});
  EXPECT_EQ(stalled.kind, ErrorKind::TimedOut) << stalled.text;
  EXPECT_TRUE(stalled.while_reading_body);
  EXPECT_EQ(got, "first\n");
}

TEST(HttpClient, RefusesHeaderValuesThatWouldSplitTheRequest) {
  FakeServer server;
  Client c = client();
  Failure f = send_failure(c, {.url = server.base_url() + "/x", .headers = {{"X-Api-Key", "abc\r\nX-Evil: 1"}}});
  EXPECT_EQ(f.text, "invalid value for the HTTP header \"X-Api-Key\"");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_THROW(Client({"agent\nX-Evil: 1", nullptr, {}, 1s}), Error);
}

TEST(HttpClient, ProxySelectionFollowsCurl) {
  auto env = [](std::map<std::string, std::string> vars) { return Environment(std::move(vars)); };
  struct Case {
    std::map<std::string, std::string> vars;
    std::string url;
    std::string proxy;
  };
  const Case cases[] = {
      {{}, "https://api.example/", ""},
      {{{"https_proxy", "http://p:1"}}, "https://api.example/", "http://p:1"},
      {{{"HTTPS_PROXY", "http://P:1"}}, "https://api.example/", "http://P:1"},
      {{{"https_proxy", "http://lower"}, {"HTTPS_PROXY", "http://upper"}}, "https://x/", "http://lower"},
      {{{"https_proxy", "http://p:1"}}, "http://api.example/", ""},
      // Upper-case HTTP_PROXY is never read, as curl does not (it may come from a CGI request).
      {{{"HTTP_PROXY", "http://p:1"}}, "http://api.example/", ""},
      {{{"http_proxy", "http://p:2"}}, "http://api.example/", "http://p:2"},
      {{{"ALL_PROXY", "http://all"}}, "http://api.example/", "http://all"},
      {{{"all_proxy", "http://all"}, {"https_proxy", "http://own"}}, "https://x/", "http://own"},
      {{{"https_proxy", ""}, {"ALL_PROXY", "http://all"}}, "https://x/", "http://all"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(ProxySettings::from_environment(env(k.vars)).proxy_for(k.url), k.proxy) << k.url;
  }
  EXPECT_EQ(ProxySettings::from_environment(env({{"NO_PROXY", "localhost"}})).no_proxy, "localhost");
}

TEST(HttpClient, RequestsGoThroughTheProxyUnlessExempted) {
  FakeServer proxy;
  proxy.on("GET", "http://platform.invalid/x").reply(Answer::json(200, R"("via proxy")"));
  ProxySettings settings;
  settings.http_proxy = proxy.base_url();
  Client through({"vyr-test/1", nullptr, settings, 5s});
  EXPECT_EQ(through.send({.url = "http://platform.invalid/x"}).body, R"("via proxy")");

  FakeServer direct;
  direct.on("GET", "/y").reply(Answer::json(200, R"("direct")"));
  settings.no_proxy = "127.0.0.1";
  Client exempt({"vyr-test/1", nullptr, settings, 5s});
  EXPECT_EQ(exempt.send({.url = direct.base_url() + "/y"}).body, R"("direct")");
}

// libcurl's own text quotes a proxy it cannot use whole; a password in it is never passed on.
TEST(HttpClient, FailuresNeverCarryTheUserInformationOfAUrl) {
  const std::string closed = "127.0.0.1:" + std::to_string(test::closed_local_port());
  struct Case {
    std::string proxy;
    std::string url;
    std::string shown;  // a part of the failure's text
  };
  const Case cases[] = {
      {"ftp://user:secretpw@" + closed, "http://" + closed + "/", "'ftp://" + closed + "'"},
      {"user:secretpw@[bad", "http://" + closed + "/", "'[bad'"},
      // A "/" in the password ends the authority early, and libcurl quotes the proxy whole.
      {"http://user:secretpw/x@" + closed, "http://" + closed + "/", "'http://" + closed + "'"},
      // A scheme behind a byte-order mark or a zero-width space is no host: libcurl quotes it.
      {"\xef\xbb\xbfhttp://user:secretpw@" + closed, "http://" + closed + "/", "'" + closed + "'"},
      {"\xe2\x80\x8bhttp://user:secretpw@" + closed, "http://" + closed + "/", "'" + closed + "'"},
      {"", "http://user:secretpw@" + closed + "/", "127.0.0.1"},
  };
  for (const auto& k : cases) {
    ProxySettings settings;
    if (!k.proxy.empty()) settings.http_proxy = k.proxy;
    Client c({"vyr-test/1", nullptr, settings, 5s});
    Failure f = send_failure(c, {.url = k.url});
    EXPECT_EQ(f.text.find("secretpw"), std::string::npos) << f.text;
    EXPECT_EQ(f.text.find("user:"), std::string::npos) << f.text;
    EXPECT_NE(f.text.find(k.shown), std::string::npos) << f.text;
  }
}

// The user information of a URL goes out as a Basic credential; an answer that echoes it is
// shown without it.
TEST(HttpClient, TheCredentialsOfARequestUrlAreWithheldFromShownText) {
  FakeServer server;
  server.on("GET", "/x").reply(Answer::json(200, "{}"));
  const std::string url = server.base_url();
  const std::string with = "http://u:S3cr3tPw@" + url.substr(std::string("http://").size()) + "/x";
  Client c({"vyr-test/1", nullptr, {}, 5s});
  c.send({.url = with});
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("Authorization"), "Basic dTpTM2NyM3RQdw==");
  EXPECT_EQ(shown_server_text("Authorization: Basic dTpTM2NyM3RQdw== for S3cr3tPw"),
            "Authorization: Basic [REDACTED] for [REDACTED]");
  forget_registered_secrets();
}

// A URL the user set is read once into the URL without its user information and the
// credentials for its origin, percent-decoded as libcurl decodes them.
TEST(HttpClient, SplitsTheCredentialsOfAUrlFromIt) {
  struct Case {
    std::string url;
    std::string without;
    std::optional<OriginCredentials> credentials;
  };
  const Case cases[] = {
      {"http://u:S3cr3tPw@127.0.0.1:8080/api", "http://127.0.0.1:8080/api", {{"http", "127.0.0.1", 8080, "u", "S3cr3tPw"}}},
      {"HTTPS://a%40b:p%3Aw%2F@Qm.Corp.Test/x", "HTTPS://Qm.Corp.Test/x", {{"https", "qm.corp.test", 443, "a@b", "p:w/"}}},
      {"http://token@[::1]:80", "http://[::1]:80", {{"http", "[::1]", 80, "token", ""}}},
      {"https://h.test/@team", "https://h.test/@team", std::nullopt},
      // An empty user and password are no credentials.
      {"http://@h.test:8080/", "http://h.test:8080/", std::nullopt},
      {"http://:@h.test/", "http://h.test/", std::nullopt},
      // No http(s) URL with a host: nothing to send the credentials with, and none shown.
      {"ftp://u:S3cr3tPw@h.test", "ftp://h.test", std::nullopt},
      {"u:S3cr3tPw@h.test", "h.test", std::nullopt},
  };
  for (const auto& c : cases) {
    SplitUrl split = split_credentials(c.url);
    EXPECT_EQ(split.url, c.without) << c.url;
    EXPECT_EQ(split.credentials, c.credentials) << c.url;
  }
  // A server that echoes the password as it was written gets it withheld too.
  EXPECT_EQ(shown_server_text("login p%3Aw%2F refused"), "login [REDACTED] refused");
  forget_registered_secrets();
}

// A URL that parse_url reads keeps its scheme, host and port once its credentials are split
// off: an "@" after the authority is part of the path, whatever the host looks like.
TEST(HttpClient, SplittingKeepsTheOriginParseUrlReads) {
  const char* const urls[] = {
      "http://quillmere_gw:1980/@127.0.0.1:8300",
      "http://logs_gw:8300/@localhost:9/api-host",
      "http://h\xc3\xa9te.example/@127.0.0.1:8300",
      "http://quillmere.corp.example:/@127.0.0.1:8300",
      "http://u:S3cr3tPw@quillmere_gw:1980/x@127.0.0.1:8300",
      "https://u:S3cr3tPw@h.test/api",
  };
  for (const char* url : urls) {
    auto given = parse_url(url);
    ASSERT_TRUE(given) << url;
    SplitUrl split = split_credentials(url);
    auto kept = parse_url(split.url);
    ASSERT_TRUE(kept) << url;
    EXPECT_EQ(std::tuple(kept->scheme, kept->host, kept->port), std::tuple(given->scheme, given->host, given->port))
        << url;
    EXPECT_EQ(kept->path, given->path) << url;
    EXPECT_EQ(kept->username + kept->password, "") << url;
    if (split.credentials) {
      EXPECT_EQ(split.credentials->host, given->host) << url;
    }
  }
}

// Credentials kept beside a URL go with the requests to its scheme, host and port, and with no
// other: not to another port or host of the same server, nor over another scheme.
TEST(HttpClient, OriginCredentialsGoOnlyToTheirOwnOrigin) {
  FakeServer server;
  server.on("GET", "/x").reply_always(Answer::json(200, "{}"));
  const auto port = static_cast<std::uint16_t>(server.port());
  const auto other_port = static_cast<std::uint16_t>(test::closed_local_port());
  struct Case {
    std::string name;
    std::vector<OriginCredentials> credentials;
    std::string url_userinfo;                  // in the request URL itself
    std::optional<std::string> authorization;  // none: no header
  };
  const Case cases[] = {
      {"its own origin", {{"http", "127.0.0.1", port, "u", "S3cr3tPw"}}, "", "Basic dTpTM2NyM3RQdw=="},
      {"the first that matches", {{"http", "127.0.0.1", other_port, "x", "OtherPw1"},
                                  {"http", "127.0.0.1", port, "u", "S3cr3tPw"},
                                  {"http", "127.0.0.1", port, "y", "LaterPw1"}}, "", "Basic dTpTM2NyM3RQdw=="},
      {"another port", {{"http", "127.0.0.1", other_port, "u", "S3cr3tPw"}}, "", std::nullopt},
      {"another host", {{"http", "localhost", port, "u", "S3cr3tPw"}}, "", std::nullopt},
      {"another scheme", {{"https", "127.0.0.1", port, "u", "S3cr3tPw"}}, "", std::nullopt},
      // Sent as decoded, so the header is the one the URL's own user information gave.
      {"decoded", {{"http", "127.0.0.1", port, "a@b", "p:w/"}}, "", "Basic YUBiOnA6dy8="},
      {"the URL's own", {}, "a%40b:p%3Aw%2F@", "Basic YUBiOnA6dy8="},
      {"the URL's own first", {{"http", "127.0.0.1", port, "u", "S3cr3tPw"}}, "a%40b:p%3Aw%2F@", "Basic YUBiOnA6dy8="},
      {"a user alone", {{"http", "127.0.0.1", port, "token", ""}}, "", "Basic dG9rZW46"},
  };
  for (const auto& c : cases) {
    ClientOptions options{"vyr-test/1", nullptr, {}, 5s};
    options.credentials = c.credentials;
    const std::size_t before = server.requests().size();
    Client(options).send({.url = "http://" + c.url_userinfo + "127.0.0.1:" + std::to_string(port) + "/x"});
    ASSERT_EQ(server.requests().size(), before + 1) << c.name;
    EXPECT_EQ(server.requests().back().header("Authorization"), c.authorization) << c.name;
  }
  // Once sent, an answer that echoes them is shown without them.
  EXPECT_EQ(shown_server_text("Basic dTpTM2NyM3RQdw== S3cr3tPw"), "Basic [REDACTED] [REDACTED]");
  forget_registered_secrets();
}

TEST(HttpClient, CredentialsWithAControlCharacterAreRefused) {
  ClientOptions options{"vyr-test/1", nullptr, {}, 5s};
  options.credentials = {{"http", "127.0.0.1", 80, "u", std::string("S3cr\0" "3tPw", 9)}};
  EXPECT_EQ(test::error_text([&] { Client c(options); }), "the user information of a URL holds a control character");
  options.credentials = {{"http", "127.0.0.1", 80, "u\n", "S3cr3tPw"}};
  EXPECT_EQ(test::error_text([&] { Client c(options); }), "the user information of a URL holds a control character");
}

TEST(HttpClient, StatusTexts) {
  EXPECT_EQ(status_text(400), "400 Bad Request");
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(503), "503 Service Unavailable");
  EXPECT_EQ(status_text(599), "599");
}

}  // namespace
}  // namespace vyr::http
