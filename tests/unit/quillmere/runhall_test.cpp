#include "quillmere/runhall.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "quillmere/api_error.hpp"
#include "support/error_text.hpp"
#include "support/fake_server.hpp"
#include "support/test_context.hpp"

namespace vyr::quillmere {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::FakeServer;

TEST(RunhallProbe, UpOnlyForA2xxAnswerInTime) {
  FakeServer server;
  test::TestContext t;
  server.on("GET", "/ok")
      .reply(Answer::json(200, "{}"))
      .reply(Answer::json(503, "{}"))
      .reply(Answer::json(200, "{}").after(2s));
  EXPECT_TRUE(runhall_is_up(t.http, server.base_url() + "//"));
  EXPECT_FALSE(runhall_is_up(t.http, server.base_url()));
  EXPECT_FALSE(runhall_is_up(t.http, server.base_url(), {100ms, 200ms}));
  EXPECT_FALSE(runhall_is_up(t.http, "http://127.0.0.1:1"));
  EXPECT_FALSE(runhall_is_up(t.http, "not a url"));
  for (const auto& r : server.requests()) {
    EXPECT_EQ(r.path, "/ok");
    EXPECT_EQ(r.header("X-Api-Key"), std::nullopt);
  }
}

TEST(RunhallRequests, SendJsonWithoutPlatformHeadersAndLeaveTheStatusToTheCaller) {
  FakeServer server;
  test::TestContext t;
  server.on("POST", "/threads").reply(Answer::json(500, R"({"detail":"boom"})"));
  server.on("GET", "/threads/t1").reply(Answer::json(200, R"({"thread_id":"t1"})"));
  RunhallConnection runhall{server.base_url(), t.http.build(std::nullopt)};

  http::Response created = runhall_post_json(runhall, "/threads", Json::object({{"metadata", Json::object()}}));
  EXPECT_EQ(created.status, 500);
  EXPECT_EQ(test::error_text([&] { runhall_json_response(created); }), "boom (HTTP 500)");
  EXPECT_EQ(runhall_json_response(runhall_get(runhall, "/threads/t1"))["thread_id"], "t1");

  auto posts = server.requests_to("POST", "/threads");
  EXPECT_EQ(posts[0].header("Content-Type"), "application/json");
  EXPECT_EQ(posts[0].body, R"({"metadata":{}})");
  EXPECT_EQ(posts[0].header("X-Api-Key"), std::nullopt);
}

TEST(RunhallRequests, StatusAndBodyErrors) {
  struct Case {
    int status;
    std::string body;
    std::string error;
    ErrorCategory category;
  };
  const std::string unauthenticated =
      "The Runhall rejected the request as unauthenticated ({}). `vyr chat` sends no credentials, so it reaches only "
      "a local `vyr dev` server or a tunnel to one. Chat with a deployed agent in Loomview.";
  auto with_status = [&](const std::string& s) {
    std::string text = unauthenticated;
    return text.replace(text.find("{}"), 2, s);
  };
  const std::vector<Case> cases = {
      {401, "", with_status("401 Unauthorized"), ErrorCategory::Authentication},
      {403, R"({"detail":"x"})", with_status("403 Forbidden"), ErrorCategory::Authentication},
      {502, "", "the server sent no detail (HTTP 502)", ErrorCategory::Remote},
      {200, "{oops", "failed to decode the Runhall response: ", ErrorCategory::Unclassified},
  };
  for (const auto& c : cases) {
    http::Response response;
    response.status = c.status;
    response.body = c.body;
    try {
      runhall_json_response(response);
      ADD_FAILURE() << c.status;
    } catch (const Error& e) {
      EXPECT_EQ(e.chain_text().rfind(c.error, 0), 0u) << e.chain_text();
      EXPECT_EQ(classify_error_chain(e), c.category) << c.status;
    }
  }
}

TEST(RunhallRequests, ARefusedLocalServerIsExplained) {
  test::TestContext t;
  RunhallConnection stopped{"http://127.0.0.1:1", t.http.build(std::nullopt)};
  try {
    runhall_get(stopped, "/ok");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.chain_text(),
              "Nothing is serving http://127.0.0.1:1. Start it with `vyr dev`, or run `vyr chat` without `--url` to "
              "have it start one.");
    EXPECT_EQ(classify_error_chain(e), ErrorCategory::Network);
  }

  Error refused = http::http_error(http::ErrorKind::Connect, "Couldn't connect to server", false, ECONNREFUSED);
  Error remote = local_server_unreachable_error("https://runhall.example.test", refused);
  EXPECT_EQ(remote.chain_text(), "failed to reach the Runhall: Couldn't connect to server");
  EXPECT_EQ(classify_error_chain(remote), ErrorCategory::Network);
  Error timed_out = http::http_error(http::ErrorKind::TimedOut, "Operation timed out");
  EXPECT_EQ(local_server_unreachable_error("http://localhost:3000", timed_out).chain_text(),
            "failed to reach the Runhall: Operation timed out");
}

TEST(RunhallRequests, LoopbackHosts) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://localhost:3000", true},   {"http://LocalHost.:3000", true}, {"http://127.1.2.3:80", true},
      {"http://[::1]:8080", true},       {"http://127.0.0.1..", true},     {"http://128.0.0.1", false},
      {"http://localhost.example", false}, {"http://[::2]", false},        {"nonsense", false},
  };
  for (const auto& [url, loopback] : cases) EXPECT_EQ(is_loopback_url(url), loopback) << url;
}

}  // namespace
}  // namespace vyr::quillmere
