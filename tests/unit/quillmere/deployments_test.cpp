/*
 * Checks the deployment calls of PlatformClient against a FakeServer. find_deployment finds a
 * deployment by exact name or by agent target, and get_deployment and the create calls are checked
 * by the request bodies they send. The JSON helpers under test pick an id, a URL or a managed flag
 * out of records whose shape may vary. lookup_deployment_id is checked to turn every failure into
 * nullopt. Replies are queued per route and used one per call, and server.requests() records what
 * was sent, in order, for the checks at the end.
 */
#include "quillmere/deployments.hpp"

#include <gtest/gtest.h>

#include "support/error_text.hpp"
#include "support/fake_deployments.hpp"
#include "support/fake_server.hpp"
#include "support/test_context.hpp"

namespace vyr::quillmere {
namespace {

using test::Answer;
using test::FakeServer;
namespace fake = test::deployments;

// The fixture passes the base URL with a trailing '/' as the first URL and without one as the
// second. The key "key-1" and workspace "ws-1" come back as the X-Api-Key and X-Tenant-Id headers.
struct DeploymentsTest : ::testing::Test {
  FakeServer server;
  test::TestContext t;
  PlatformClient client() {
    return new_platform_client(t.http, server.base_url() + "/", server.base_url(), "key-1", "ws-1");
  }
};

TEST_F(DeploymentsTest, FindsByExactNameOrFirstNonPreviewOfTheAgent) {
  // Three replies for the three find_deployment calls below, in order.
  server.on("GET", fake::kListPath)
      .reply(fake::list({fake::deployment("d2", "my-agent-2"), fake::deployment("d1", "my-agent")}))
      .reply(fake::list({fake::deployment("p", "a", {{"is_preview", true}}),
                         fake::deployment("s", "a-staging", {{"is_preview", "true"}})}))
      .reply(Answer::json(200, R"({"resources":[]})"));
  PlatformClient c = client();

  // name_contains can return near matches, so the exact "my-agent" is chosen even though
  // "my-agent-2" is listed first.
  auto named = find_deployment(c, "my-agent", std::nullopt);
  ASSERT_TRUE(named);
  EXPECT_EQ((*named)["id"], "d1");
  // Only the boolean true marks a preview.
  auto agent = find_deployment(c, "ignored", AgentTarget{"support", compile::AgentEnvironment::Staging});
  ASSERT_TRUE(agent);
  EXPECT_EQ((*agent)["id"], "s");
  // An empty resource list gives nullopt rather than an error.
  EXPECT_EQ(find_deployment(c, "gone", std::nullopt), std::nullopt);

  auto r = server.requests();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].query, "name_contains=my-agent");
  EXPECT_EQ(r[1].query, "agent_id=support&agent_environment=staging");
  EXPECT_EQ(r[0].header("X-Api-Key"), "key-1");
  EXPECT_EQ(r[0].header("X-Tenant-Id"), "ws-1");
  // Authentication uses the key header alone, with no x-auth-scheme header.
  EXPECT_EQ(r[0].header("x-auth-scheme"), std::nullopt);
}

TEST(DeploymentListShapes, AnswersOfAnotherShapeFindNothing) {
  // A body that is not an object, or whose "resources" is not an array, finds nothing. Non-object
  // elements and elements whose name is not a string are skipped. In the fourth and fifth cases
  // the first element named "a" lacks a string id, so the later "late" and "second" are never
  // reached.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"(null)", std::nullopt},
      {R"([{"id":"x","name":"a"}])", std::nullopt},
      {R"({"resources":{"id":"x","name":"a"}})", std::nullopt},
      {R"({"resources":[7,{"name":1,"id":"n"},{"name":"a"},{"name":"a","id":"late"}]})", std::nullopt},
      {R"({"resources":[{"name":"a","id":5},{"name":"a","id":"second"}]})", std::nullopt},
      {R"({"resources":[{"name":"b","id":"b1"},{"name":"a","id":"a1"}]})", "a1"},
  };
  for (const auto& [body, id] : cases) {
    // The first element named "a" decides, even when it has no usable id.
    EXPECT_EQ(deployment_id_by_name(Json::parse(body), "a"), id) << body;
  }
  // With no resources there is no non-preview deployment either.
  EXPECT_EQ(first_non_preview_deployment(Json::parse(R"({"resources":[]})")), std::nullopt);
}

