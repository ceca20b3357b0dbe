// The sandbox recipe bake against a scripted sandbox service: reuse, a bake with a setup
// script, a failing setup script, a failed snapshot left by an earlier bake, registries, the
// stale clean-up and the compiled recipe file.
#include "deploy/sandbox_bake.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "deploy/resource_names.hpp"
#include "quillmere/platform_client.hpp"
#include "support/error_text.hpp"
#include "support/fake_sandboxes.hpp"
#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_context.hpp"
#include "util/base64.hpp"

namespace vyr::deploy {
namespace {

using test::Answer;
using test::FakeServer;
namespace fake = test::sandboxes;

// Snapshot and box collection paths of the fake sandbox service; item paths append an id or a
// name.
constexpr const char* kSnapshots = "/v2/sandboxes/snapshots";
constexpr const char* kBoxes = "/v2/sandboxes/boxes";

// Each test queues replies on the fake server, runs one bake step for owner "agent", then inspects
// the recorded requests and stderr.
struct BakeTest : ::testing::Test {
  FakeServer server;
  test::TestContext t;
  // The API key and workspace id reappear as headers on requests to a box's dataplane.
  quillmere::PlatformClient client =
      quillmere::new_platform_client(t.http, server.base_url(), server.base_url(), "key-1", "ws-1");
  // Starts empty; the registry test fills it to show the process environment as a password source.
  Environment process_env;
  BakeServices services{t.http, t.clock, t.interrupt, process_env, {}};

  // Recomputes the recipe digest from the same five fields, so tests know in advance the names the
  // bake uses.
  static std::string digest_of(const SandboxRecipe& r) {
    return compile::recipe_digest(r.setup_script, r.snapshot_name, r.snapshot_id, r.docker_image, r.registry);
  }
  static std::string name_of(const SandboxRecipe& r) { return recipe_snapshot_name("agent", digest_of(r)); }
  std::string builder_of(const SandboxRecipe& r) { return builder_box_name("agent", digest_of(r)); }

