#include "quillmere/sandboxes.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/error_text.hpp"
#include "support/fake_sandboxes.hpp"
#include "support/fake_server.hpp"
#include "support/test_context.hpp"

namespace vyr::quillmere {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::FakeServer;
namespace fake_sandboxes = test::sandboxes;

struct SandboxesTest : ::testing::Test {
  FakeServer server;
  test::TestContext t;
  PlatformClient client() {
    return new_platform_client(t.http, "https://host.invalid", server.base_url(), "key-1", std::nullopt);
  }
  SnapshotWait wait() { return {t.clock, t.interrupt}; }
};

TEST(SandboxUrls, Bases) {
  EXPECT_EQ(sandbox_api_url(" https://api.test// "), "https://api.test/v2/sandboxes");
  EXPECT_EQ(sandbox_api_url(" / "), std::nullopt);
  EXPECT_EQ(sandbox_api_url(""), std::nullopt);
  test::TestContext t;
  PlatformClient c = new_platform_client(t.http, "https://h.test", "https://api.test", "k", std::nullopt);
  EXPECT_EQ(sandboxes_base_url(c), "https://api.test/v2/sandboxes");
  c.api_url.reset();
  EXPECT_EQ(test::error_text([&] { sandboxes_base_url(c); }),
            "the Quillmere platform API is not available for this host");
  EXPECT_EQ(test::error_text([&] { delete_sandbox_box(c, "x"); }),
            "the Quillmere platform API is not available for this host");
}

TEST_F(SandboxesTest, BoxesProbeAndDeletes) {
  server.on("GET", fake_sandboxes::kBoxesPath).reply(Answer::json(200, R"({"sandboxes":[]})")).reply(Answer::json(401, R"({"detail":"bad key"})"));
  server.on("DELETE", "/v2/sandboxes/boxes/builder-1").reply(Answer::empty(204)).reply(Answer::text(404, "gone"));
  server.on("DELETE", "/v2/sandboxes/boxes/a%2Fb").reply(Answer::json(500, R"({"detail":"busy"})"));
  PlatformClient c = client();
  probe_sandbox_api(c);
  EXPECT_EQ(test::error_text([&] { probe_sandbox_api(c); }), "bad key (HTTP 401)");
  delete_sandbox_box(c, "builder-1");
  delete_sandbox_box(c, "builder-1");
  EXPECT_EQ(test::error_text([&] { delete_sandbox_box(c, "a/b"); }), "busy (HTTP 500)");
  EXPECT_EQ(server.requests_to("GET", fake_sandboxes::kBoxesPath)[0].query, "limit=1&offset=0");
  EXPECT_EQ(server.requests_to("DELETE", "/v2/sandboxes/boxes/builder-1")[0].header("Content-Length"), "0");
}

TEST_F(SandboxesTest, SnapshotDeleteOutcomes) {
  const std::string path = std::string(fake_sandboxes::kSnapshotsPath) + "/snap-1";
  server.on("DELETE", path)
      .reply(Answer::empty(204))
      .reply(Answer::text(404, "not json"))
      .reply(Answer::json(409, R"({"detail":"in use"})"))
      .reply(Answer::json(500, R"({"detail":"oops"})"));
  PlatformClient c = client();
  EXPECT_EQ(delete_snapshot(c, "snap-1"), SnapshotDeleteOutcome::Deleted);
  EXPECT_EQ(delete_snapshot(c, "snap-1"), SnapshotDeleteOutcome::Absent);
  EXPECT_EQ(delete_snapshot(c, "snap-1"), SnapshotDeleteOutcome::InUse);
  EXPECT_EQ(test::error_text([&] { delete_snapshot(c, "snap-1"); }), "oops (HTTP 500)");
  PlatformClient nowhere = c;
  nowhere.api_url = "http://127.0.0.1:1";
  EXPECT_EQ(test::error_text([&] { delete_snapshot(nowhere, "snap-1"); }).rfind("DELETE /snapshots/snap-1 request failed: ", 0),
            0u);
}

TEST_F(SandboxesTest, CreateWaitsForReadyPollingEveryTwoSeconds) {
  server.on("POST", fake_sandboxes::kSnapshotsPath).reply(Answer::json(201, R"({"id":"s1","status":"pending"})"));
  server.on("GET", std::string(fake_sandboxes::kSnapshotsPath) + "/s1")
      .reply(fake_sandboxes::snapshot_answer("s1", std::nullopt))
      .reply(fake_sandboxes::snapshot_answer("s1", "building"))
      .reply(fake_sandboxes::snapshot_answer("s1", "ready"));
  SnapshotSummary ready = create_snapshot(client(), "recipe-abc", "python:3.12", "reg-1", wait());
  EXPECT_EQ(ready.id, "s1");
  EXPECT_EQ(ready.status, "ready");
  EXPECT_EQ(t.clock.sleeps(), (std::vector<std::chrono::milliseconds>{2s, 2s}));
  EXPECT_EQ(server.requests_to("POST", fake_sandboxes::kSnapshotsPath)[0].body,
            R"({"name":"recipe-abc","docker_image":"python:3.12","fs_capacity_bytes":1073741824,"registry_id":"reg-1"})");
}

TEST_F(SandboxesTest, WaitEndsOnFailureDeadlineOrCtrlC) {
  const std::string path = std::string(fake_sandboxes::kSnapshotsPath) + "/s1";
  server.on("GET", path)
      .reply(fake_sandboxes::snapshot_answer("s1", "failed"))
      .reply(Answer::json(200, R"({"status":"ready"})"))
      .reply(Answer::json(503, R"({"detail":"later"})"))
      .reply(fake_sandboxes::snapshot_answer("s1", "building"))
      .reply_always(fake_sandboxes::snapshot_answer("s1", "building"));
  PlatformClient c = client();
  EXPECT_EQ(test::error_text([&] { wait_for_snapshot_ready(c, "s1", 300s, wait()); }), "snapshot s1 failed to become ready");
  EXPECT_EQ(test::error_text([&] { wait_for_snapshot_ready(c, "s1", 300s, wait()); }),
            "failed to decode the snapshot response: missing field `id`");
  EXPECT_EQ(test::error_text([&] { wait_for_snapshot_ready(c, "s1", 300s, wait()); }), "later (HTTP 503)");

  // Ctrl-C during the first pause ends the wait as a cancellation.
  t.clock.on_sleep = [&] { t.interrupt.set(); };
  try {
    wait_for_snapshot_ready(c, "s1", 300s, wait());
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_TRUE(is_cancelled(e));
  }
}

TEST_F(SandboxesTest, WaitGivesUpAtTheDeadline) {
  server.on("GET", std::string(fake_sandboxes::kSnapshotsPath) + "/s1").reply_always(fake_sandboxes::snapshot_answer("s1", "building"));
  EXPECT_EQ(test::error_text([&] { wait_for_snapshot_ready(client(), "s1", 7s, wait()); }),
            "snapshot s1 did not become ready within 7s");
  // Looks at 0, 2, 4 and 6 seconds; by 8 the deadline has passed, and no look starts then.
  EXPECT_EQ(t.clock.sleeps().size(), 4u);
  EXPECT_EQ(server.requests().size(), 4u);
}

TEST_F(SandboxesTest, ALookThatHangsIsCutByCtrlCAndByTheDeadline) {
  const std::string path = std::string(fake_sandboxes::kSnapshotsPath) + "/s1";
  const Answer hangs = Answer::dripping(fake_sandboxes::snapshot_answer("s1", "ready").body, 60s);
  {
    server.on("GET", path).reply(hangs);
    std::jthread ctrl_c([&] {
      std::this_thread::sleep_for(200ms);
      t.interrupt.set();
    });
    const auto started = std::chrono::steady_clock::now();
    Error error = test::caught_error([&] { wait_for_snapshot_ready(client(), "s1", 300s, wait()); });
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_TRUE(is_cancelled(error)) << error.chain_text();
  }
  {
    // A pause of 2.7 seconds leaves 300 ms of the 3-second limit for the second look.
    test::TestContext u;
    FakeServer s;
    s.on("GET", path).reply(fake_sandboxes::snapshot_answer("s1", "building")).reply(hangs);
    PlatformClient c = new_platform_client(u.http, s.base_url(), s.base_url(), "k", std::nullopt);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(test::error_text([&] { wait_for_snapshot_ready(c, "s1", 3s, {u.clock, u.interrupt, 2700ms}); }),
              "snapshot s1 did not become ready within 3s");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  }
}

TEST_F(SandboxesTest, SnapshotListPagesWhileFullAndKeepsPrefixMatches) {
  auto first = fake_sandboxes::numbered_snapshots("recipe-", 0, 99);
  first.push_back(fake_sandboxes::snapshot("x", "old-recipe-1"));
  server.on("GET", fake_sandboxes::kSnapshotsPath)
      .reply(fake_sandboxes::snapshot_page(first))
      .reply(fake_sandboxes::snapshot_page({fake_sandboxes::snapshot("y", std::nullopt), fake_sandboxes::snapshot("z", "recipe-last")}));
  auto found = list_snapshots(client(), "recipe-");
  ASSERT_EQ(found.size(), 100u);
  EXPECT_EQ(found.back().id, "z");
  auto r = server.requests_to("GET", fake_sandboxes::kSnapshotsPath);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].query, "name_contains=recipe-&limit=100&offset=0");
  EXPECT_EQ(r[1].query, "name_contains=recipe-&limit=100&offset=100");
}

