// The Sealwick requests of the GitHub App set-up, against a scripted Sealwick: registration
// from a manifest, import with both secrets kept out of errors, the session kinds, token
// scopes, and the App records.
#include "quillmere/github_app_setup.hpp"

#include <gtest/gtest.h>

#include "support/error_text.hpp"
#include "support/fake_sealwick.hpp"
#include "support/test_context.hpp"

namespace vyr::quillmere {
namespace {

using test::Answer;

constexpr const char* kAppsPath = "/v1/sealwick/apps";
constexpr const char* kSessionsPath = "/v1/sealwick/oauth-authorization-sessions";

GitHubSetupContext context_for(test::FakeServer& server, test::TestContext& t) {
  GitHubSetupContext ctx(new_platform_client(t.http, server.base_url(), server.base_url(), "key-1", "ws-1"));
  ctx.webhook_url = "https://r.test/github/events";
  return ctx;
}

struct AppSetupTest : ::testing::Test {
  test::FakeServer server;
  test::FakeSealwick sealwick{server};
  test::TestContext t;
  GitHubSetupContext ctx = context_for(server, t);
  GitHubAppManifest manifest{"Acme Bot", "https://r.test", "https://r.test/github/events",
                             {{"issues", "write"}, {"metadata", "read"}}, {"issues"}};

  AppSetupTest() { ctx.deployment_id = "dep-1"; }