TEST_F(DeploymentsTest, GetAndCreateRequests) {
  server.on("GET", "/v2/deployments/d-1").reply(Answer::json(200, R"({"id":"d-1"})"));
  // "../secrets" is sent as "..%2Fsecrets", so the request stays under /v2/deployments/.
  server.on("GET", "/v2/deployments/..%2Fsecrets").reply(Answer::json(404, R"({"detail":"no such deployment"})"));
  server.on("POST", fake::kListPath)
      .reply(Answer::json(201, R"({"id":"new-1"})"))
      .reply(Answer::json(201, R"({"id":"new-2"})"))
      .reply(Answer::json(422, R"({"detail":[{"type":"missing","loc":["body","name"]}]})"));
  PlatformClient c = client();

  EXPECT_EQ(get_deployment(c, "d-1")["id"], "d-1");
  // An id cannot walk out of its segment.
  EXPECT_EQ(test::error_text([&] { get_deployment(c, "../secrets"); }), "no such deployment (HTTP 404)");

  // Secrets are sent in the given order as name/value objects.
  const std::vector<DeploymentSecret> secrets = {{"A", "1"}, {"B", "2"}};
  EXPECT_EQ(create_source_deployment(c, "name", "my-agent", false, secrets)["id"], "new-1");
  EXPECT_EQ(create_image_deployment(c, "agent",
                                    agent_target_json({"support", compile::AgentEnvironment::Production}),
                                    "registry.test/img@sha256:ab", {})["id"],
            "new-2");
  // With the fourth argument true, the body asks for deployment_type "prod" instead of "dev". The
  // 422 detail is decoded into the same message that ApiError gives.
  EXPECT_EQ(test::error_text([&] { create_source_deployment(c, "name", "x", true, {}); }),
            "Missing required field 'name' (HTTP 422)");

  auto posts = server.requests_to("POST", fake::kListPath);
  ASSERT_EQ(posts.size(), 3u);
  // The bodies are compared as exact strings, so the order of the fields is part of the contract:
  // source, source_config, source_revision_config, managed_cindral, then the name or the agent,
  // then secrets.
  EXPECT_EQ(posts[0].body,
            R"({"source":"internal_source","source_config":{"deployment_type":"dev"},"source_revision_config":{},)"
            R"("managed_cindral":true,"name":"my-agent","secrets":[{"name":"A","value":"1"},{"name":"B","value":"2"}]})");
  // The image URI goes in source_revision_config, the agent object comes from agent_target_json,
  // and an empty secret list is still sent as [].
  EXPECT_EQ(posts[1].body,
            R"({"source":"external_docker","source_config":{"resource_spec":{}},)"
            R"("source_revision_config":{"image_uri":"registry.test/img@sha256:ab"},"managed_cindral":true,)"
            R"("agent":{"agent_id":"support","environment":"production"},"secrets":[]})");
  EXPECT_EQ(posts[2].json()["source_config"]["deployment_type"], "prod");
}

TEST(DeploymentFacts, RunhallUrlTakesTheFirstWebUrlInKeyOrder) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"({"url":"https://top.test/ ","source_config":{"deployment_url":"https://nested.test"}})", "https://top.test"},
      {R"({"deployment_url":"ftp://files.test","api_url":"http://api.test//"})", "http://api.test"},
      {R"({"deployment_url":"  ","url":7,"active_revision":{"custom_url":"https://custom.test"}})",
       "https://custom.test"},
      // Inside a nested object, custom_url comes after the six keys; source_config before the revisions.
      {R"({"latest_revision":{"url":"https://late.test"},"source_config":{"custom_url":"https://c.test",)"
       R"("app_url":"https://app.test"}})",
       "https://app.test"},
      {R"({"custom_url":"https://top-custom.test"})", std::nullopt},
      {R"({"source_config":"https://not-an-object.test"})", std::nullopt},
      {R"([])", std::nullopt},
  };
  for (const auto& [record, url] : cases) EXPECT_EQ(deployment_url_of(Json::parse(record)), url) << record;
}

TEST(DeploymentFacts, ManagedFlagIsTheFirstBooleanOfTheTwoNames) {
  // The first of is_managed_cindral and managed_cindral that holds a boolean decides. "yes" is
  // skipped, so false comes from the second name, and null counts as no answer.
  const std::vector<std::pair<std::string, std::optional<bool>>> cases = {
      {R"({"is_managed_cindral":"yes","managed_cindral":false})", false},
      {R"({"is_managed_cindral":true,"managed_cindral":false})", true},
      {R"({"managed_cindral":true})", true},
      {R"({"is_managed_cindral":null})", std::nullopt},
      {R"({})", std::nullopt},
  };
  for (const auto& [object, flag] : cases) EXPECT_EQ(managed_agent_flag(Json::parse(object)), flag) << object;
  EXPECT_EQ(not_managed_deployment_error("a").chain_text(),
            "A deployment named 'a' exists but is not a Managed Cindral. Recreate it with `vyr deploy`.");
  // This is a UserInput error, with `vyr deploy` named in the text as the way out.
  EXPECT_EQ(classify_error_chain(not_managed_deployment_error("a")), ErrorCategory::UserInput);
}

TEST_F(DeploymentsTest, LookupForTheUsageEventNeverFails) {
  // The three replies are a record with an id, a record without an id, and a 500.
  server.on("GET", fake::kListPath)
      .reply(fake::list({fake::deployment("d1", "a")}))
      .reply(fake::list({Json::object({{"name", "a"}})}))
      .reply(Answer::json(500, "{}"));
  PlatformClient c = client();
  EXPECT_EQ(lookup_deployment_id(c, "a", std::nullopt), "d1");
  EXPECT_EQ(lookup_deployment_id(c, "a", std::nullopt), std::nullopt);
  // The 500 gives nullopt instead of throwing.
  EXPECT_EQ(lookup_deployment_id(c, "a", std::nullopt), std::nullopt);
  EXPECT_EQ(lookup_deployment_id(c, std::nullopt, std::nullopt), std::nullopt);
  // Only three requests were made, so a missing name returns nullopt without asking the server.
  EXPECT_EQ(server.requests().size(), 3u);
}

}  // namespace
}  // namespace vyr::quillmere
