#include "connection/mcp_connection.hpp"

#include <gtest/gtest.h>

#include "support/error_text.hpp"
#include "support/fake_sealwick.hpp"
#include "support/test_context.hpp"

namespace vyr::connection {
namespace {

using test::Answer;
using test::error_text;

TEST(McpUrl, Normalising) {
  struct Case {
    std::string in;
    std::string out;    // when accepted
    std::string error;  // else
  };
  const Case cases[] = {
      {"mcp.example.com/mcp", "https://mcp.example.com/mcp", ""},
      {"  HTTP://MCP.Example.com:8080/mcp ", "http://mcp.example.com:8080/mcp", ""},
      {"https://mcp.example.com", "https://mcp.example.com/", ""},
      {"ftp://files.example.com/x", "", "--mcp only accepts http or https URLs, not ftp."},
      {"https://user:pw@mcp.example.com/mcp", "", "--mcp URLs cannot include a username or password."},
      {"https://user@mcp.example.com/mcp", "", "--mcp URLs cannot include a username or password."},
      // A password that ends the authority early or holds an "@" is refused as such, never shown.
      {"ftp://u:S3cr#3tPw@h", "", "--mcp URLs cannot include a username or password."},
      {"https://u:S3c@r3tPw@mcp.example.com/mcp", "", "--mcp URLs cannot include a username or password."},
      {"u:S3cr/3tPw@mcp.example.com", "", "--mcp URLs cannot include a username or password."},
      // A mistyped scheme gets no "https://" in front that would turn its password into a path.
      {"https//alice:Sup3rPw99@mcp.example/x", "", "--mcp URLs cannot include a username or password."},
      {"http;//alice:Sup3rPw99@mcp.example/x", "", "--mcp URLs cannot include a username or password."},
      {"\xef\xbb\xbfhttps://alice:Sup3rPw99@mcp.example/x", "", "--mcp URLs cannot include a username or password."},
      {"mcp.example.com/@team/mcp", "https://mcp.example.com/@team/mcp", ""},
      {"https://mcp_gw.example/x@y", "https://mcp_gw.example/x@y", ""},
      {"   ", "", "--mcp needs an MCP server URL, for example https://mcp.example.com/mcp."},
      {"https://", "", "'https://' is not a valid MCP server URL."},
      {"mcp example.com", "", "'mcp example.com' is not a valid MCP server URL."},
      // No scheme before "://": the text gets one of its own and then has none to parse.
      {"://x", "", "'://x' is not a valid MCP server URL."},
  };
  for (const auto& c : cases) {
    std::string got;
    EXPECT_EQ(error_text([&] { got = normalize_mcp_url(c.in); }), c.error) << c.in;
    if (c.error.empty()) {
      EXPECT_EQ(got, c.out) << c.in;
    }
  }
}

TEST(McpUrl, LocalHostsAndAddresses) {
  struct Case {
    std::string url;
    bool local;
  };
  const Case cases[] = {
      {"http://localhost:3000/mcp", true},      {"http://api.localhost/mcp", true},
      {"http://127.0.0.1/mcp", true},           {"http://10.1.2.3/mcp", true},
      {"http://172.16.0.1/mcp", true},          {"http://172.31.255.255/mcp", true},
      {"http://172.32.0.1/mcp", false},         {"http://192.168.1.1/mcp", true},
      {"http://169.254.169.254/latest", true},  {"http://0.0.0.0/mcp", true},
      {"http://[::1]:8080/mcp", true},          {"http://[::]/mcp", true},
      {"http://[fd12::1]/mcp", true},           {"http://[fe80::1]/mcp", true},
      {"http://[::ffff:192.168.0.1]/mcp", true}, {"http://[::ffff:8.8.8.8]/mcp", false},
      {"http://[2001:db8::1]/mcp", false},      {"https://8.8.8.8/mcp", false},
      {"https://mcp.example.com/mcp", false},   {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_local_url(c.url), c.local) << c.url;
}

TEST(McpConnection, SealwickRefusalsAreExplainedByAProbe) {
  test::TestContext t;
  test::FakeServer mcp_server;
  mcp_server.on("GET", "/mcp").reply_always(Answer::json(200, "{}"));
  mcp_server.on("GET", "/missing").reply(Answer::text(404, "no"));
  const std::string working = mcp_server.base_url() + "/mcp";

  struct Case {
    std::string name;
    Answer refusal;
    std::string url;
    std::string error;
    ErrorCategory category;
  };
  const Case cases[] = {
      {"registration missing, server answers",
       Answer::json(502, R"({"detail":"authorization server has no registration_endpoint"})"), working,
       "'" + working +
           "' does not support CIMD or OAuth Dynamic Client Registration, so vyr cannot register a client "
           "automatically. Create the connection with `vyr connections create docs --oauth <service>` when the "
           "provider is in `vyr connections catalog`, or pass --authorize-url, --token-url, and --client-id.",
       ErrorCategory::Remote},
      {"404 from the server", Answer::json(400, R"({"detail":"bad"})"), mcp_server.base_url() + "/missing",
       "'" + mcp_server.base_url() + "/missing' answered 404, so that host serves no MCP endpoint at that path. Check "
       "the path for a typo.",
       ErrorCategory::UserInput},
      {"nothing answers", Answer::json(422, R"({"detail":"x"})"), "http://127.0.0.1:1/mcp",
       "'http://127.0.0.1:1/mcp' did not answer when vyr checked it from this machine, so it is not possible to tell "
       "whether it supports CIMD or OAuth Dynamic Client Registration. Check the host for a typo.",
       ErrorCategory::Network},
      // Not about discovery: Sealwick's own error, and no probe.
      {"other refusal", Answer::json(500, R"({"detail":"database down"})"), working, "database down (HTTP 500)",
       ErrorCategory::Remote},
      {"dcr unsupported", Answer::json(502, R"({"detail":"DCR is not supported here"})"), working, "", ErrorCategory::Remote},
  };
  for (const auto& c : cases) {
    test::FakeServer server;
    test::FakeSealwick(server).connections("POST").reply(c.refusal);
    auto client = quillmere::new_platform_client(t.http, server.base_url(), server.base_url(), "k", std::nullopt);
    try {
      create_mcp_connection(client, t.http, "docs", c.url);
      ADD_FAILURE() << c.name;
    } catch (const Error& e) {
      if (!c.error.empty()) {
        EXPECT_EQ(e.chain_text(), c.error) << c.name;
      }
      EXPECT_EQ(classify_error_chain(e), c.category) << c.name;
    }
    EXPECT_EQ(server.requests()[0].json()["credential"]["provider"]["mcp_server_url"], c.url) << c.name;
  }
  EXPECT_EQ(mcp_server.requests_to("GET", "/mcp").size(), 2u);
}

}  // namespace
}  // namespace vyr::connection