  RecipeBakeOutcome step(const SandboxRecipe& recipe, const std::map<std::string, std::string>& env = {}) {
    // Owner "agent" with the given project environment; the outcome holds the snapshot made or
    // reused.
    return bake_recipe_step(t.terminal.terminal, client, "agent", env, recipe, services);
  }
  std::string err() const { return t.terminal.err.str(); }
};

TEST_F(BakeTest, ReusesAReadySnapshotWithOneRequest) {
  SandboxRecipe recipe{"echo hi", std::nullopt, std::nullopt, "python:3.12", std::nullopt};
  const std::string name = name_of(recipe);
  Json ready = fake::snapshot("s1", name, "ready");
  ready["tags"] = {"latest"};
  // A near name and a failed copy are passed over; the ready one is taken.
  server.on("GET", kSnapshots).reply(fake::snapshot_page({fake::snapshot("s0", name + "x", "ready"), ready}));
  RecipeBakeOutcome outcome = step(recipe);
  // The latest tag makes the reference the bare name, and the last field is true here, where the
  // bakes below give false.
  EXPECT_EQ(outcome.snapshot, (RecipeSnapshot{name, name, true}));
  // Only the listing is sent: nothing is created, polled or deleted.
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_NE(err().find("Reusing ready recipe snapshot '" + name + "'"), std::string::npos);
}

TEST_F(BakeTest, BuildsFromADockerImageWithASetupScript) {
  SandboxRecipe recipe{"apt-get install -y jq\n", std::nullopt, std::nullopt, "python:3.12", std::nullopt};
  const std::string name = name_of(recipe);
  const std::string base = docker_base_snapshot_name("agent", digest_of(recipe));
  const std::string builder = builder_of(recipe);
  // The first listing finds no recipe snapshot; the second, after the base is built, finds it by
  // exact name beside a similar one.
  server.on("GET", kSnapshots)
      .reply(fake::snapshot_page({}))
      .reply(fake::snapshot_page({fake::snapshot("b1", base, "ready"), fake::snapshot("zz", base + "-other", "ready")}));
  // The base snapshot is created from the Docker image, starts pending and is polled until ready.
  server.on("POST", kSnapshots).reply(Answer::json_of(200, fake::snapshot("b1", base, "pending")));
  server.on("GET", std::string(kSnapshots) + "/b1").reply(Answer::json_of(200, fake::snapshot("b1", base, "ready")));
  // The builder is deleted before it is created, where 404 means nothing was left over, and again
  // at clean-up.
  server.on("DELETE", std::string(kBoxes) + "/" + builder).reply(Answer::json(404, "{}")).reply(Answer::empty(204));
  // A dataplane URL with a trailing slash still leads to /dp/execute.
  server.on("POST", kBoxes).reply(Answer::json_of(200, Json{{"name", builder}, {"dataplane_url", server.base_url() + "/dp/"}}));
  server.on("POST", "/dp/execute").reply(Answer::json(200, R"({"stdout":"ok","exit_code":0})"));
  server.on("POST", std::string(kBoxes) + "/" + builder + "/snapshot").reply(Answer::json_of(200, fake::snapshot("s2", name, "pending")));
  Json ready = fake::snapshot("s2", name, "ready");
  ready["tags"] = {"v2"};
  // The recipe snapshot is polled past pending; its v2 tag becomes the reference suffix.
  server.on("GET", std::string(kSnapshots) + "/s2").reply(Answer::json(200, R"({"id":"s2","status":"pending"})")).reply(Answer::json_of(200, ready));
  server.on("DELETE", std::string(kSnapshots) + "/b1").reply(Answer::empty(204));

  // FOO is forwarded, while the reserved API key and the empty value are left out of the builder's
  // env_vars.
  RecipeBakeOutcome outcome = step(recipe, {{"FOO", "1"}, {"QUILLMERE_API_KEY", "secret"}, {"EMPTY", ""}});

  EXPECT_EQ(outcome.snapshot, (RecipeSnapshot{name, name + ":v2", false}));
  Json box = server.requests_to("POST", kBoxes)[0].json();
  // The builder waits up to 180 seconds to be ready, has 900 seconds of idle time and starts from
  // base snapshot b1.
  EXPECT_EQ(box, (Json{{"name", builder},
                       {"wait_for_ready", true},
                       {"timeout", 180},
                       {"idle_ttl_seconds", 900},
                       {"snapshot_id", "b1"},
                       {"env_vars", {{"FOO", "1"}}}}));
  auto exec = server.requests_to("POST", "/dp/execute")[0];
  // The script travels base64-encoded inside single quotes, is decoded to a file and run by bash
  // -e so a failing command stops it; the run gets 600 seconds.
  EXPECT_EQ(exec.json(), (Json{{"command", "echo '" + base64_encode(recipe.setup_script) +
                                                "' | base64 -d > /tmp/vyr-setup.sh && bash -e /tmp/vyr-setup.sh"},
                               {"timeout", 600},
                               {"shell", "/bin/bash"}}));
  EXPECT_EQ(exec.header("X-Api-Key"), "key-1");
  EXPECT_EQ(exec.header("X-Tenant-Id"), "ws-1");
  // Capturing sends only the recipe snapshot's name.
  EXPECT_EQ(server.requests_to("POST", std::string(kBoxes) + "/" + builder + "/snapshot")[0].json(), (Json{{"name", name}}));
  // Builder and base snapshot are gone afterwards; the other snapshot is not touched.
  EXPECT_EQ(server.requests_to("DELETE", std::string(kBoxes) + "/" + builder).size(), 2u);
  EXPECT_TRUE(server.requests_to("DELETE", std::string(kSnapshots) + "/zz").empty());
  // The script is never shown; each phase is, as a line of its own off a terminal.
  EXPECT_EQ(err().find("apt-get"), std::string::npos);
  for (const char* phase : {"checking for a ready recipe snapshot", "building snapshot from Docker image",
                            "starting builder sandbox", "running setup.sh", "capturing recipe snapshot", "cleaning up"}) {
    EXPECT_NE(err().find(std::string("Sandbox bake: ") + phase + "\n"), std::string::npos) << phase;
  }
  EXPECT_NE(err().find("Baked recipe snapshot '" + name + "'"), std::string::npos);
}

TEST_F(BakeTest, FailingSetupScriptRemovesBuilderAndBaseSnapshot) {
  SandboxRecipe recipe{"exit 3\n", std::nullopt, std::nullopt, "python:3.12", std::nullopt};
  const std::string base = docker_base_snapshot_name("agent", digest_of(recipe));
  const std::string builder = builder_of(recipe);
  // Both listings are queued; the second lets clean-up find base b1 by name.
  server.on("GET", kSnapshots).reply(fake::snapshot_page({})).reply(fake::snapshot_page({fake::snapshot("b1", base, "ready")}));
  server.on("POST", kSnapshots).reply(Answer::json_of(200, fake::snapshot("b1", base, "ready")));
  server.on("GET", std::string(kSnapshots) + "/b1").reply(Answer::json_of(200, fake::snapshot("b1", base, "ready")));
  server.on("DELETE", std::string(kBoxes) + "/" + builder).reply(Answer::empty(204)).reply(Answer::empty(204));
  server.on("POST", kBoxes).reply(Answer::json_of(200, Json{{"name", builder}, {"dataplane_url", server.base_url() + "/dp"}}));
  // 2100 characters padded with spaces are trimmed, then cut to 2000 with an ellipsis; the blank
  // stderr adds nothing to the message.
  std::string output = "  " + std::string(2100, 'x') + "  ";
  server.on("POST", "/dp/execute").reply(Answer::json_of(200, Json{{"stdout", output}, {"stderr", " \n"}, {"exit_code", 3}}));
  server.on("DELETE", std::string(kSnapshots) + "/b1").reply(Answer::empty(204));

  EXPECT_EQ(test::error_text([&] { step(recipe); }),
            "sandbox setup.sh exited with code 3\n" + std::string(2000, 'x') + "…");
  EXPECT_NE(err().find("Could not bake the sandbox recipe"), std::string::npos);
  // The base snapshot is deleted once and the builder twice, before creation and after the
  // failure.
  EXPECT_EQ(server.requests_to("DELETE", std::string(kSnapshots) + "/b1").size(), 1u);
  EXPECT_EQ(server.requests_to("DELETE", std::string(kBoxes) + "/" + builder).size(), 2u);
}

TEST_F(BakeTest, BuilderThatFailsToStartIsCleanedUpToo) {
  // A recipe that starts from an existing snapshot name needs no base build; the builder is asked
  // to start from base-snap.
  SandboxRecipe recipe{"true\n", "base-snap", std::nullopt, std::nullopt, std::nullopt};
  const std::string builder = builder_of(recipe);
  server.on("GET", kSnapshots).reply(fake::snapshot_page({}));
  server.on("DELETE", std::string(kBoxes) + "/" + builder).reply(Answer::empty(204)).reply(Answer::empty(204));
  server.on("POST", kBoxes).reply(Answer::json(503, R"({"detail":"no capacity"})"));
  // The create failure names the builder, followed by the HTTP detail and status.
  EXPECT_EQ(test::error_text([&] { step(recipe); }),
            "failed to create bake builder '" + builder + "': no capacity (HTTP 503)");
  EXPECT_EQ(server.requests_to("POST", kBoxes)[0].json()["snapshot_name"], "base-snap");
}

TEST_F(BakeTest, CtrlCWhileTheBuilderStartsCutsTheRequestAndCleansUp) {
  SandboxRecipe recipe{"true\n", "base-snap", std::nullopt, std::nullopt, std::nullopt};
  const std::string builder = builder_of(recipe);
  server.on("GET", kSnapshots).reply(fake::snapshot_page({}));
  server.on("DELETE", std::string(kBoxes) + "/" + builder).reply(Answer::empty(204)).reply(Answer::empty(204));
  // The create reply takes 60 seconds, and Ctrl-C at 200 ms must cut it short.
  server.on("POST", kBoxes).reply(Answer::dripping("{}", std::chrono::seconds(60)));
  std::jthread ctrl_c([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    t.interrupt.set();
  });
  const auto started = std::chrono::steady_clock::now();
  Error error = test::caught_error([&] { step(recipe); });
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_TRUE(is_cancelled(error)) << error.chain_text();
  // The builder that may exist all the same is removed.
  EXPECT_EQ(server.requests_to("DELETE", std::string(kBoxes) + "/" + builder).size(), 2u);
}

TEST_F(BakeTest, FailedSnapshotLeftByAnEarlierBakeIsRemovedFirst) {
  // Docker image only: one snapshot under the recipe's name, no builder.
  SandboxRecipe recipe{"", std::nullopt, std::nullopt, "python:3.12", std::nullopt};
  const std::string name = name_of(recipe);
  // Both listings show the failed snapshot under the recipe name; it is deleted before a new one
  // is made.
  server.on("GET", kSnapshots)
      .reply(fake::snapshot_page({fake::snapshot("f1", name, "failed")}))
      .reply(fake::snapshot_page({fake::snapshot("f1", name, "failed")}));
  server.on("DELETE", std::string(kSnapshots) + "/f1").reply(Answer::empty(204));
  server.on("POST", kSnapshots).reply(Answer::json_of(200, fake::snapshot("s1", name, "pending")));
  server.on("GET", std::string(kSnapshots) + "/s1").reply(Answer::json_of(200, fake::snapshot("s1", name, "ready")));
  RecipeBakeOutcome outcome = step(recipe);
  EXPECT_EQ(outcome.snapshot, (RecipeSnapshot{name, name, false}));
  auto requests = server.requests();
  // Order: two listings, the delete, the create, and one poll that finds the snapshot ready.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[2].method + " " + requests[2].path, "DELETE /v2/sandboxes/snapshots/f1");
  // 1073741824 bytes is 2^30, that is 1 GiB of file system.
  EXPECT_EQ(requests[3].json(), (Json{{"name", name}, {"docker_image", "python:3.12"}, {"fs_capacity_bytes", 1073741824}}));
  // With no builder and no base snapshot, the clean-up phase is not shown.
  EXPECT_EQ(err().find("Sandbox bake: cleaning up"), std::string::npos);
}

TEST_F(BakeTest, Registries) {
  compile::RecipeRegistry registry{"registry.test", "bot", "REG_PASSWORD"};
  // Without an image, or without a password, nothing is made beyond the listing.
  SandboxRecipe no_image{"", std::nullopt, std::nullopt, " ", registry};
  server.on("GET", kSnapshots).reply(fake::snapshot_page({})).reply(fake::snapshot_page({}));
  EXPECT_EQ(test::error_text([&] { step(no_image); }), "registry requires dockerImage / docker_image on the sandbox declaration");
  SandboxRecipe recipe{"", std::nullopt, std::nullopt, "registry.test/app:1", registry};
  // An empty project value with nothing in the process environment fails before anything is
  // created.
  EXPECT_EQ(test::error_text([&] { step(recipe, {{"REG_PASSWORD", ""}}); }),
            "sandbox registry password is missing; set REG_PASSWORD in the project .env or process environment");
  // One listing for each failed step, and nothing more.
  EXPECT_EQ(server.requests().size(), 2u);

  // An empty project value falls back to the process environment; an existing registry is updated.
  process_env = Environment().with("REG_PASSWORD", "from-shell");
  const std::string name = name_of(recipe);
  server.on("GET", kSnapshots).reply(fake::snapshot_page({}));
  // The registry carries the owner-derived name and is found by it, so it is patched rather than
  // created.
  server.on("GET", "/api/v2/sandboxes/registries/agent--registry").reply(Answer::json(200, R"({"id":"r0","name":"agent--registry"})"));
  server.on("PATCH", "/api/v2/sandboxes/registries/agent--registry").reply(Answer::json(200, R"({"id":" r1 "})"));
  server.on("POST", kSnapshots).reply(Answer::json_of(200, fake::snapshot("s1", name, "ready")));
  server.on("GET", std::string(kSnapshots) + "/s1").reply(Answer::json_of(200, fake::snapshot("s1", name, "ready")));
  RecipeBakeOutcome outcome = step(recipe, {{"REG_PASSWORD", ""}});
  EXPECT_EQ(outcome.registry_password_env, "REG_PASSWORD");
  EXPECT_EQ(server.requests_to("PATCH", "/api/v2/sandboxes/registries/agent--registry")[0].json(),
            (Json{{"name", "agent--registry"}, {"url", "registry.test"}, {"username", "bot"}, {"password", "from-shell"}}));
  // The id from the PATCH reply is trimmed before it is used in the snapshot create.
  EXPECT_EQ(server.requests_to("POST", kSnapshots)[0].json()["registry_id"], "r1");
  // The password is sent in the request body but does not appear on stderr.
  EXPECT_EQ(err().find("from-shell"), std::string::npos);
}

TEST_F(BakeTest, StaleSnapshotsAreRemovedUnlessInUse) {
  const std::string current = recipe_snapshot_name("agent", "0123456789abcdef");
  const std::string a = recipe_snapshot_name("agent", "aaaaaaaaaaaaaaaa");
  const std::string b = recipe_snapshot_name("agent", "bbbbbbbbbbbbbbbb");
  const std::string c = recipe_snapshot_name("agent", "cccccccccccccccc");
  const std::string base = docker_base_snapshot_name("agent", "dddddddddddddddd");
  // The listing mixes the current snapshot, three older recipe snapshots, a base snapshot, a name
  // matching no recipe of this owner and one with no name.
  server.on("GET", kSnapshots)
      .reply(fake::snapshot_page({fake::snapshot("1", current, "ready"), fake::snapshot("2", a), fake::snapshot("3", b),
                                  fake::snapshot("4", c), fake::snapshot("5", base), fake::snapshot("6", "agent--other--setup-x"),
                                  fake::snapshot("7", std::nullopt)}));
  // A 409 is taken as still in use: the snapshot stays and its name is returned.
  server.on("DELETE", std::string(kSnapshots) + "/2").reply(Answer::json(409, "{}"));
  server.on("DELETE", std::string(kSnapshots) + "/3").reply(Answer::json(409, "{}"));
  server.on("DELETE", std::string(kSnapshots) + "/4").reply(Answer::empty(204));
  server.on("DELETE", std::string(kSnapshots) + "/5").reply(Answer::json(409, "{}"));
  auto retained = delete_stale_snapshots(client, "agent", current);
  // Only a and b come back; c was deleted, and the base snapshot's 409 is not among the retained
  // names.
  EXPECT_EQ(retained, (std::vector<std::string>{a, b}));
  // The note names each kept snapshot and switches between singular and plural wording; an empty
  // list gives no note.
  EXPECT_EQ(retained_snapshots_note({"a", "b"}),
            "Left 2 previous recipe snapshots in place because live sandboxes still use them ('a', 'b'). They will be "
            "removed on a later deploy once those sandboxes are gone.");
  EXPECT_EQ(retained_snapshots_note({"a"}),
            "Left 1 previous recipe snapshot in place because live sandboxes still use it ('a'). It will be removed on "
            "a later deploy once those sandboxes are gone.");
  EXPECT_EQ(retained_snapshots_note({}), std::nullopt);

  // Without a current recipe every recipe snapshot is stale; failures are gathered.
  server.on("GET", kSnapshots).reply(fake::snapshot_page({fake::snapshot("1", current), fake::snapshot("4", c)}));
  // Any other failure is collected and raised as one error giving the count and each name with its
  // reason.
  server.on("DELETE", std::string(kSnapshots) + "/1").reply(Answer::json(500, R"({"detail":"boom"})"));
  server.on("DELETE", std::string(kSnapshots) + "/4").reply(Answer::empty(204));
  EXPECT_EQ(test::error_text([&] { delete_stale_snapshots(client, "agent", std::nullopt); }),
            "failed to delete 1 stale snapshot(s): '" + current + "': boom (HTTP 500)");
}

TEST(CommandOutput, TruncatedAtACharacterBoundary) {
  // Output of exactly 2000 bytes is kept as it is; longer output is cut to 2000 and gets an
  // ellipsis.
  EXPECT_EQ(truncate_command_output(std::string(2000, 'a')), std::string(2000, 'a'));
  EXPECT_EQ(truncate_command_output(std::string(5000, 'a')), std::string(2000, 'a') + "…");
  // "é" is two bytes; one starting at byte 1999 does not fit and is left out whole.
  std::string text = std::string(1999, 'a') + "é" + std::string(100, 'b');
  EXPECT_EQ(truncate_command_output(text), std::string(1999, 'a') + "…");
}

TEST(RecipeFile, ReadFromTheBuildDirectory) {
  test::TempDir dir;
  // A TypeScript project rooted in the temporary directory, with agent.ts as its entry.
  compile::ProjectLayout layout{dir.path(), "agent.ts", {}, compile::ProjectLanguage::TypeScript};
  // A missing recipe file gives no recipe rather than an error.
  EXPECT_EQ(read_sandbox_recipe(layout, dir / "build"), std::nullopt);
  const std::string path = (dir / "build/sandbox-recipe.json").string();
  dir.write("build/sandbox-recipe.json",
            R"({"hasSetupScript":false,"snapshotName":"s","dockerImage":null,"registry":null,"extra":1,"digest":"d"})");
  auto recipe = read_sandbox_recipe(layout, dir / "build");
  ASSERT_TRUE(recipe);
  EXPECT_EQ(recipe->snapshot_name, "s");
  EXPECT_EQ(recipe->setup_script, "");
  dir.write("build/sandbox-recipe.json", R"({"hasSetupScript":false})");
  // 17 is the length of "failed to parse " plus the colon, so the message is compared up to the
  // colon after the path; a file lacking the other fields fails to parse.
  EXPECT_EQ(test::error_text([&] { read_sandbox_recipe(layout, dir / "build"); }).substr(0, 17 + path.size()),
            "failed to parse " + path + ":");
  // A field given twice is rejected rather than letting one value win.
  dir.write("build/sandbox-recipe.json", R"({"hasSetupScript":false,"digest":"a","digest":"b"})");
  EXPECT_NE(test::error_text([&] { read_sandbox_recipe(layout, dir / "build"); }).find("duplicate field"), std::string::npos);
}

}  // namespace
}  // namespace vyr::deploy
