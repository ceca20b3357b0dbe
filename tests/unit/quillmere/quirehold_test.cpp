#include "quillmere/quirehold.hpp"

#include <gtest/gtest.h>

#include "quillmere/platform_urls.hpp"
#include "support/error_text.hpp"
#include "support/fake_quirehold.hpp"
#include "support/fake_server.hpp"
#include "support/test_context.hpp"

namespace vyr::quillmere {
namespace {

using test::Answer;
using test::FakeServer;
namespace fake_quirehold = test::quirehold;

TEST(QuireholdClientTest, BaseAndPrefix) {
  test::TestContext t;
  struct Case {
    std::string base;
    std::string host;
    std::string error;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {"", "https://h.test", "Quirehold base URL is required", ""},
      {"ftp://files.test", "https://h.test", "Quirehold base URL must use http or https", ""},
      {"not a url", "https://h.test", "Quirehold base URL is invalid: not an absolute URL", ""},
      {"https://api.test//", "https://self.test/api-host", "", "/api/v1/platform/quirehold"},
      {"https://api.test", "https://self.test/api-host/", "", "/api/v1/platform/quirehold"},
      {"https://api.test", "https://self.test/api-hosts", "", "/v1/platform/quirehold"},
  };
  for (const auto& c : cases) {
    if (!c.error.empty()) {
      EXPECT_EQ(test::error_text([&] { new_quirehold_client(t.http, c.base, c.host, "k", std::nullopt); }), c.error);
      continue;
    }
    QuireholdClient client = new_quirehold_client(t.http, c.base, c.host, "k", std::nullopt);
    EXPECT_EQ(client.base_url, "https://api.test") << c.base;
    EXPECT_EQ(client.path_prefix, c.prefix) << c.host;
    EXPECT_TRUE(client.repo_tags.empty());
  }
}

// In the local layout Quirehold is on the platform API's own server (port 1980), the one the
// endpoint names: its requests carry the endpoint's credentials, as all others there do.
TEST(QuireholdClientTest, OnTheEndpointsOwnServerItCarriesTheEndpointsCredentials) {
  test::TestContext t;
  const PlatformUrls urls = command_platform_urls(
      {{"QUILLMERE_ENDPOINT", "http://alice:Pw4local@localhost:1980"}}, Environment(), std::nullopt);
  const PlatformClient client = new_platform_client(t.http, urls.host_url, urls.api_url, "k", std::nullopt, urls.credentials);
  const QuireholdClient quirehold = new_quirehold_client(
      t.http, platform_api_url_for_host(urls.host_url, urls.api_url), urls.host_url, "k", std::nullopt, client.credentials);
  EXPECT_EQ(client.host_url, "http://localhost:8300");
  EXPECT_EQ(client.api_url, "http://localhost:1980");
  EXPECT_EQ(quirehold.base_url, "http://localhost:1980");
  const std::vector<http::OriginCredentials> endpoint{{"http", "localhost", 1980, "alice", "Pw4local"}};
  EXPECT_EQ(client.http.options().credentials, endpoint);
  EXPECT_EQ(quirehold.http.options().credentials, endpoint);
}

struct QuireholdTest : ::testing::Test {
  FakeServer server;
  test::TestContext t;
  QuireholdClient quirehold() { return new_quirehold_client(t.http, server.base_url(), server.base_url(), "key-1", "ws-1"); }
  PlatformClient platform() { return new_platform_client(t.http, server.base_url(), server.base_url(), "key-1", "ws-1"); }
  std::string warnings() { return t.terminal.err.str(); }
};

TEST_F(QuireholdTest, ProbeTellsManagedFromUnmanaged) {
  server.on("GET", fake_quirehold::repo_path("agent"))
      .reply(fake_quirehold::repo("r1", {"team", "managed-cindrals"}))
      .reply(Answer::json(200, R"({"repo":{"id":"r1"}})"))
      .reply(Answer::json(200, R"({"repo":{"tags":"managed-cindrals"}})"))
      .reply(Answer::text(200, "not json"))
      .reply(Answer::json(404, R"({"detail":"no repo"})"))
      .reply(Answer::json(403, R"({"detail":"Forbidden repo"})"));
  QuireholdClient c = quirehold();
  EXPECT_EQ(probe_quirehold_repo(c, "agent"), QuireholdRepoState::Managed);
  EXPECT_EQ(probe_quirehold_repo(c, "agent"), QuireholdRepoState::Unmanaged);
  EXPECT_EQ(probe_quirehold_repo(c, "agent"), QuireholdRepoState::Unmanaged);
  EXPECT_EQ(probe_quirehold_repo(c, "agent"), QuireholdRepoState::Unmanaged);
  EXPECT_EQ(probe_quirehold_repo(c, "agent"), QuireholdRepoState::Absent);
  EXPECT_EQ(test::error_text([&] { probe_quirehold_repo(c, "agent"); }), "Forbidden repo (HTTP 403)");
  auto r = server.requests();
  EXPECT_EQ(r[0].header("X-Api-Key"), "key-1");
  EXPECT_EQ(r[0].header("X-Tenant-Id"), "ws-1");

  QuireholdClient nowhere = c;
  nowhere.base_url = "http://127.0.0.1:1";
  EXPECT_EQ(test::error_text([&] { probe_quirehold_repo(nowhere, "agent"); }).rfind("GET /api/v1/repos/-/agent request failed: ", 0),
            0u);
}

TEST_F(QuireholdTest, LinkTagsTheRepoWithTheAgentsTagValue) {
  server.on("GET", fake_quirehold::kAgentsPath).reply(fake_quirehold::agents_with_tag("tv-1"));
  server.on("GET", fake_quirehold::repo_path("agent")).reply(fake_quirehold::repo("repo-9", {}));
  server.on("POST", fake_quirehold::kTaggingsPath).reply(Answer::empty(204));
  link_quirehold_repo(t.terminal.terminal, platform(), quirehold(), "dep-1", "agent");
  EXPECT_EQ(warnings(), "");
  auto lookup = server.requests_to("GET", fake_quirehold::kAgentsPath);
  ASSERT_EQ(lookup.size(), 1u);
  EXPECT_EQ(lookup[0].query, "runtime_binding_source_id=dep-1&source_type=VYR");
  EXPECT_EQ(server.requests_to("POST", fake_quirehold::kTaggingsPath)[0].body,
            R"({"tag_value_id":"tv-1","resource_type":"agent","resource_id":"repo-9"})");
}

TEST_F(QuireholdTest, LinkStopsQuietlyOrWarnsAndNeverFails) {
  struct Case {
    Answer agents;
    std::optional<Answer> repo;
    std::string warning;
  };
  const std::vector<Case> cases = {
      {Answer::json(404, "{}"), std::nullopt, ""},
      {Answer::json(200, R"({"items":[]})"), std::nullopt, ""},
      {Answer::json(200, R"({"items":[{"tag_value_id":null}]})"), std::nullopt, ""},
      {Answer::json(200, R"({"items":[{"id":"a"}]})"), std::nullopt, ""},
      {Answer::json(200, R"({"agents":[]})"), std::nullopt, "Agent lookup response has no items array"},
      {Answer::json(200, R"({"items":[{"tag_value_id":""}]})"), std::nullopt,
       "Agent lookup response has an invalid tag_value_id"},
      {fake_quirehold::agents_with_tag("tv"), Answer::json(500, R"({"detail":"store down"})"), "store down (HTTP 500)"},
      {fake_quirehold::agents_with_tag("tv"), Answer::text(200, "<html>"), "failed to decode response from Quirehold repo: "},
      {fake_quirehold::agents_with_tag("tv"), Answer::json(200, R"({"repo":{"id":7}})"),
       "Quirehold repo: response missing string field 'id'"},
  };
  for (const auto& c : cases) {
    FakeServer s;
    test::TestContext ctx;
    s.on("GET", fake_quirehold::kAgentsPath).reply(c.agents);
    if (c.repo) s.on("GET", fake_quirehold::repo_path("agent")).reply(*c.repo);
    link_quirehold_repo(ctx.terminal.terminal,
                        new_platform_client(ctx.http, s.base_url(), s.base_url(), "k", std::nullopt),
                        new_quirehold_client(ctx.http, s.base_url(), s.base_url(), "k", std::nullopt), "dep", "agent");
    const std::string err = ctx.terminal.err.str();
    // The build runner's prepare fails where deploy warns.
    FakeServer strict;
    strict.on("GET", fake_quirehold::kAgentsPath).reply(c.agents);
    if (c.repo) strict.on("GET", fake_quirehold::repo_path("agent")).reply(*c.repo);
    std::string failure = test::error_text([&] {
      link_quirehold_repo(ctx.terminal.terminal,
                          new_platform_client(ctx.http, strict.base_url(), strict.base_url(), "k", std::nullopt),
                          new_quirehold_client(ctx.http, strict.base_url(), strict.base_url(), "k", std::nullopt), "dep",
                          "agent", LinkFailure::Fail);
    });
    EXPECT_EQ(failure.empty(), c.warning.empty()) << failure;
    if (!c.warning.empty()) {
      EXPECT_EQ(failure.rfind("failed to link Quirehold repo 'agent' to its Quillmere agent: " + c.warning, 0), 0u)
          << failure;
    }
    if (c.warning.empty()) {
      EXPECT_EQ(err, "") << c.agents.body;
    } else {
      EXPECT_NE(err.find("Could not link Quirehold repo 'agent' to its Quillmere agent: " + c.warning), std::string::npos)
          << err;
      EXPECT_NE(err.find(". Deploy will continue.\n"), std::string::npos) << err;
    }
  }
}

}  // namespace
}  // namespace vyr::quillmere
