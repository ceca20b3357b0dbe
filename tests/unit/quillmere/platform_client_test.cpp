#include "quillmere/platform_client.hpp"

#include <gtest/gtest.h>

#include "quillmere/api_error.hpp"
#include "support/error_text.hpp"
#include "support/fake_server.hpp"
#include "support/test_context.hpp"

namespace vyr::quillmere {
namespace {

using namespace std::chrono_literals;
using http::Method;
using test::Answer;
using test::FakeServer;

struct PlatformClientTest : ::testing::Test {
  FakeServer server;
  test::TestContext t;
  PlatformClient client(std::optional<std::string> workspace = "ws-1") {
    return new_platform_client(t.http, server.base_url() + "/api-host/", server.base_url() + "/", "key-1",
                               std::move(workspace));
  }
};

TEST_F(PlatformClientTest, HeadersBodiesAndQueries) {
  server.on("GET", "/api/v1/things").reply(Answer::json(200, R"([1,2])"));
  server.on("POST", "/api/v1/things").reply(Answer::json(201, R"({"id":"t1"})"));
  server.on("DELETE", "/api/v1/things/t1").reply(Answer::empty(204));
  server.on("PATCH", "/v1/x").reply(Answer::json(200, "{}"));
  PlatformClient c = client();
  EXPECT_EQ(c.host_url, server.base_url() + "/api-host");
  EXPECT_EQ(c.api_url, server.base_url());
  const std::string base = *c.api_url;

  EXPECT_EQ(platform_request(c, base, Method::Get, "/api/v1/things", {{"cursor", "a b&c"}, {"page_size", "100"}}),
            Json::parse("[1,2]"));
  Json body = Json::object();
  body["name"] = "agent";
  body["config"] = Json::object({{"z", 1}, {"a", 2}});
  EXPECT_EQ(platform_request(c, base, Method::Post, "/api/v1/things", {}, body)["id"], "t1");
  EXPECT_TRUE(platform_request(c, base, Method::Delete, "/api/v1/things/t1").is_null());
  request_with_auth_scheme(client(std::nullopt), base, Method::Patch, "/v1/x", std::nullopt);

  auto r = server.requests();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].query, "cursor=a+b%26c&page_size=100");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r[i].header("X-Api-Key"), "key-1");
    EXPECT_EQ(r[i].header("Accept"), "application/json");
    EXPECT_EQ(r[i].header("X-Tenant-Id"), "ws-1");
    EXPECT_EQ(r[i].header("x-auth-scheme"), std::nullopt);
  }
  EXPECT_EQ(r[0].header("Content-Length"), std::nullopt);
  // Members keep the order they were built in.
  EXPECT_EQ(r[1].body, R"({"name":"agent","config":{"z":1,"a":2}})");
  EXPECT_EQ(r[1].header("Content-Type"), "application/json");
  EXPECT_EQ(r[2].header("Content-Length"), "0");
  EXPECT_EQ(r[2].header("Content-Type"), std::nullopt);
  EXPECT_EQ(r[3].header("x-auth-scheme"), "quillmere");
  EXPECT_EQ(r[3].header("X-Tenant-Id"), std::nullopt);
  EXPECT_EQ(r[3].header("Content-Length"), "0");
  EXPECT_EQ(r[3].header("User-Agent"), "vyr-cli/0.0.1");
}

