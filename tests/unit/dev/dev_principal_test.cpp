// The developer principal and the connection check of the dev build against a fake platform
// (a self-hosted layout, so Sealwick is under "/api").
#include "dev/dev_principal.hpp"

#include <gtest/gtest.h>

#include "env.hpp"
#include "support/error_text.hpp"
#include "support/fake_sealwick.hpp"
#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_context.hpp"

namespace fs = std::filesystem;

namespace vyr::dev {
namespace {

using test::Answer;

// Fixture with a fake server, a temporary state directory and the staged build directory
// proj/.vyr/dev.
struct DevPlatform : ::testing::Test {
  test::FakeServer server;
  test::TempDir tmp;
  test::TestContext t{Environment{{{"VYR_STATE_DIR", (tmp / "state").string()}}}};
  fs::path build = tmp / "proj/.vyr/dev";

  // Writes the staged .env with the endpoint pointing at the shared fake server, followed by the
  // test's lines.
  void stage(const std::string& extra) {
    tmp.write("proj/.vyr/dev/.env", "QUILLMERE_ENDPOINT=" + server.base_url() + "\n" + extra);
  }
  DotenvMap staged() const { return load_dotenv(build / ".env"); }
};

// The auth reply pads the user id and the principal id with blanks, and both are trimmed. The
// tenant is staged as the workspace id. The principal is created from provider quillmere-dev,
// issuer = tenant and subject = user, using the staged key in X-Api-Key.
TEST_F(DevPlatform, PrincipalIsResolvedAndStaged) {
  stage("QUILLMERE_API_KEY=pat-1\n");
  server.on("GET", "/api/v1/auth").reply(Answer::json(200, R"({"qm_user_id":" u1 ","tenant_id":"t1"})"));
  server.on("POST", "/api/v1/sealwick/principals").reply(Answer::json(200, R"({"principal":{"id":" p1 "}})"));
  check_developer_principal(t.ctx, build, true);
  EXPECT_EQ(staged().at("QUILLMERE_WORKSPACE_ID"), "t1");
  EXPECT_EQ(staged().at("VYR_SEALWICK_PRINCIPAL_ID"), "p1");
  auto posted = server.requests_to("POST", "/api/v1/sealwick/principals");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].json(), (Json{{"provider", "quillmere-dev"}, {"issuer", "t1"}, {"subject", "u1"}}));
  EXPECT_EQ(posted[0].header("X-Api-Key"), "pat-1");
}

TEST_F(DevPlatform, PrincipalFailures) {
  const std::string pat =
      "user memory, user-owned connections, and managed tools in `vyr dev` require a Quillmere Personal Access Token "
      "(PAT). Replace the configured QUILLMERE_API_KEY with a PAT from Quillmere Settings > API Keys > Personal.";
  struct Case {
    std::string name;
    std::optional<std::string> auth;  // none: the owner look-up fails with 401
    std::optional<std::string> principal;
    std::string want;
  };
  // Without an auth answer the look-up gets a 401. The principal route is registered only when a
  // case gives a reply, so in the first three cases the failure must come before any principal
  // request. Only the message's start is compared, because the owner-unknown case has more text
  // after it.
  for (const auto& c : std::vector<Case>{
           {"not a personal token", R"({"tenant_id":"t1"})", std::nullopt, pat},
           {"both missing: the PAT message wins", "{}", std::nullopt, pat},
           {"empty answer", "", std::nullopt, pat},
           {"no tenant", R"({"qm_user_id":"u1","tenant_id":"  "})", std::nullopt,
            "Quillmere auth response missing tenant_id"},
           {"no principal id", R"({"qm_user_id":"u1","tenant_id":"t1"})", R"({"principal":{}})",
            "Sealwick principal response missing principal.id"},
           {"owner unknown", std::nullopt, std::nullopt, "Quillmere could not identify the API key owner: "},
       }) {
    SCOPED_TRACE(c.name);
    // A new server for each case, so replies and recorded requests do not carry over. The staged
    // file is rewritten to point at it, with a key present.
    test::FakeServer fresh;
    tmp.write("proj/.vyr/dev/.env", "QUILLMERE_ENDPOINT=" + fresh.base_url() + "\nQUILLMERE_API_KEY=k\n");
    fresh.on("GET", "/api/v1/auth").reply(c.auth ? Answer::json(200, *c.auth) : Answer::json(401, R"({"detail":"no"})"));
    if (c.principal) fresh.on("POST", "/api/v1/sealwick/principals").reply(Answer::json(200, *c.principal));
    std::string text = test::error_text([&] { check_developer_principal(t.ctx, build, true); });
    EXPECT_TRUE(text.starts_with(c.want)) << text;
    // On every failure no principal id is staged.
    EXPECT_FALSE(staged().count("VYR_SEALWICK_PRINCIPAL_ID"));
  }
}

