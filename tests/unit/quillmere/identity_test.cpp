#include "quillmere/identity.hpp"

#include <gtest/gtest.h>

#include "quillmere/connection_context.hpp"
#include "quillmere/workspaces.hpp"
#include "support/error_text.hpp"
#include "support/fake_quillmere.hpp"
#include "support/temp_dir.hpp"
#include "support/test_context.hpp"

namespace vyr::quillmere {
namespace {

using test::Answer;
using test::FakeServer;
namespace fq = test::quillmere;

struct IdentityTest : ::testing::Test {
  FakeServer server;
  test::TestContext t;
  PlatformClient client(std::optional<std::string> workspace = std::nullopt) {
    return new_platform_client(t.http, server.base_url() + "/api-host", server.base_url(), "key",
                               std::move(workspace));
  }
};

TEST_F(IdentityTest, FactsComeFromAMatchingIdentityOnly) {
  using Ids = std::optional<std::string>;
  struct Case {
    const char* name;
    std::optional<std::string> workspace;
    Answer answer;
    Ids user, org, tenant;
  };
  const Case cases[] = {
      {"no workspace", std::nullopt, fq::identity("u1", "o1", "w1"), "u1", "o1", "w1"},
      {"same workspace", "w1", fq::identity(" u1 ", "o1", "w1"), "u1", "o1", "w1"},
      {"another workspace", "w2", fq::identity("u1", "o1", "w1"), "old-u", "old-o", "old-w"},
      {"blank and multi-line ids", std::nullopt, fq::identity("  ", "o\n1", "w1"), std::nullopt, std::nullopt, "w1"},
      {"list form", std::nullopt, Answer::json(200, R"(["u3",null,"w3"])"), "u3", std::nullopt, "w3"},
      {"unreadable", std::nullopt, Answer::json(200, R"({"qm_user_id":5})"), "old-u", "old-o", "old-w"},
      {"failed", std::nullopt, Answer::json(500, "{}"), "old-u", "old-o", "old-w"},
  };
  for (const auto& c : cases) {
    server.on("GET", fq::kIdentityPath).reply(c.answer);
    telemetry::TelemetryFacts facts{"old-u", "old-o", "old-w", std::nullopt, std::nullopt, std::nullopt, true};
    fill_identity_facts(facts, client(c.workspace), t.http);
    EXPECT_EQ(facts.user_id, c.user) << c.name;
    EXPECT_EQ(facts.org_id, c.org) << c.name;
    EXPECT_EQ(facts.workspace_id, c.tenant) << c.name;
  }
  // Not wanted (telemetry off): nothing is asked.
  telemetry::TelemetryFacts off;
  fill_identity_facts(off, client(), t.http);
  EXPECT_EQ(server.requests().size(), std::size(cases));
  EXPECT_EQ(server.requests().back().header("X-Api-Key"), "key");
}

TEST_F(IdentityTest, WorkspacesList) {
  server.on("GET", fq::kWorkspacesPath)
      .reply(Answer::json(200, R"([{"id":"w1","display_name":"Team"},{"id":"  "},{"display_name":"x"},)"
                               R"({"id":" w2 ","display_name":"  "},"text"])"))
      .reply(Answer::json(200, R"({"id":"w1"})"));
  auto workspaces = list_workspaces(client());
  ASSERT_EQ(workspaces.size(), 2u);
  EXPECT_EQ(workspaces[0], (WorkspaceSummary{"w1", "Team"}));
  EXPECT_EQ(workspaces[1], (WorkspaceSummary{"w2", std::nullopt}));
  EXPECT_EQ(workspace_label(workspaces[0]), "Team");
  EXPECT_EQ(workspace_label(workspaces[1]), "w2");
  EXPECT_TRUE(list_workspaces(client()).empty());

  PlatformClient no_api = client();
  no_api.api_url.reset();
  EXPECT_EQ(test::error_text([&] { list_workspaces(no_api); }),
            "the Quillmere platform API is not available for this host");
}

TEST_F(IdentityTest, SecretsAreLoadedOncePerRun) {
  using Kind = WorkspaceSecretStatus::Kind;
  server.on("GET", fq::kWorkspaceSecretsPath).reply(Answer::json(200, R"([{"key":"OPENAI_API_KEY","id":1},{"key":"B"}])"));
  WorkspaceSecrets loaded;
  EXPECT_EQ(check_workspace_secret("OPENAI_API_KEY", client("w1"), loaded).kind, Kind::Present);
  EXPECT_EQ(check_workspace_secret("openai_api_key", client("w1"), loaded).kind, Kind::Missing);
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("X-Tenant-Id"), "w1");

  server.on("GET", fq::kWorkspaceSecretsPath).reply(Answer::json(200, R"([{"key":"A"},{"name":"B"}])"));
  WorkspaceSecrets failed;
  auto first = check_workspace_secret("A", client(), failed);
  auto second = check_workspace_secret("A", client(), failed);
  EXPECT_EQ(first.kind, Kind::Failed);
  EXPECT_EQ(first.error->chain_text(),
            "failed to decode the workspace secrets response: secret 1 has no text member \"key\"");
  EXPECT_EQ(second.error->chain_text(), first.error->chain_text());
  EXPECT_EQ(server.requests().size(), 2u);

  server.on("GET", fq::kWorkspaceSecretsPath).reply(Answer::empty(200));
  WorkspaceSecrets empty;
  EXPECT_EQ(check_workspace_secret("A", client(), empty).kind, Kind::Missing);

  PlatformClient no_api = client();
  no_api.api_url.reset();
  WorkspaceSecrets unavailable;
  EXPECT_EQ(check_workspace_secret("A", no_api, unavailable).kind, Kind::Unavailable);
}

TEST(ConnectionContext, WorkspaceAndKeyLookUps) {
  test::TempDir dir;
  args::ConnectionCommonArgs args{dir.path(), "  ", "https://qm.corp.test/api-host/"};
  struct Case {
    Environment env;
    std::string result;  // the workspace id, or the error
  };
  const Case cases[] = {
      {Environment().with("QUILLMERE_WORKSPACE_ID", "w-env"), "w-env"},
      {Environment().with("ORVANE_TENANT_ID", "x"),
       "ORVANE_TENANT_ID is no longer supported; set QUILLMERE_WORKSPACE_ID or pass --workspace-id instead"},
      {Environment(),
       "A workspace ID is required for connection commands. Set QUILLMERE_WORKSPACE_ID in the environment or project "
       ".env, or pass --workspace-id."},
  };
  for (const auto& c : cases) {
    test::TestContext t(c.env.with("QUILLMERE_API_KEY", "k"));
    std::string result;
    try {
      PlatformClient client = connection_context(t.ctx, args, {});
      result = *client.workspace_id;
      EXPECT_EQ(client.host_url, "https://qm.corp.test/api-host");
      EXPECT_EQ(client.api_url, "https://qm.corp.test/api-host");
      EXPECT_EQ(client.api_key, "k");
    } catch (const Error& e) {
      result = e.chain_text();
    }
    EXPECT_EQ(result, c.result);
  }
  test::TestContext t(Environment().with("QUILLMERE_API_KEY", "k"));
  args.workspace_id = " w-flag ";
  EXPECT_EQ(connection_context(t.ctx, args, {{"QUILLMERE_WORKSPACE_ID", "w-dotenv"}}).workspace_id, "w-flag");
  args.host_url.reset();
  EXPECT_EQ(connection_host_url(args, {{"QUILLMERE_ENDPOINT", "http://localhost:1980"}}, Environment()),
            "http://localhost:8300");
}

}  // namespace
}  // namespace vyr::quillmere
