// The GitHub App status call and the webhook call, against a scripted Sealwick: every answer
// becomes one case of the check, and the webhook request's shape.
#include "quillmere/github_channel.hpp"

#include <gtest/gtest.h>

#include "support/error_text.hpp"
#include "support/fake_sealwick.hpp"
#include "support/test_context.hpp"

namespace vyr::quillmere {
namespace {

using test::Answer;
using Kind = GitHubChannelCheck::Kind;

struct StatusTest : ::testing::Test {
  test::FakeServer server;
  test::FakeSealwick sealwick{server};
  test::TestContext t;
  PlatformClient client = new_platform_client(t.http, server.base_url(), server.base_url(), "key-1", "ws-1");
};

TEST_F(StatusTest, AnswersBecomeCases) {
  struct Case {
    Answer answer;
    Kind kind;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {Answer::json(200, R"({"github":null})"), Kind::NotCreated, ""},
      {Answer::json(200, "{}"), Kind::NotCreated, ""},
      {Answer::json(404, R"({"detail":"gone"})"), Kind::NoApp, ""},
      {Answer::json(403, R"({"detail":"no"})"), Kind::NoApp, ""},
      {Answer::json(422, R"({"detail":"bad key"})"), Kind::CredentialsRejected, ""},
      {Answer::json(500, R"({"detail":"down"})"), Kind::Unchecked, "HTTP 500"},
      {Answer::json(200, R"({"github":{"app":{"id":1,"owner":{"login":"a"}}}})"), Kind::Unchecked,
       "Sealwick returned an unexpected GitHub App status"},
      {Answer::json(200, R"({"github":{"app":{"id":-1,"slug":"s","owner":{"login":"a"}}}})"), Kind::Unchecked,
       "Sealwick returned an unexpected GitHub App status"},
      {Answer::json(200, R"({"github":null,"github":null})"), Kind::Unchecked,
       "Sealwick returned an unexpected GitHub App status"},
      {Answer::json(200, "[]"), Kind::Unchecked, "Sealwick returned an unexpected GitHub App status"},
      {Answer::text(200, "not json"), Kind::Unchecked, "Sealwick returned an unexpected GitHub App status"},
  };
  for (const auto& c : cases) {
    sealwick.app("GET", test::kAppA).reply(c.answer);
    auto check = fetch_github_channel_status(client, test::kAppA);
    EXPECT_EQ(check.kind, c.kind) << c.answer.body;
    EXPECT_EQ(check.reason, c.reason) << c.answer.body;
  }
  auto request = sealwick.requests_to("GET", std::string("/v1/sealwick/apps/") + test::kAppA)[0];
  EXPECT_EQ(request.query, "include=repositories");
  EXPECT_EQ(request.header("X-Api-Key"), "key-1");
}

TEST_F(StatusTest, FoundReadsTheWholeRecord) {
  sealwick.app("GET", test::kAppA)
      .reply(Answer::json(200, R"({"app_metadata":{"bot_id":"+12345"},"github":{
        "app":{"id":7,"slug":"acme-bot","owner":{"login":"acme","type":"Organization"},"permissions":{"issues":"write",
               "contents":"read"},"events":["push","issues"],"bot_id":99,"webhook_url":"https://r.test/gh","extra":1},
        "installations":[{"id":3,"account":{"login":"acme"}},
                         {"id":4,"account":{"login":"ann","type":"User"},"repository_selection":"selected",
                          "repositories":["ann/x"],"repositories_truncated":true,"permissions":{"issues":"read"},
                          "suspended_at":"2026-01-01","settings_url":null}],
        "installation_requests":[{"account":{"login":"corp"},"requester":{"login":"bob"}},{"account":{"login":"o"}}]}})"));
  auto check = fetch_github_channel_status(client, test::kAppA);
  ASSERT_EQ(check.kind, Kind::Found) << check.reason;
  EXPECT_EQ(check.metadata_bot_id, 12345u);
  const auto& status = *check.status;
  EXPECT_EQ(status.app.id, 7u);
  EXPECT_EQ(status.app.bot_id, 99u);
  EXPECT_EQ(status.app.name, "");
  EXPECT_EQ(status.app.owner.type, "Organization");
  EXPECT_EQ(status.app.permissions.begin()->first, "contents");
  EXPECT_EQ(status.app.events, (std::vector<std::string>{"push", "issues"}));
  EXPECT_EQ(status.app.webhook_url, "https://r.test/gh");
  ASSERT_EQ(status.installations.size(), 2u);
  EXPECT_EQ(status.installations[0].repository_selection, "");
  EXPECT_TRUE(status.installations[0].repositories.empty());
  EXPECT_TRUE(status.installations[0].permissions.empty());
  EXPECT_EQ(status.installations[0].account.type, "");
  EXPECT_TRUE(status.installations[1].repositories_truncated);
  EXPECT_EQ(status.installations[1].suspended_at, "2026-01-01");
  EXPECT_FALSE(status.installations[1].settings_url);
  ASSERT_EQ(status.installation_requests.size(), 2u);
  EXPECT_EQ(status.installation_requests[0].requester->login, "bob");
  EXPECT_FALSE(status.installation_requests[1].requester);
}

TEST(GitHubStatusRecord, MetadataBotIdIsReadApartFromTheApps) {
  for (const auto& [text, want] : std::vector<std::pair<std::string, std::optional<std::uint64_t>>>{
           {"12345", 12345u}, {"+12345", 12345u}, {"12a", std::nullopt}, {"-1", std::nullopt}, {"", std::nullopt},
           {"18446744073709551615", 18446744073709551615u}, {"18446744073709551616", std::nullopt}}) {
    Json answer = Json{{"app_metadata", {{"bot_id", text}}},
                       {"github", {{"app", {{"id", 1}, {"slug", "s"}, {"owner", {{"login", "a"}}}, {"bot_id", 5}}}}}};
    auto check = github_channel_check_from_json(answer);
    EXPECT_EQ(check.metadata_bot_id, want) << text;
    EXPECT_EQ(check.status->app.bot_id, 5u);
  }
}

TEST_F(StatusTest, UnreachableSealwickAndBadIds) {
  test::TestContext other;
  auto refused = new_platform_client(other.http, "http://127.0.0.1:1", "http://127.0.0.1:1", "k", std::nullopt);
  auto check = fetch_github_channel_status(refused, test::kAppA);
  EXPECT_EQ(check.kind, Kind::Unchecked);
  EXPECT_EQ(check.reason, "Sealwick could not be reached");
  // An id that is not a UUID never reaches a path.
  check = fetch_github_channel_status(client, "../connections");
  EXPECT_EQ(check.kind, Kind::Unchecked);
  EXPECT_NE(check.reason.find("is not a UUID"), std::string::npos);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(StatusTest, WebhookCall) {
  EXPECT_EQ(test::error_text([&] { set_github_app_webhook(client, std::nullopt, "https://r.test/gh"); }),
            "the GitHub App is not set up yet");
  EXPECT_TRUE(server.requests().empty());
  sealwick.app("PATCH", test::kAppA).reply(Answer::json(200, "not even json")).reply(Answer::json(409, R"({"detail":"no"})"));
  set_github_app_webhook(client, std::string(test::kAppA), "https://r.test/gh");
  EXPECT_EQ(server.requests()[0].body, R"({"manifest":{"webhook_url":"https://r.test/gh"},"overwrite_external":true})");
  EXPECT_EQ(test::error_text([&] { set_github_app_webhook(client, std::string(test::kAppA), "https://r.test/gh"); }),
            "no (HTTP 409)");
}

}  // namespace
}  // namespace vyr::quillmere
