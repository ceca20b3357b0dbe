// The dev build's sandbox: the staged service URL, the recipe snapshot baked or reused under the
// developer's own owner name, the stale clean-up and the registry password kept from the server.
#include "dev/dev_bake.hpp"

#include <gtest/gtest.h>

#include "compile/recipe_digest.hpp"
#include "deploy/resource_names.hpp"
#include "env.hpp"
#include "support/error_text.hpp"
#include "support/fake_sandboxes.hpp"
#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_context.hpp"

namespace fs = std::filesystem;

namespace vyr::dev {
namespace {

using test::Answer;
namespace fake = test::sandboxes;

// The recipe declares no setup script, the python:3.12 image and a registry at reg.test whose
// password is read from REG_PASS. The helper snapshot_name below rebuilds a digest from these same
// fields, and the reuse test expects dev_bake_recipe to find the snapshot by that name.
constexpr const char* kRecipe =
    R"({"hasSetupScript":false,"dockerImage":"python:3.12",)"
    R"("registry":{"url":"reg.test","username":"me","passwordEnv":"REG_PASS"},"digest":"d"})";

// Each test gets a fresh fake server and a temporary tree. The state directory sits under the temp
// dir, the project root is proj, and the staged build directory is proj/.vyr/dev.
struct DevBake : ::testing::Test {
  test::FakeServer server;
  test::TempDir tmp;
  test::TestContext t{Environment{{{"VYR_STATE_DIR", (tmp / "state").string()}}}};
  fs::path root = tmp / "proj";
  fs::path build = root / ".vyr/dev";
  compile::ProjectLayout layout{root, "agent.py", {"agent.py"}, compile::ProjectLanguage::Python};

