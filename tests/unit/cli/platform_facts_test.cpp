#include "cli/platform_facts.hpp"

#include <gtest/gtest.h>

#include "support/fake_deployments.hpp"
#include "support/fake_quillmere.hpp"
#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_context.hpp"

namespace vyr::cli {
namespace {

using test::FakeServer;
namespace fq = test::quillmere;
namespace fake = test::deployments;

struct PlatformFactsTest : ::testing::Test {
  FakeServer server;
  test::TempDir dir;
  test::TestContext t{Environment()
                          .with("QUILLMERE_API_KEY", "key-1")
                          .with("VYR_STATE_DIR", (dir / "state").string())
                          .with("HOME", dir.path().string())};

  telemetry::TelemetryFacts gather(const args::Cli& cli, bool wanted = true) {
    telemetry::TelemetryFacts facts;
    facts.wanted = wanted;
    gather_platform_facts(cli, t.env, t.http, t.clock, facts);
    return facts;
  }

  args::LogsArgs logs(std::optional<std::string> name) {
    args::LogsArgs a;
    a.path = dir.path();
    a.name = std::move(name);
    a.host_url = server.base_url();
    return a;
  }
};

TEST_F(PlatformFactsTest, LogsLearnsTheCallerAndTheDeploymentId) {
  server.on("GET", fq::kIdentityPath).reply(fq::identity("u-1", "o-1", "ws-1"));
  server.on("GET", fake::kListPath)
      .reply(fake::list({fake::deployment("d-2", "my-agent-2"), fake::deployment("d-1", "my-agent")}));
  auto facts = gather(args::Cli{logs("My Agent")});

  EXPECT_EQ(facts.quillmere_host_url, server.base_url());
  EXPECT_EQ(facts.deployment_name, "my-agent");
  EXPECT_EQ(facts.deployment_id, "d-1");
  EXPECT_EQ(facts.user_id, "u-1");
  EXPECT_EQ(facts.org_id, "o-1");
  EXPECT_EQ(facts.workspace_id, "ws-1");
  EXPECT_EQ(server.requests_to("GET", fake::kListPath)[0].query, "name_contains=my-agent");
  EXPECT_EQ(server.requests_to("GET", fq::kIdentityPath)[0].header("X-Api-Key"), "key-1");
}

TEST_F(PlatformFactsTest, AnAgentEnvironmentLooksTheDeploymentUpByAgent) {
  server.on("GET", fq::kIdentityPath).reply(fq::identity("u-1", std::nullopt, std::nullopt));
  server.on("GET", fake::kListPath)
      .reply(fake::list({fake::deployment("p-1", "my-agent-staging", Json::object({{"is_preview", true}})),
                         fake::deployment("d-3", "my-agent-staging")}));
  args::DeployArgs deploy;
  deploy.path = dir.path();
  deploy.name = "my-agent";
  deploy.agent_environment = args::AgentEnvironment::Staging;
  deploy.host_url = server.base_url();
  auto facts = gather(args::Cli{deploy});

  EXPECT_EQ(facts.deployment_name, "my-agent-staging");
  EXPECT_EQ(facts.deployment_id, "d-3");
  EXPECT_EQ(server.requests_to("GET", fake::kListPath)[0].query, "agent_id=my-agent&agent_environment=staging");
}

TEST_F(PlatformFactsTest, AKnownDeploymentIdNeedsOnlyTheIdentity) {
  server.on("GET", fq::kIdentityPath).reply(fq::identity("u-1", "o-1", "ws-1"));
  args::PrepareArgs prepare;
  prepare.path = dir.path();
  prepare.deployment_id = "d-7";
  prepare.host_url = server.base_url();
  auto facts = gather(args::Cli{prepare});
  EXPECT_EQ(facts.deployment_id, "d-7");
  EXPECT_EQ(facts.user_id, "u-1");
  EXPECT_EQ(facts.deployment_name, std::nullopt);
}

TEST_F(PlatformFactsTest, NoRequestWithoutAKeyOrWithTelemetryOff) {
  // The fake server has no routes: any request fails the test.
  struct Case {
    std::string name;
    Environment env;
    bool wanted;
  };
  const Environment base = Environment().with("VYR_STATE_DIR", (dir / "state").string());
  const std::vector<Case> cases = {
      {"telemetry off", base.with("QUILLMERE_API_KEY", "key-1"), false},
      {"no key", base, true},
      {"legacy key only", base.with("ORVANE_API_KEY", "old"), true},
      {"legacy workspace", base.with("QUILLMERE_API_KEY", "key-1").with("QUILLMERE_TENANT_ID", "t"), true},
  };
  for (const auto& c : cases) {
    t.env = c.env;
    auto facts = gather(args::Cli{logs("my-agent")}, c.wanted);
    if (c.wanted) {
      EXPECT_EQ(facts.quillmere_host_url, server.base_url()) << c.name;
      EXPECT_EQ(facts.deployment_name, "my-agent") << c.name;
    } else {
      EXPECT_EQ(facts.quillmere_host_url, std::nullopt) << c.name;
      EXPECT_EQ(facts.deployment_name, std::nullopt) << c.name;
    }
    EXPECT_EQ(facts.user_id, std::nullopt) << c.name;
    EXPECT_EQ(facts.deployment_id, std::nullopt) << c.name;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(PlatformFactsTest, ChatReadsDotEnvLocalWhenThereIsNoDotEnv) {
  server.on("GET", fq::kIdentityPath).reply(fq::identity("u-9", std::nullopt, std::nullopt));
  test::write_text(dir / ".env.local", "QUILLMERE_ENDPOINT=" + server.base_url() + "\nQUILLMERE_API_KEY=local-key\n");
  t.env = Environment().with("VYR_STATE_DIR", (dir / "state").string());
  args::ChatArgs chat;
  chat.path = dir.path();
  auto facts = gather(args::Cli{chat});
  EXPECT_EQ(facts.user_id, "u-9");
  EXPECT_EQ(server.requests_to("GET", fq::kIdentityPath)[0].header("X-Api-Key"), "local-key");
}

TEST(PlatformFacts, HostOriginKeepsSchemeHostAndAnOtherThanDefaultPort) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"http://localhost:1980", "http://localhost:1980"},
      {"https://api.example.test:443/api", "https://api.example.test"},
      {"https://user:secret@api.example.test:8443/x?token=1", "https://api.example.test:8443"},
      {"ftp://api.example.test", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& [base, origin] : cases) EXPECT_EQ(host_origin(base), origin) << base;
}

}  // namespace
}  // namespace vyr::cli
