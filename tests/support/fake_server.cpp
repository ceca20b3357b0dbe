/*
 * Runs an HTTP or HTTPS server on a loopback port in its own thread and answers requests from
 * routes keyed by method and path. handle records each request and asks next_answer, which serves
 * a route's queued answers, then its standing one. An unscripted route falls to the responder, and
 * anything left becomes a 599 failure. The destructor wakes waiting handlers, stops the server,
 * then reports failures and the unused answers of non-optional routes.
 */
#include "support/fake_server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <thread>

#include "support/test_certificates.hpp"
#include "util/percent_encoding.hpp"
#include "util/text.hpp"

namespace vyr::test {

// Holds the listening server, plain or TLS behind one pointer, and its thread. It also holds the
// flag and condition variable that let shutdown cut short any delay or pause a handler is waiting
// out.
struct FakeServer::Impl {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  std::mutex stop_mutex;
  std::condition_variable stop_wake;
  bool stopping = false;
};

Answer Answer::json(int status, std::string body) {
  Answer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

Answer Answer::json_of(int status, const Json& body) { return json(status, body.dump()); }

Answer Answer::text(int status, std::string body) {
  Answer a = json(status, std::move(body));
  a.content_type = "text/plain";
  return a;
}

Answer Answer::empty(int status) {
  Answer a;
  a.status = status;
  // With no content type and no body, handle sets no content and sends only the status.
  a.content_type.clear();
  return a;
}

Answer Answer::dropped() {
  Answer a = json(200, std::string("{}"));
  // The body is never sent: handle declares a content length, and the provider then fails, cutting
  // the response short.
  a.drop = true;
  return a;
}

Answer Answer::dripping(std::string body, std::chrono::milliseconds lasting, std::chrono::milliseconds every) {
  Answer a = json(200, "");
  // Adds one space piece for each `every` step below `lasting`: 1000 ms every 250 ms gives four
  // spaces, then the body.
  for (auto sent = std::chrono::milliseconds(0); sent < lasting; sent += every) a.then(" ", every);
  return a.then(std::move(body));
}

Answer Answer::event_stream() {
  Answer a = json(200, "");
  a.content_type = "text/event-stream";
  return a;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  std::string lower = ascii_lower(name);
  for (const auto& [k, v] : headers) {
    // handle stores names lowercased, so lowering the asked name makes the match case-insensitive.
    // The first match wins.
    if (k == lower) return v;
  }
  return std::nullopt;
}

Json RecordedRequest::json() const {
  try {
    return Json::parse(body);
  } catch (const std::exception& e) {
    // A body that is not JSON fails the test but returns null Json, so the test goes on to its own
    // checks.
    ADD_FAILURE() << method << " " << path << " body is not JSON: " << body;
    return Json();
  }
}

std::vector<std::pair<std::string, std::string>> RecordedRequest::form_pairs(std::string_view text) {
  return form_urldecode(text);
}

FakeServer::Route& FakeServer::Route::reply(Answer answer) {
  m_answers.push_back(std::move(answer));
  return *this;
}

FakeServer::Route& FakeServer::Route::reply_always(Answer answer) {
  m_always = std::move(answer);
  return *this;
}

FakeServer::Route& FakeServer::Route::optional() {
  m_optional = true;
  return *this;
}

FakeServer::FakeServer() : FakeServer(Options{}) {}

FakeServer::FakeServer(Options options) : m_impl(std::make_unique<Impl>()), m_tls(options.tls) {
  if (m_tls) {
    TestCertificates certs = make_test_certificates(m_dir.path());
    m_ca_cert = certs.ca_cert;
    m_impl->server = std::make_unique<httplib::SSLServer>(certs.server_cert.c_str(), certs.server_key.c_str());
  } else {
    m_impl->server = std::make_unique<httplib::Server>();
  }
  httplib::Server& server = *m_impl->server;
  // Allows up to 1000 requests per kept-alive connection and bodies up to 1 GiB.
  server.set_keep_alive_max_count(1000);
  server.set_tcp_nodelay(true);
  server.set_payload_max_length(std::size_t{1} << 30);
  // One handler takes every method and path; the routing happens in next_answer.
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(&req, &res); };
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Patch(".*", handler);
  server.Delete(".*", handler);
  m_port = server.bind_to_any_port("127.0.0.1");
  if (m_port <= 0) throw std::runtime_error("fake server: cannot bind to 127.0.0.1");
  m_impl->thread = std::thread([&server] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeServer::~FakeServer() {
  {
    // stopping is set and announced before stop(), so a handler waiting out a delay or a stream
    // pause returns at once and does not hold up the join.
    std::lock_guard lock(m_impl->stop_mutex);
    m_impl->stopping = true;
  }
  m_impl->stop_wake.notify_all();
  m_impl->server->stop();
  if (m_impl->thread.joinable()) m_impl->thread.join();

  std::lock_guard lock(m_mutex);
  for (const auto& failure : m_failures) ADD_FAILURE() << failure;
  for (const auto& [key, route] : m_routes) {
    // Only queued answers on non-optional routes count as unused. Standing answers never do.
    if (!route.m_optional && !route.m_answers.empty()) {
      ADD_FAILURE() << "fake server: " << route.m_answers.size() << " unused answer(s) for " << key.first << " "
                    << key.second;
    }
  }
}

std::string FakeServer::base_url() const {
  return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
}

FakeServer::Route& FakeServer::on(const std::string& method, const std::string& path) {
  std::lock_guard lock(m_mutex);
  // operator[] creates an empty route on first use. Calling on() again with the same method and
  // path returns that route and adds to its queue.
  return m_routes[{method, path}];
}

void FakeServer::respond_with(Responder responder) {
  std::lock_guard lock(m_mutex);
  m_responder = std::move(responder);
}

std::vector<RecordedRequest> FakeServer::requests() const {
  std::lock_guard lock(m_mutex);
  return m_requests;
}

std::vector<RecordedRequest> FakeServer::requests_to(const std::string& method, const std::string& path) const {
  std::vector<RecordedRequest> out;
  // Matches the path without its query string and keeps the order in which requests arrived.
  for (auto& r : requests()) {
    if (r.method == method && r.path == path) out.push_back(std::move(r));
  }
  return out;
}

Answer FakeServer::next_answer(const RecordedRequest& request) {
  std::lock_guard lock(m_mutex);
  m_requests.push_back(request);
  auto it = m_routes.find({request.method, request.path});
  const bool scripted = it != m_routes.end() && (!it->second.m_answers.empty() || it->second.m_always);
  // The responder is asked only when a route has nothing queued or standing. If it returns
  // nullopt, the usual failure follows.
  if (!scripted && m_responder) {
    if (auto answer = m_responder(request)) return *answer;
  }
  std::string failure;
  if (it == m_routes.end()) {
    failure = "fake server: no route for " + request.method + " " + request.path;
  } else if (!it->second.m_answers.empty()) {
    // Two reply() answers and a reply_always on one route serve the two in order, then the
    // standing one for each later request.
    Answer answer = std::move(it->second.m_answers.front());
    it->second.m_answers.pop_front();
    return answer;
  } else if (it->second.m_always) {
    return *it->second.m_always;
  } else {
    failure = "fake server: no answer left for " + request.method + " " + request.path;
  }
  m_failures.push_back(failure);
  return Answer::text(599, failure);
}

void FakeServer::handle(const void* request_ptr, void* response_ptr) {
  const auto& req = *static_cast<const httplib::Request*>(request_ptr);
  auto& res = *static_cast<httplib::Response*>(response_ptr);
  RecordedRequest recorded;
  recorded.method = req.method;
  auto question = req.target.find('?');
  // The query is kept apart from the path, so route keys never include it.
  recorded.path = req.target.substr(0, question);
  if (question != std::string::npos) recorded.query = req.target.substr(question + 1);
  for (const auto& [name, value] : req.headers) {
    // httplib adds these itself; they were not sent.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
    recorded.headers.emplace_back(ascii_lower(name), value);
  }
  recorded.body = req.body;
  recorded.remote_port = req.remote_port;

  Answer answer = next_answer(recorded);
  // The delay waits on the stop condition, so a server that is shutting down does not wait out the
  // full delay.
  if (answer.delay.count() > 0) {
    std::unique_lock lock(m_impl->stop_mutex);
    m_impl->stop_wake.wait_for(lock, answer.delay, [&] { return m_impl->stopping; });
  }
  res.status = answer.status;
  for (const auto& [name, value] : answer.headers) res.set_header(name, value);
  if (!answer.pieces.empty()) {
    auto pieces = std::make_shared<std::vector<Answer::Piece>>(std::move(answer.pieces));
    res.set_chunked_content_provider(answer.content_type, [this, pieces](std::size_t, httplib::DataSink& sink) {
      for (const auto& piece : *pieces) {
        if (piece.pause.count() > 0) {
          std::unique_lock lock(m_impl->stop_mutex);
          // A true result means shutdown began during the pause. Returning false ends the stream.
          if (m_impl->stop_wake.wait_for(lock, piece.pause, [&] { return m_impl->stopping; })) return false;
        }
        if (!piece.bytes.empty() && !sink.write(piece.bytes.data(), piece.bytes.size())) return false;
      }
      sink.done();
      return true;
    });
  } else if (answer.drop) {
    // The declared length exceeds the body, and the provider writes nothing before failing.
    res.set_content_provider(answer.body.size() + 100, answer.content_type,
                             [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
  } else if (!answer.body.empty() || !answer.content_type.empty()) {
    // Either a body or a content type is enough to set content; an empty() answer has neither.
    res.set_content(answer.body, answer.content_type);
  }
}

int closed_local_port() {
  // Binding to port 0 on loopback makes the system pick a free port. The port is read back and the
  // socket closed, so nothing listens on the returned port.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace vyr::test
