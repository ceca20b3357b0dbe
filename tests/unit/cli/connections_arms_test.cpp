// `vyr connections list|get|delete` in process, against a fake Sealwick behind a self-hosted
// endpoint (so Sealwick lives under "/api").
#include <gtest/gtest.h>

#include "cli/arms.hpp"
#include "support/error_text.hpp"
#include "support/fake_sealwick.hpp"
#include "support/temp_dir.hpp"
#include "support/test_context.hpp"

namespace vyr::cli {
namespace {

using test::Answer;
using test::connection_json;
using test::sealwick_page;

struct ConnectionsArmsTest : ::testing::Test {
  test::FakeServer server;
  test::FakeSealwick sealwick{server, "/api"};
  test::TempDir project;

  std::unique_ptr<test::TestContext> context(Terminal::Flags flags = {}) {
    return std::make_unique<test::TestContext>(Environment()
                                                   .with("QUILLMERE_ENDPOINT", server.base_url())
                                                   .with("QUILLMERE_API_KEY", "key-1")
                                                   .with("QUILLMERE_WORKSPACE_ID", "ws-1")
                                                   .with("HOME", project.path().string()),
                                               flags);
  }
  args::ConnectionCommonArgs common() { return {project.path(), std::nullopt, std::nullopt}; }

  void two_connections() {
    Json with_app = connection_json(test::kConnectionB, "github", "oauth2", test::kProviderA);
    sealwick.connections().reply(
        sealwick_page({connection_json(test::kConnectionA, "crm\x1b[2J", "secret"), with_app}));
    sealwick.providers().reply(
        Answer::json(200, std::string(R"({"items":[{"id":")") + test::kProviderA + R"(","slug":"github-app"}]})"));
  }
};

TEST_F(ConnectionsArmsTest, ListAsTableAndJson) {
  two_connections();
  auto t = context();
  EXPECT_EQ(run_connections_list_arm({common(), false}, t->ctx), Outcome::success());
  // Sealwick's text cannot drive the terminal; a missing app is an em dash.
  EXPECT_EQ(t->terminal.out.str(),
            "SLUG        KIND    APP         CREATED               UPDATED\n"
            "crm\\x1b[2J  secret  \xE2\x80\x94           2025-01-02T03:04:05Z  2025-01-03T03:04:05Z\n"
            "github      oauth2  github-app  2025-01-02T03:04:05Z  2025-01-03T03:04:05Z\n");
  EXPECT_EQ(t->terminal.err.str(), "");
  EXPECT_EQ(server.requests()[0].header("X-Tenant-Id"), "ws-1");

  two_connections();
  auto j = context();
  run_connections_list_arm({common(), true}, j->ctx);
  Json listed = Json::parse(j->terminal.out.str());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].dump(),
            std::string(R"({"connection_id":")") + test::kConnectionA +
                R"(","slug":"crm\u001b[2J","display_name":"crm\u001b[2J","kind":"secret","oauth_provider_id":null,)"
                R"("created_at":"2025-01-02T03:04:05Z","updated_at":"2025-01-03T03:04:05Z"})");
  EXPECT_EQ(listed[1]["oauth_app_slug"], "github-app");
}

TEST_F(ConnectionsArmsTest, EmptyWorkspace) {
  sealwick.connections().reply(sealwick_page({})).reply(Answer::empty(200));
  auto t = context();
  run_connections_list_arm({common(), false}, t->ctx);
  EXPECT_EQ(t->terminal.out.str(), "");
  EXPECT_NE(t->terminal.err.str().find("No connections found"), std::string::npos);
  EXPECT_NE(t->terminal.err.str().find("This workspace has no connections."), std::string::npos);
  auto j = context();
  run_connections_list_arm({common(), true}, j->ctx);
  EXPECT_EQ(j->terminal.out.str(), "[]\n");
}

TEST_F(ConnectionsArmsTest, ListExplainsAWorkspacelessKey) {
  sealwick.connections().reply(Answer::json(403, R"({"detail":"org_scoped_key_requires_workspace"})"));
  auto t = context();
  try {
    run_connections_list_arm({common(), false}, t->ctx);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.chain_text(),
              "This API key is not scoped to a workspace, so Quillmere cannot tell which one to use. Pass "
              "--workspace-id, or set QUILLMERE_WORKSPACE_ID.");
    EXPECT_EQ(classify_error_chain(e), ErrorCategory::Permission);
  }
}

