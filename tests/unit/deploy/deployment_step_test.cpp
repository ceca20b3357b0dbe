// Finding or creating the deployment, and the facts read from a deployment object.
#include "deploy/deployment_step.hpp"

#include <gtest/gtest.h>

#include "quillmere/platform_urls.hpp"
#include "support/error_text.hpp"
#include "support/fake_server.hpp"
#include "support/test_context.hpp"
#include "util/http_client.hpp"

namespace vyr::deploy {
namespace {

using test::Answer;

// The envelope the deployment list endpoint answers with.
Answer resource_list(const Json& resources) { return Answer::json_of(200, Json{{"resources", resources}}); }

// Points one platform client at the fake server for both of its URLs, with a source target named
// "shop" and no agent; step() builds a fresh step over them on each call.
struct StepFixture {
  test::TestContext t;
  test::FakeServer server;
  quillmere::PlatformClient client =
      quillmere::new_platform_client(t.http, server.base_url(), server.base_url(), "key", std::nullopt);
  DeploymentTarget target{"shop", std::nullopt};
  DeploymentStep step() { return {t.terminal.terminal, client, target, false}; }
  std::string err() const { return t.terminal.err.str(); }
};

// A timeout is recognised by its error kind even under added context, or by "timed out" in a plain
// message; a connection refusal is not a timeout.
TEST(DeploymentStep, TimeoutsAreRecognisedByKindOrText) {
  EXPECT_TRUE(is_timeout_error(http::http_error(http::ErrorKind::TimedOut, "slow").context("POST /v2 request failed")));
  EXPECT_TRUE(is_timeout_error(error_msg("curl: Operation timed out; operation timed out after 120000 ms")));
  EXPECT_FALSE(is_timeout_error(http::http_error(http::ErrorKind::Connect, "refused")));
}

TEST(DeploymentStep, ACreateThatTimedOutIsFoundOnTheNextLookUp) {
  {
    StepFixture f;
    // The first list is empty, so a create is attempted; after the create times out, the second
    // list shows dep-7, and its id is returned.
    f.server.on("GET", "/v2/deployments")
        .reply(resource_list(Json::array()))
        .reply(resource_list(Json::array({Json{{"id", "dep-7"}, {"name", "shop"}}})));
    auto id = find_or_create_source_deployment(f.step(), {}, [] () -> Json {
      throw http::http_error(http::ErrorKind::TimedOut, "timed out").context("POST /v2/deployments request failed");
    });
    EXPECT_EQ(id, "dep-7");
    EXPECT_NE(f.err().find("Create request timed out — checking whether the deployment exists"), std::string::npos);
    EXPECT_NE(f.err().find("Found deployment dep-7 (created despite timeout)"), std::string::npos);
  }
  {
    // Not there either: the create's own error goes on.
    StepFixture f;
    // Both look-ups are empty, so the create's own error is rethrown with its context text intact.
    f.server.on("GET", "/v2/deployments").reply(resource_list(Json::array())).reply(resource_list(Json::array()));
    auto text = test::error_text([&] {
      find_or_create_source_deployment(f.step(), {}, []() -> Json {
        throw http::http_error(http::ErrorKind::TimedOut, "timed out").context("POST /v2/deployments request failed");
      });
    });
    EXPECT_EQ(text, "POST /v2/deployments request failed: timed out");
    EXPECT_NE(f.err().find("Could not create the deployment"), std::string::npos);
  }
}

TEST(DeploymentStep, AgentModeUsesThePlatformsNameForTheDeployment) {
  StepFixture f;
  f.target.name = "support-staging";
  // With an agent target the look-up filters by agent id and environment in the query, skips the
  // preview entry and uses the other match.
  f.target.agent = quillmere::AgentTarget{"support", compile::AgentEnvironment::Staging};
  f.server.on("GET", "/v2/deployments")
      .reply(resource_list(Json::array({Json{{"id", "p"}, {"name", "preview"}, {"is_preview", true}},
                               Json{{"id", "dep-2"}, {"name", "Support (staging)"}}})));
  EXPECT_EQ(find_or_create_source_deployment(f.step(), {}), "dep-2");
  // The platform's name for the match is what gets printed, not the target name.
  EXPECT_NE(f.err().find("Deployment: Support (staging)"), std::string::npos);
  EXPECT_EQ(f.server.requests()[0].query, "agent_id=support&agent_environment=staging");
}

TEST(DeploymentStep, AnExistingImageDeploymentMustBeBuiltFromAnImage) {
  StepFixture f;
  f.server.on("GET", "/v2/deployments")
      .reply(resource_list(Json::array({Json{{"id", "dep-3"}, {"name", "shop"}, {"source", "github"}}})));
  // An existing deployment built from another source type is refused, since source types cannot be
  // changed.
  EXPECT_EQ(test::error_text([&] { find_or_create_image_deployment(f.step(), "r/a@sha256:x", {}); }),
            "deployment 'shop' uses source 'github'; deployment source types cannot be changed, so delete it or use a "
            "different --name");
  EXPECT_NE(f.err().find("Existing deployment uses a different source type"), std::string::npos);
  // A deployment with no source field is reported as source 'unknown', while external_docker
  // passes without throwing.
  EXPECT_NE(test::error_text([&] { check_image_source_type("shop", Json::object()); }).find("uses source 'unknown'"),
            std::string::npos);
  check_image_source_type("shop", Json{{"source", "external_docker"}});
}

TEST(DeploymentStep, FactsOfADeploymentObject) {
  const std::string host = "https://host.example.test";
  // Tenant and url values are trimmed, and trailing slashes are dropped from the url.
  Json deployment = {{"tenant_id", " t-1 "}, {"url", " https://shop.example.test// "}};
  EXPECT_EQ(tenant_id_of(deployment), "t-1");
  EXPECT_EQ(dashboard_url(deployment, "dep-1", host),
            quillmere::web_app_url(host) + "/o/t-1/host/deployments/dep-1");
  // A blank tenant gives no dashboard URL.
  EXPECT_EQ(dashboard_url(Json{{"tenant_id", "  "}}, "dep-1", host), std::nullopt);
  EXPECT_EQ(public_api_url_of(deployment), "https://shop.example.test");
  for (const char* local :
       {"http://localhost:2024", "http://127.0.0.1:8123/", "http://[::1]:9000", "http://u:pw@127.0.0.1:8123"}) {
    EXPECT_EQ(public_api_url_of(Json{{"url", local}}), std::nullopt) << local;
  }
  EXPECT_TRUE(is_managed_deployment(Json{{"metadata", {{"managed_cindral", true}}}}));
  // A top-level managed_cindral is not enough when metadata says is_managed_cindral is false.
  EXPECT_FALSE(is_managed_deployment(Json{{"metadata", {{"is_managed_cindral", false}}}, {"managed_cindral", true}}));
  EXPECT_FALSE(is_managed_deployment(Json::object()));
}

}  // namespace
}  // namespace vyr::deploy
