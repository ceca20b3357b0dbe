// A scripted HTTP(S) server on 127.0.0.1 for every test that talks to a platform service.
//
//   FakeServer server;
//   server.on("GET", "/auth/public").reply(Answer::json(200, R"({"qm_user_id":"u1"})"));
//   ... point the code at server.base_url() ...
//   EXPECT_EQ(server.requests()[0].header("X-Api-Key"), "key");
//
// Each route (method and exact path, query left out) answers from its own script, in order:
// reply() adds one answer, reply_always() one that answers every later request. A request
// with no route, or to a route whose script has run out, is answered 599 and fails the test;
// so does an answer left unused when the server is destroyed (unless the route is optional()).
// Every request is logged as it arrived. The scripts of each service live in small files
// beside this one (fake_quillmere.*, fake_posthog.*, ...).
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.hpp"
#include "util/json.hpp"

namespace vyr::test {

struct Answer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content_type = "application/json";
  std::string body;
  // Waited before answering (cut short when the server stops).
  std::chrono::milliseconds delay{0};
  // Sends the status line and headers, then closes the connection without the body.
  bool drop = false;
  // A body sent chunked in these pieces instead of `body`, each after its pause (cut short
  // when the server stops), so that the client reads it as it arrives.
  struct Piece {
    std::chrono::milliseconds pause{0};
    std::string bytes;
  };
  std::vector<Piece> pieces;

  static Answer json(int status, std::string body);
  static Answer json_of(int status, const Json& body);
  static Answer text(int status, std::string body);
  static Answer empty(int status);
  // A 200 whose body never arrives: the connection is closed after the headers.
  static Answer dropped();
  // A 200 "text/event-stream" answer whose body is sent in pieces (add them with then()).
  static Answer event_stream();
  // A 200 JSON answer that trickles: a blank every `every` for `lasting`, then `body`. It is
  // never idle for long, so only a total time-out or a cancel ends it sooner.
  static Answer dripping(std::string body, std::chrono::milliseconds lasting,
                         std::chrono::milliseconds every = std::chrono::milliseconds(100));

  Answer& then(std::string bytes, std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
    pieces.push_back({pause, std::move(bytes)});
    return *this;
  }

  Answer& after(std::chrono::milliseconds wait) {
    delay = wait;
    return *this;
  }
  Answer& with_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
};

struct RecordedRequest {
  std::string method;
  // As sent: percent-escapes kept, query left out.
  std::string path;
  // As sent, without the "?"; empty when there was none.
  std::string query;
  // Names in lower case (sorted by name).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The client's port: requests with the same port came over one connection.
  int remote_port = 0;

  // The first header of this name (any case).
  std::optional<std::string> header(std::string_view name) const;
  // The body parsed as JSON (fails the test when it is not JSON).
  Json json() const;
  // The decoded pairs of an application/x-www-form-urlencoded text (the query or a form body).
  static std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view text);
};

class FakeServer {
 public:
  struct Options {
    // HTTPS with a certificate for 127.0.0.1 and localhost from a throw-away CA (ca_cert_path()).
    bool tls = false;
  };

  class Route {
   public:
    Route& reply(Answer answer);
    // Answers every request once the answers before it are used.
    Route& reply_always(Answer answer);
    // Unused answers of this route do not fail the test.
    Route& optional();

   private:
    friend class FakeServer;
    std::deque<Answer> m_answers;
    std::optional<Answer> m_always;
    bool m_optional = false;
  };

  FakeServer();
  explicit FakeServer(Options options);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // "http://127.0.0.1:{port}" (or https), without a trailing "/".
  std::string base_url() const;
  int port() const { return m_port; }
  // The PEM file of the throw-away CA (TLS only).
  const std::filesystem::path& ca_cert_path() const { return m_ca_cert; }

  // The route for `method` and `path` (created on first use). Not thread-safe with requests in
  // flight: script routes before the code under test runs.
  Route& on(const std::string& method, const std::string& path);

  // Answers what the scripted routes do not: a request without a route, or whose route has no
  // answer left, goes to `responder` (a stateful stand-in of a service, such as FakePlatform);
  // when it returns none, the request fails as before. It runs on the server's thread, one
  // request at a time, and must not call back into this server.
  using Responder = std::function<std::optional<Answer>(const RecordedRequest&)>;
  void respond_with(Responder responder);

  // Every request so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(const std::string& method, const std::string& path) const;

 private:
  struct Impl;
  Answer next_answer(const RecordedRequest& request);
  void handle(const void* request, void* response);

  std::unique_ptr<Impl> m_impl;
  TempDir m_dir;
  std::filesystem::path m_ca_cert;
  int m_port = 0;
  bool m_tls = false;
  mutable std::mutex m_mutex;
  std::map<std::pair<std::string, std::string>, Route> m_routes;
  Responder m_responder;
  std::vector<RecordedRequest> m_requests;
  std::vector<std::string> m_failures;
};

// A port on 127.0.0.1 where nothing listens (for refused connections).
int closed_local_port();

}  // namespace vyr::test