TEST_F(ConnectionsArmsTest, GetOneConnection) {
  two_connections();
  auto t = context();
  run_connections_get_arm({"github", common(), true}, t->ctx);
  Json got = Json::parse(t->terminal.out.str());
  ASSERT_TRUE(got.is_array());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["slug"], "github");

  two_connections();
  auto u = context();
  EXPECT_EQ(test::error_text([&] { run_connections_get_arm({"nope", common(), false}, u->ctx); }),
            "No connection named 'nope' in this workspace. See what it has with `vyr connections list`.");
}

TEST_F(ConnectionsArmsTest, DeleteAsksByKindAndReportsWhatSealwickDid) {
  const std::string id = test::kConnectionA;
  struct Case {
    std::string kind;
    std::string question;
  };
  const Case cases[] = {
      {"secret", "Delete 'crm'? The secret value cannot be recovered."},
      {"OAUTH2", "Delete OAuth connection 'crm'? Linked grants will stop resolving."},
      {"Secret", "Delete connection 'crm'?"},
  };
  for (const auto& c : cases) {
    sealwick.connections().reply(sealwick_page({connection_json(id, "crm", c.kind)}));
    auto t = context({.stdin_tty = true});
    t->prompter.expect_confirm(c.question, false);
    EXPECT_EQ(run_connections_delete_arm({"crm", common(), false}, t->ctx), Outcome::cancelled());
    EXPECT_EQ(t->prompter.asked()[0].confirm_default, false);
    EXPECT_NE(t->terminal.err.str().find("Connection kept"), std::string::npos);
  }
  EXPECT_TRUE(sealwick.requests_to("DELETE", "/v1/sealwick/connections/" + id).empty());

  sealwick.connections().reply(sealwick_page({connection_json(id, "crm", "secret")}));
  sealwick.connection("DELETE", id).reply(Answer::empty(204));
  auto yes = context({.stdin_tty = true});
  yes->prompter.expect_confirm("Delete 'crm'? The secret value cannot be recovered.", true);
  EXPECT_EQ(run_connections_delete_arm({"crm", common(), false}, yes->ctx), Outcome::success());
  EXPECT_NE(yes->terminal.err.str().find("Connection deleted"), std::string::npos);

  // Removed meanwhile by someone else.
  sealwick.connections().reply(sealwick_page({connection_json(id, "crm", "secret")}));
  sealwick.connection("DELETE", id).reply(Answer::json(404, R"({"detail":"not found"})"));
  auto gone = context();
  EXPECT_EQ(run_connections_delete_arm({"crm", common(), true}, gone->ctx), Outcome::success());
  EXPECT_NE(gone->terminal.err.str().find("Connection already absent"), std::string::npos);

  // Only a confirmed removal is a success.
  sealwick.connections().reply(sealwick_page({connection_json(id, "crm", "secret")}));
  sealwick.connection("DELETE", id).reply(Answer::json(502, R"({"detail":"upstream"})"));
  auto failed = context();
  EXPECT_EQ(test::error_text([&] { run_connections_delete_arm({"crm", common(), true}, failed->ctx); }),
            "upstream (HTTP 502)");
  EXPECT_EQ(failed->terminal.err.str().find("Connection deleted"), std::string::npos);
}

TEST_F(ConnectionsArmsTest, DeleteWithoutATerminalNeedsYes) {
  sealwick.connections().reply(sealwick_page({connection_json(test::kConnectionA, "crm", "secret")}));
  auto t = context();
  EXPECT_EQ(test::error_text([&] { run_connections_delete_arm({"crm", common(), false}, t->ctx); }),
            "Refusing to delete 'crm' without confirmation. Re-run with --yes.");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(ConnectionsArmsTest, DeleteRefusesAnIdThatIsNoUuid) {
  sealwick.connections().reply(sealwick_page({connection_json("../../deployments/d1", "crm", "secret")}));
  auto t = context();
  EXPECT_EQ(test::error_text([&] { run_connections_delete_arm({"crm", common(), true}, t->ctx); }),
            "Sealwick id '../../deployments/d1' is not a UUID, so vyr will not put it into a request path");
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace vyr::cli