  // QUILLMERE_ENDPOINT always points at the fake server, so every request dev_bake_recipe makes
  // reaches it. Test-specific lines are appended after that line.
  void stage(const std::string& extra) {
    tmp.write("proj/.vyr/dev/.env", "QUILLMERE_ENDPOINT=" + server.base_url() + "\n" + extra);
  }
  DotenvMap staged() const { return load_dotenv(build / ".env"); }
  // Mirrors kRecipe: an empty setup script, no other optional inputs, the python:3.12 image and
  // the same registry.
  std::string snapshot_name(const std::string& owner) const {
    compile::RecipeRegistry registry{"reg.test", "me", "REG_PASS"};
    return deploy::recipe_snapshot_name(
        owner, compile::recipe_digest("", std::nullopt, std::nullopt, std::string("python:3.12"), registry));
  }
};

// The name is "dev-" plus 16 more characters, 20 in all. It is the same for the same inputs and
// differs when any one of key, checkout path or agent name changes.
TEST_F(DevBake, OwnerNameIsStablePerKeyCheckoutAndAgent) {
  std::string owner = dev_owner_name("k", "/home/a/proj", "helper");
  EXPECT_EQ(owner.size(), 20u);
  EXPECT_TRUE(owner.starts_with("dev-"));
  EXPECT_EQ(owner, dev_owner_name("k", "/home/a/proj", "helper"));
  EXPECT_NE(owner, dev_owner_name("k2", "/home/a/proj", "helper"));
  EXPECT_NE(owner, dev_owner_name("k", "/home/b/proj", "helper"));
  EXPECT_NE(owner, dev_owner_name("k", "/home/a/proj", "other"));
}

// The layout lists only agent.py, so the project has no sandbox, and both sandbox values already
// in the staged file are removed.
TEST_F(DevBake, WithoutASandboxTheStagedValuesGo) {
  stage("VYR_SANDBOX_API_ENDPOINT=x\nVYR_SANDBOX_RECIPE_SNAPSHOT=y\n");
  dev_bake_recipe(t.ctx, layout, build, "helper", false);
  EXPECT_FALSE(staged().count("VYR_SANDBOX_API_ENDPOINT"));
  EXPECT_FALSE(staged().count("VYR_SANDBOX_RECIPE_SNAPSHOT"));
}

// Listing sandbox/__init__.py gives the project a sandbox. With no sandbox-recipe.json there is
// nothing to bake, so no key is needed and no request is sent. The endpoint is staged as the
// server URL plus /v2/sandboxes, and the old snapshot name is dropped.
TEST_F(DevBake, SandboxWithoutARecipeNeedsNoKey) {
  stage("VYR_SANDBOX_RECIPE_SNAPSHOT=y\n");
  tmp.write("proj/sandbox/__init__.py", "sandbox = 1\n");
  layout.files.push_back("sandbox/__init__.py");
  dev_bake_recipe(t.ctx, layout, build, "helper", false);
  EXPECT_EQ(staged().at("VYR_SANDBOX_API_ENDPOINT"), server.base_url() + "/v2/sandboxes");
  EXPECT_FALSE(staged().count("VYR_SANDBOX_RECIPE_SNAPSHOT"));
  EXPECT_TRUE(server.requests().empty());
}

// The snapshot list is answered twice. The first answer shows the wanted snapshot as ready, so it
// is reused rather than baked. The second, used for clean-up, also holds s0 under the same owner
// with another digest, and only s0 is deleted.
TEST_F(DevBake, ReadySnapshotIsReusedStaleOnesGoAndThePasswordLeavesTheStagedFile) {
  stage("QUILLMERE_API_KEY=k-1\nQUILLMERE_WORKSPACE_ID=ws-1\nREG_PASS=hunter2\n");
  tmp.write("proj/.vyr/dev/sandbox-recipe.json", kRecipe);
  const std::string owner = dev_owner_name("k-1", root, "helper");
  const std::string name = snapshot_name(owner);
  // Same owner, different digest: this is what marks a snapshot as stale here.
  const std::string stale = deploy::recipe_snapshot_name(owner, "0123456789abcdef");
  server.on("GET", fake::kSnapshotsPath)
      .reply(fake::snapshot_page({fake::snapshot("s1", name, "ready")}))
      .reply(fake::snapshot_page({fake::snapshot("s1", name, "ready"), fake::snapshot("s0", stale, "ready")}));
  server.on("DELETE", std::string(fake::kSnapshotsPath) + "/s0").reply(Answer::empty(204));
  dev_bake_recipe(t.ctx, layout, build, "helper", false);
  EXPECT_NE(t.terminal.err.str().find("Reusing ready recipe snapshot '" + name + "'"), std::string::npos)
      << t.terminal.err.str();
  auto map = staged();
  EXPECT_EQ(map.at("VYR_DEPLOYMENT_NAME"), owner);
  EXPECT_EQ(map.at("VYR_SANDBOX_RECIPE_SNAPSHOT"), name);
  EXPECT_EQ(map.at("VYR_SANDBOX_API_ENDPOINT"), server.base_url() + "/v2/sandboxes");
  // REG_PASS was in the staged file before the bake and is gone after it.
  EXPECT_FALSE(map.count("REG_PASS"));
  // The tenant header on the first request carries the staged QUILLMERE_WORKSPACE_ID.
  EXPECT_EQ(server.requests()[0].header("X-Tenant-Id"), "ws-1");
}

// The list finds the ready snapshot, then the clean-up listing fails with a 500. The bake still
// completes: it prints a warning and stages the snapshot name.
TEST_F(DevBake, FailedCleanUpIsAWarning) {
  stage("QUILLMERE_API_KEY=k-2\n");
  tmp.write("proj/.vyr/dev/sandbox-recipe.json", kRecipe);
  const std::string name = snapshot_name(dev_owner_name("k-2", root, "helper"));
  server.on("GET", fake::kSnapshotsPath)
      .reply(fake::snapshot_page({fake::snapshot("s1", name, "ready")}))
      .reply(Answer::json(500, R"({"detail":"list down"})"));
  dev_bake_recipe(t.ctx, layout, build, "helper", false);
  EXPECT_NE(t.terminal.err.str().find("Sandbox recipe is ready, but stale vyr dev snapshots could not be cleaned up: "),
            std::string::npos)
      << t.terminal.err.str();
  EXPECT_EQ(staged().at("VYR_SANDBOX_RECIPE_SNAPSHOT"), name);
}

TEST_F(DevBake, RecipeWithoutAnyKeyFailsInsteadOfPrompting) {
  stage("");
  tmp.write("proj/.vyr/dev/sandbox-recipe.json", kRecipe);
  // A context whose stdin and stderr are terminals, passed with true as the last argument. Even
  // so, a missing key is an error naming the fix, and no request is sent.
  test::TestContext tty(Environment{{{"VYR_STATE_DIR", (tmp / "state").string()}}},
                        {.stdin_tty = true, .stderr_tty = true});
  EXPECT_EQ(test::error_text([&] { dev_bake_recipe(tty.ctx, layout, build, "helper", true); }),
            "This project declares a sandbox recipe, so `vyr dev` needs QUILLMERE_API_KEY to bake it. Add the key to "
            ".env (or export it), then run `vyr dev` again.");
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace vyr::dev