TEST_F(PlatformClientTest, AnswersAndFailures) {
  server.on("GET", "/gone").reply(Answer::text(404, "<html>not here</html>")).reply(Answer::text(404, "nope"));
  server.on("GET", "/denied").reply(Answer::json(403, R"({"detail":"Not allowed"})"));
  server.on("GET", "/empty").reply(Answer::empty(200));
  server.on("GET", "/garbled").reply(Answer::text(200, "{oops"));
  server.on("GET", "/drop").reply(Answer::dropped());
  PlatformClient c = client();
  const std::string base = *c.api_url;

  EXPECT_EQ(platform_lookup(c, base, Method::Get, "/gone"), std::nullopt);
  try {
    platform_request(c, base, Method::Get, "/gone");
    ADD_FAILURE();
  } catch (const Error& e) {
    ASSERT_NE(e.find<ApiError>(), nullptr);
    EXPECT_EQ(e.find<ApiError>()->status(), 404);
    EXPECT_EQ(e.chain_text(), "nope (HTTP 404)");
  }
  EXPECT_EQ(test::error_text([&] { platform_lookup(c, base, Method::Get, "/denied"); }), "Not allowed (HTTP 403)");
  EXPECT_TRUE(platform_request(c, base, Method::Get, "/empty").is_null());
  EXPECT_EQ(test::error_text([&] { platform_request(c, base, Method::Get, "/garbled"); })
                .rfind("failed to decode response from /garbled: parse error", 0),
            0u);
  EXPECT_EQ(test::error_text([&] { platform_request(c, base, Method::Get, "/drop"); })
                .rfind("GET /drop request failed: failed to read response body from " + base + "/drop: ", 0),
            0u);

  PlatformClient nowhere = c;
  nowhere.api_url = "http://127.0.0.1:1";
  try {
    platform_request(nowhere, *nowhere.api_url, Method::Post, "/x?y=1");
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.chain_text().rfind("POST /x?y=1 request failed: ", 0), 0u) << e.chain_text();
    EXPECT_EQ(classify_error_chain(e), ErrorCategory::Network);
  }
}

TEST_F(PlatformClientTest, TimeOutsAndBuilding) {
  server.on("GET", "/slow").reply(Answer::json(200, "{}").after(2s));
  server.on("GET", "/api/v1/quick").reply(Answer::json(200, R"("ok")"));
  PlatformClient c = client();
  auto start = std::chrono::steady_clock::now();
  Error e = [&] {
    try {
      platform_request_with_options(c, *c.api_url, Method::Get, "/slow", {}, std::nullopt, {200ms, false});
    } catch (const Error& e) {
      return e;
    }
    return error_msg("no error");
  }();
  EXPECT_EQ(classify_error_chain(e), ErrorCategory::Network) << e.chain_text();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_EQ(platform_get_quick(c, "/api/v1/quick"), "ok");

  EXPECT_EQ(test::error_text([&] { new_platform_client(t.http, "", std::nullopt, "k", std::nullopt); }),
            "Host backend URL is required");
  test::TestContext bad(Environment().with("VYR_RUNTIME_VERSION", "1\n"));
  EXPECT_EQ(test::error_text([&] { new_platform_client(bad.http, "https://h.test", std::nullopt, "k", std::nullopt); })
                .rfind("failed to build HTTP client: ", 0),
            0u);
  // A key that would split the request is refused before anything is sent.
  PlatformClient split = c;
  split.api_key = "k\r\nX-Evil: 1";
  EXPECT_EQ(test::error_text([&] { platform_request(split, *c.api_url, Method::Get, "/api/v1/quick"); }),
            "GET /api/v1/quick request failed: invalid value for the HTTP header \"X-Api-Key\"");
}

TEST_F(PlatformClientTest, IllFormedTextIsRepairedOnlyWhenAsked) {
  const std::string body = "{\"message\":\"bad \xff byte\"}";
  server.on("GET", "/text").reply(Answer::json(200, body)).reply(Answer::json(200, body));
  PlatformClient c = client();
  EXPECT_EQ(test::error_text([&] { platform_request(c, *c.api_url, Method::Get, "/text"); })
                .rfind("failed to decode response from /text: parse error", 0),
            0u);
  RequestOptions shown;
  shown.ill_formed_utf8 = IllFormedUtf8::Replace;
  EXPECT_EQ(platform_request_with_options(c, *c.api_url, Method::Get, "/text", {}, std::nullopt, shown)["message"],
            "bad \uFFFD byte");
}

TEST_F(PlatformClientTest, AnUndecodableAnswerGivesABoundedError) {
  // The parser quotes the token it stopped in, here 100 KB of the answer.
  server.on("GET", "/big").reply(Answer::json(200, "{\"a\":\"" + std::string(100000, 'x') + "\x01\"}"));
  PlatformClient c = client();
  const std::string text = test::error_text([&] { platform_request(c, *c.api_url, Method::Get, "/big"); });
  EXPECT_EQ(text.rfind("failed to decode response from /big: parse error", 0), 0u) << text.substr(0, 200);
  EXPECT_LT(text.size(), 700u);
  EXPECT_TRUE(text.ends_with("xxx…")) << text.substr(text.size() - 50);
}

}  // namespace
}  // namespace vyr::quillmere
