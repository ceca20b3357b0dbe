#include "quillmere/runtime_crons.hpp"

#include <gtest/gtest.h>

#include "support/error_text.hpp"
#include "support/fake_runhall.hpp"
#include "support/fake_server.hpp"
#include "support/test_context.hpp"

namespace vyr::quillmere {
namespace {

using test::Answer;
using test::FakeServer;
namespace fake_runhall = test::runhall;

TEST(ManagedCrons, RuleTable) {
  struct Case {
    std::string metadata;
    bool loose;
    bool strict;
  };
  const std::vector<Case> cases = {
      {R"({"vyr_managed":true,"vyr_managed_by":"deploy"})", true, true},
      {R"({"vyr_managed":true,"vyr_managed_by":"user"})", true, false},
      {R"({"vyr_managed":true,"vyr_managed_by":null,"vyr_schedule":"daily"})", true, false},
      {R"({"vyr_managed":true,"vyr_schedule":"daily"})", true, true},
      {R"({"vyr_managed":true,"vyr_schedule":""})", true, false},
      {R"({"vyr_managed":true})", true, false},
      {R"({"vyr_managed":"true","vyr_managed_by":"deploy"})", false, false},
      {R"({"vyr_managed":false,"vyr_managed_by":"deploy"})", false, false},
      {R"("vyr_managed")", false, false},
  };
  for (const auto& c : cases) {
    Json cron = fake_runhall::cron("c", Json::parse(c.metadata));
    EXPECT_EQ(is_managed_cron(cron, ManagedCronRule::Loose), c.loose) << c.metadata;
    EXPECT_EQ(is_managed_cron(cron, ManagedCronRule::Strict), c.strict) << c.metadata;
  }
  EXPECT_EQ((ManagedCronMetadata{"deploy", "daily"}.to_json()).dump(),
            R"({"vyr_managed":true,"vyr_managed_by":"deploy","vyr_schedule":"daily"})");
}

TEST(ManagedCrons, IdsOfBothAnswerShapes) {
  const Json managed = Json::object({{"vyr_managed", true}});
  Json list = Json::array({fake_runhall::cron("a", managed), Json::object({{"metadata", managed}}),
                           fake_runhall::cron("b", Json::object()), fake_runhall::cron("c", managed)});
  EXPECT_EQ(managed_cron_ids(list, ManagedCronRule::Loose), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(managed_cron_ids(Json::object({{"items", list}}), ManagedCronRule::Loose),
            (std::vector<std::string>{"a", "c"}));
  for (const char* bad : {R"({"items":{}})", R"({"crons":[]})", "null", "7"}) {
    EXPECT_EQ(test::error_text([&] { cron_search_parse_context(Json::parse(bad), ManagedCronRule::Loose); }),
              "failed to parse managed cron search response: unexpected cron search response shape: expected a JSON "
              "array or an object with an \"items\" array")
        << bad;
  }
  EXPECT_EQ(schedule_summary_line(3, 2), "Reconciled 3 schedule(s)");
  EXPECT_EQ(schedule_summary_line(std::nullopt, 2), "Removed 2 schedule(s)");
  EXPECT_EQ(schedule_summary_line(std::nullopt, std::nullopt), std::nullopt);
}

struct RemoveCronsTest : ::testing::Test {
  FakeServer server;
  test::TestContext t;
  PlatformClient client() { return new_platform_client(t.http, "https://h.invalid", "https://api.invalid", "key-1", "ws-1"); }
};

TEST_F(RemoveCronsTest, SearchesEveryPageThenDeletesTheManagedOnes) {
  auto first = fake_runhall::deploy_crons("d", 100);
  Json second = Json::object(
      {{"items", Json::array({fake_runhall::cron("user-1", Json::object({{"vyr_managed", true}, {"vyr_managed_by", "user"}}))})}});
  server.on("POST", fake_runhall::kCronSearchPath)
      .reply(Answer::json_of(200, Json(first)))
      .reply(Answer::json_of(200, second));
  for (int i = 0; i < 100; ++i) server.on("DELETE", fake_runhall::cron_path("d" + std::to_string(i))).reply(Answer::empty(204));

  EXPECT_EQ(remove_managed_crons(client(), server.base_url() + "/", ManagedCronRule::Strict), 100u);
  auto searches = server.requests_to("POST", fake_runhall::kCronSearchPath);
  ASSERT_EQ(searches.size(), 2u);
  EXPECT_EQ(searches[0].body, R"({"limit":100,"offset":0,"sort_by":"created_at","sort_order":"asc"})");
  EXPECT_EQ(searches[1].json()["offset"], 100);
  EXPECT_EQ(searches[0].header("x-auth-scheme"), "quillmere");
  EXPECT_EQ(searches[0].header("X-Api-Key"), "key-1");
  EXPECT_EQ(server.requests_to("DELETE", fake_runhall::cron_path("d0"))[0].header("x-auth-scheme"), "quillmere");
}

TEST_F(RemoveCronsTest, FailuresStopTheRemoval) {
  const Json managed = Json::object({{"vyr_managed", true}});
  struct Case {
    std::vector<Answer> searches;
    std::vector<std::pair<std::string, Answer>> deletes;
    std::string error;
  };
  const auto full = Answer::json_of(200, Json(fake_runhall::deploy_crons("d", 2)));
  const std::vector<Case> cases = {
      {{Answer::json(200, R"({"crons":[]})")}, {}, "failed to search existing managed crons: unexpected cron search response shape: expected a JSON array or an object with an \"items\" array"},
      {{Answer::json(502, R"({"detail":"runtime down"})")}, {}, "failed to search existing managed crons: runtime down (HTTP 502)"},
      {{full, full}, {}, "failed to search existing managed crons: the cron search repeated a page at offset 2; the server ignores paging"},
      {{full, Answer::json_of(200, Json(fake_runhall::deploy_crons("e", 2))), Answer::json_of(200, Json(fake_runhall::deploy_crons("f", 2)))},
       {},
       "failed to search existing managed crons: the cron search did not end after 3 pages"},
      {{Answer::json_of(200, Json::array({fake_runhall::cron("a", managed), fake_runhall::cron("b", managed)})),
        Answer::json_of(200, Json::array({fake_runhall::cron("c", managed)}))},
       {{"a", Answer::empty(204)}, {"b", Answer::json(500, R"({"detail":"locked"})")}},
       "failed to delete existing cron b: locked (HTTP 500)"},
  };
  for (const auto& c : cases) {
    FakeServer s;
    auto& search = s.on("POST", fake_runhall::kCronSearchPath);
    for (const auto& a : c.searches) search.reply(a);
    for (const auto& [id, a] : c.deletes) s.on("DELETE", fake_runhall::cron_path(id)).reply(a);
    EXPECT_EQ(test::error_text([&] { remove_managed_crons(client(), s.base_url(), ManagedCronRule::Loose, {2, 3}); }),
              c.error);
    // Nothing past the failed delete is tried.
    EXPECT_TRUE(s.requests_to("DELETE", fake_runhall::cron_path("c")).empty());
  }
}

}  // namespace
}  // namespace vyr::quillmere