TEST_F(SandboxesTest, SnapshotListEnds) {
  struct Case {
    std::vector<Answer> pages;
    std::string error;
    std::size_t requests;
  };
  const auto full = fake_sandboxes::snapshot_page(fake_sandboxes::numbered_snapshots("r-", 0, 3));
  const std::vector<Case> cases = {
      {{Answer::empty(200)}, "", 1},
      {{full, Answer::json(200, "null")}, "", 2},
      {{full, fake_sandboxes::snapshot_page(fake_sandboxes::numbered_snapshots("r-", 0, 2))}, "", 2},
      // A server that ignores the offset answers the same full page again.
      {{full, full}, "snapshot list repeated a page at offset 3; the server ignores paging", 2},
      {{full, fake_sandboxes::snapshot_page(fake_sandboxes::numbered_snapshots("r-", 3, 3)), fake_sandboxes::snapshot_page(fake_sandboxes::numbered_snapshots("r-", 6, 3))},
       "snapshot list did not end after 3 pages", 3},
      {{Answer::json(200, R"({"snapshots":[{"name":"r-1"}]})")}, "failed to decode the snapshot list response: missing field `id`", 1},
  };
  for (const auto& c : cases) {
    FakeServer s;
    test::TestContext ctx;
    auto& route = s.on("GET", fake_sandboxes::kSnapshotsPath);
    for (const auto& page : c.pages) route.reply(page);
    PlatformClient pc = new_platform_client(ctx.http, "https://h.invalid", s.base_url(), "k", std::nullopt);
    EXPECT_EQ(test::error_text([&] { list_snapshots(pc, "r-", {3, 3}); }), c.error);
    EXPECT_EQ(s.requests().size(), c.requests) << c.error;
  }
}