// With false as the last argument, a missing key is accepted. With true, it is an error. Neither
// case sends a request.
TEST_F(DevPlatform, PrincipalNeedsAStagedKeyAndOnlyWhenNeeded) {
  stage("");
  check_developer_principal(t.ctx, build, false);
  EXPECT_EQ(test::error_text([&] { check_developer_principal(t.ctx, build, true); }),
            "user-owned connections, managed tools, and user memory require QUILLMERE_API_KEY under `vyr dev`");
  EXPECT_TRUE(server.requests().empty());
}

// Only userConnections or a needsDeveloperPrincipal of boolean true call for a principal. Agent
// connections do not, and neither does the string "yes".
TEST_F(DevPlatform, NeedsPrincipalForUserConnectionsOrWhenAsked) {
  EXPECT_FALSE(needs_developer_principal({{"crm", Json{{"agentConnections", {"a"}}}}}));
  EXPECT_TRUE(needs_developer_principal({{"crm", Json{{"userConnections", {"u"}}}}}));
  EXPECT_TRUE(needs_developer_principal({{"tools", Json{{"needsDeveloperPrincipal", true}}}}));
  EXPECT_FALSE(needs_developer_principal({{"tools", Json{{"needsDeveloperPrincipal", "yes"}}}}));
}

// A connector manifest for "crm" that declares the given agent connections.
compile::ConnectorManifests declaring(std::vector<std::string> agent) {
  return {{"crm", Json{{"agentConnections", agent}}}};
}

// The workspace holds only a crm connection, so declaring billing too fails with a message naming
// billing. The listing carries the staged workspace id as tenant, and nothing is created.
TEST_F(DevPlatform, ConnectionCheckReportsMissingConnectionsAndCreatesNone) {
  stage("QUILLMERE_API_KEY=k\nQUILLMERE_WORKSPACE_ID=ws-1\n");
  test::FakeSealwick sealwick(server, "/api");
  sealwick.connections().reply(test::sealwick_page({test::connection_json(test::kConnectionA, "crm", "secret")}));
  std::string text = test::error_text([&] { check_dev_connections(t.ctx, build, declaring({"crm", "billing"})); });
  EXPECT_NE(text.find("billing"), std::string::npos) << text;
  EXPECT_EQ(sealwick.requests_to("GET", "/v1/sealwick/connections")[0].header("X-Tenant-Id"), "ws-1");
  EXPECT_TRUE(sealwick.requests_to("POST", "/v1/sealwick/connections").empty());

  // A second listing answer. With only crm declared, the check passes.
  sealwick.connections().reply(test::sealwick_page({test::connection_json(test::kConnectionA, "crm", "secret")}));
  check_dev_connections(t.ctx, build, declaring({"crm"}));
}

TEST_F(DevPlatform, ConnectionCheckSettings) {
  struct Case {
    std::string staged;
    std::string want;
  };
  // With no key, the message says why the key is needed and how to add it. ORVANE_TENANT_ID is
  // refused, with a pointer to QUILLMERE_WORKSPACE_ID.
  for (const auto& c : std::vector<Case>{
           {"", "This project declares connector connections, so `vyr dev` needs QUILLMERE_API_KEY to verify they "
                "exist in the workspace. Add the key to .env (or export it), then run `vyr dev` again."},
           {"QUILLMERE_API_KEY=k\nORVANE_TENANT_ID=t\n",
            "ORVANE_TENANT_ID is no longer supported; set QUILLMERE_WORKSPACE_ID. Set QUILLMERE_WORKSPACE_ID in .env "
            "(or export it)"},
       }) {
    stage(c.staged);
    EXPECT_EQ(test::error_text([&] { check_dev_connections(t.ctx, build, declaring({"crm"})); }), c.want);
  }
  // Nothing declared: no key needed, no request.
  stage("");
  check_dev_connections(t.ctx, build, declaring({}));
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace vyr::dev