  GitHubAppState registered_state() {
    test::GitHubAppRecord record;
    record.app_id.reset();
    return github_app_state_from_app(ctx, sealwick_app_from_json(record.json()));
  }
};

TEST_F(AppSetupTest, RegistersFromAManifest) {
  test::GitHubAppRecord record;
  record.app_id.reset();
  record.connection_id.reset();
  auto created = Json{{"app", record.json()},
                      {"session", {{"id", test::kSessionA}, {"status", "pending"}, {"verification_url", "https://s/v"}}}};
  sealwick.create_app().reply(Answer::json_of(201, created)).reply(Answer::json_of(201, created));
  auto result = start_github_app_setup(ctx, manifest, {"acme"});
  EXPECT_EQ(result.state.kind, GitHubAppKind::Registered);
  EXPECT_TRUE(result.state.has_webhook_secret);
  EXPECT_FALSE(result.state.installed);
  EXPECT_EQ(result.session.verification_url, "https://s/v");
  EXPECT_EQ(ctx.app_id, test::kAppA);
  EXPECT_EQ(server.requests()[0].body,
            R"({"provider":"github","source":"manifest","owner_id":"dep-1","slug":"vyr/github-app/dep-1","manifest":)"
            R"({"name":"Acme Bot","url":"https://r.test","webhook_url":"https://r.test/github/events","permissions":)"
            R"({"issues":"write","metadata":"read"},"events":["issues"]},"organization":"acme"})");

  // A personal account sends no organization; an empty webhook URL is left out.
  manifest.webhook_url.clear();
  start_github_app_setup(ctx, manifest, {});
  Json body = server.requests()[1].json();
  EXPECT_FALSE(body.contains("organization"));
  EXPECT_EQ(body["manifest"], (Json{{"name", "Acme Bot"}, {"url", "https://r.test"},
                                    {"permissions", {{"issues", "write"}, {"metadata", "read"}}},
                                    {"events", {"issues"}}}));
}

TEST_F(AppSetupTest, RegistrationRefusals) {
  test::GitHubAppRecord record;
  sealwick.create_app()
      .reply(Answer::json_of(201, Json{{"app", record.json()},
                                       {"session", {{"id", test::kSessionA}, {"status", "pending"},
                                                    {"verification_url", "   "}}}}))
      .reply(Answer::json_of(201, Json{{"app", {{"id", test::kAppA}}}, {"session", {{"id", "s"}, {"status", "x"}}}}));
  EXPECT_EQ(test::error_text([&] { start_github_app_setup(ctx, manifest, {}); }),
            "Sealwick returned the GitHub App without a setup link");
  EXPECT_EQ(test::error_text([&] { start_github_app_setup(ctx, manifest, {}); }),
            "failed to decode the GitHub App: missing field `slug`");
}

TEST_F(AppSetupTest, ImportKeepsBothSecretsOutOfErrors) {
  const std::string key = "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEAxyzxyzxyzxyzxyz0123\n-----END RSA PRIVATE KEY-----\n";
  test::GitHubAppRecord record;
  record.source = "existing";
  sealwick.create_app()
      .reply(Answer::json_of(201, Json{{"app", record.json()}}))
      .reply(Answer::json_of(400, Json{{"detail", "bad key " + key}}))
      .reply(Answer::json_of(400, Json{{"detail", "secret hook-secret-1 rejected"}}))
      .reply(Answer::json(200, "{}"));
  auto app = import_github_app(ctx, "dep-1", "vyr/github-app/dep-1", "42", key, "hook-secret-1");
  EXPECT_EQ(github_app_kind(app), GitHubAppKind::BroughtIn);
  Json body = server.requests()[0].json();
  EXPECT_EQ(body["existing"], (Json{{"app_id", "42"}, {"private_key", key}, {"webhook_secret", "hook-secret-1"}}));
  EXPECT_EQ(body["source"], "existing");
  for (int i = 0; i < 2; ++i) {
    std::string text = test::error_text([&] { import_github_app(ctx, "dep-1", "s", "42", key, "hook-secret-1"); });
    EXPECT_NE(text.find("the response was withheld"), std::string::npos) << text;
    EXPECT_EQ(text.find("MIIEow"), std::string::npos);
    EXPECT_EQ(text.find("hook-secret-1"), std::string::npos);
  }
  EXPECT_EQ(test::error_text([&] { import_github_app(ctx, "dep-1", "s", "42", key, "x"); }),
            "Sealwick did not return the GitHub App");
}

TEST_F(AppSetupTest, SessionKinds) {
  auto state = registered_state();
  sealwick.create_session()
      .reply(test::session_answer(test::kSessionA, "pending", "https://s/v"))
      .reply(test::session_answer(test::kSessionA, "pending", "https://s/v"))
      .reply(test::session_answer(test::kSessionA, "pending", "https://s/v"))
      .reply(test::session_answer(test::kSessionA, "pending", "https://s/v"));
  open_github_app_session(ctx, state, CreationSession{{"acme"}});
  open_github_app_session(ctx, state, CreationSession{{}});
  open_github_app_session(ctx, state, InstallationSession{});
  open_github_app_session(ctx, state, ChosenInstallationSession{"77"});
  auto requests = sealwick.requests_to("POST", kSessionsPath);
  EXPECT_EQ(requests[0].body,
            std::string(R"({"sealwick_app_id":")") + test::kAppA +
                R"(","owner_type":"agent","owner_id":"dep-1","organization":"acme"})");
  EXPECT_FALSE(requests[1].json().contains("organization"));
  EXPECT_EQ(requests[2].json(), (Json{{"connection_id", test::kConnectionA}, {"owner_type", "agent"}, {"owner_id", "dep-1"}}));
  EXPECT_EQ(requests[3].json()["installation_id"], "77");
  state.app.connection_id.reset();
  EXPECT_EQ(test::error_text([&] { open_github_app_session(ctx, state, InstallationSession{}); }),
            "the GitHub App has no connection yet");
}

TEST_F(AppSetupTest, RefusedPermissionsGetAdvice) {
  auto state = registered_state();
  sealwick.create_session()
      .reply(Answer::json(502, R"({"detail":"GitHub rejected the requested permissions: issues"})"))
      .reply(Answer::json(502, R"({"detail":"bad gateway"})"));
  std::string refused = test::error_text([&] { open_github_app_setup_session(ctx, state, CreationSession{}); });
  EXPECT_EQ(refused.rfind("GitHub refused the agent's token. Grant what is missing to the App on GitHub", 0), 0u)
      << refused;
  EXPECT_NE(refused.find("then try again: GitHub rejected the requested permissions: issues (HTTP 502)"), std::string::npos);
  std::string other = test::error_text([&] { open_github_app_setup_session(ctx, state, CreationSession{}); });
  EXPECT_EQ(other.find("GitHub refused"), std::string::npos);
  EXPECT_NE(other.find("bad gateway (HTTP 502)"), std::string::npos);
}

TEST_F(AppSetupTest, TokenScopesAndProviderPath) {
  sealwick.provider("PATCH", test::kProviderA).reply(Answer::json(200, "{}"));
  update_github_token_scopes(ctx, test::kProviderA, {"issues:write", "metadata:read"});
  EXPECT_EQ(server.requests()[0].body,
            R"({"allowed_scopes":["issues:write","metadata:read"],"default_scopes":["issues:write","metadata:read"]})");
  EXPECT_NE(test::error_text([&] { update_github_token_scopes(ctx, "../../apps", {}); }).find("is not a UUID"),
            std::string::npos);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(GitHubAppRecords, KindsAndWebAddresses) {
  struct Case {
    std::optional<std::string> app_id;
    std::string source;
    GitHubAppKind kind;
  };
  for (const auto& c : std::vector<Case>{{"1", "existing", GitHubAppKind::BroughtIn},
                                         {"1", "manifest", GitHubAppKind::FromManifest},
                                         {"1", "", GitHubAppKind::FromManifest},
                                         {std::nullopt, "existing", GitHubAppKind::Registered}}) {
    SealwickApp app;
    app.app_id = c.app_id;
    app.source = c.source;
    EXPECT_EQ(github_app_kind(app), c.kind) << c.source;
  }
  auto app = sealwick_app_from_json(Json{{"id", "a"}, {"slug", "s"}});
  EXPECT_EQ(app.provider, "");
  EXPECT_EQ(app.manifest_webhook_url, "");
  EXPECT_EQ(github_repo_urls({{"a", "https://github.com/apps/a"}, {"b", "https://evil.test/github.com/b"},
                              {"c", "http://github.com/c"}}),
            std::vector<std::string>{"https://github.com/apps/a"});
}

}  // namespace
}  // namespace vyr::quillmere