TEST_F(SandboxesTest, RegistryLookup) {
  server.on("GET", "/api/v2/sandboxes/registries/team%20reg")
      .reply(Answer::json(200, R"({"id":"r1","name":"team reg","url":"registry.test/team","extra":1})"))
      .reply(Answer::text(404, "<html>"))
      .reply(Answer::empty(200))
      .reply(Answer::json(200, R"({"name":"no id"})"));
  PlatformClient c = client();
  EXPECT_EQ(get_sandbox_registry(c, "team reg"), (RegistrySummary{"r1", "team reg", "registry.test/team"}));
  EXPECT_EQ(get_sandbox_registry(c, "team reg"), std::nullopt);
  EXPECT_EQ(get_sandbox_registry(c, "team reg"), std::nullopt);
  EXPECT_EQ(test::error_text([&] { get_sandbox_registry(c, "team reg"); }),
            "failed to decode sandbox registry response: missing field `id`");
}

TEST(SandboxRecords, ReadersAndAgentSandboxes) {
  auto batch = read_sandbox_batch_delete(Json::parse(R"({"deleted":["a"],"skipped":[{"name":"b"},{"name":"c","reason":"busy"}]})"));
  EXPECT_EQ(batch.deleted, std::vector<std::string>{"a"});
  EXPECT_EQ(batch.skipped, (std::vector<SandboxSkipped>{{"b", std::nullopt}, {"c", "busy"}}));
  auto run = read_sandbox_command_result(Json::parse(R"({"stdout":"hi"})"));
  EXPECT_EQ(run.stdout_text, "hi");
  EXPECT_EQ(run.stderr_text, "");
  EXPECT_EQ(run.exit_code, -1);
  EXPECT_EQ(read_sandbox_command_result(Json::parse(R"({"exit_code":3})")).exit_code, 3);
  EXPECT_EQ(test::error_text([] { read_sandbox_command_result(Json::parse(R"({"exit_code":4294967296})")); })
                .rfind("invalid type", 0),
            0u);
  EXPECT_EQ(read_sandbox_list_page(Json::parse(R"({"sandboxes":[{"name":"s","status":"running"}]})")).sandboxes,
            (std::vector<SandboxSummary>{{"s", "running", std::nullopt, std::nullopt}}));
  EXPECT_EQ(read_snapshot_summary(Json::parse(R"({"id":"i","tags":["a"]})")).tags, std::vector<std::string>{"a"});

  const std::vector<std::pair<std::vector<std::string>, std::optional<std::string>>> cases = {
      {{"support-bot", "supports", "support"}, "support"},
      {{"other", "support--u--42"}, "support--u--42"},
      {{"support--t--thread-1"}, "support--t--thread-1"},
      {{"support-bot", "supports", "support--x--1"}, std::nullopt},
  };
  for (const auto& [names, match] : cases) EXPECT_EQ(find_agent_sandbox(names, "support"), match);

  // The same rule picks an agent's Quirehold repos for removal.
  const std::pair<const char*, bool> handles[] = {
      {"support", true},          {"support--u--alice", true}, {"support--t--thread-1", true},
      {"support--u--", true},     {"support-2", false},        {"support-bot--u--alice", false},
      {"support--x--1", false},   {"supports", false},         {"Support", false},
      {"support-", false},        {"", false},
  };
  for (const auto& [handle, kept] : handles) EXPECT_EQ(is_agent_resource_name(handle, "support"), kept) << handle;
}

}  // namespace
}  // namespace vyr::quillmere
