/*
 * Tests two things: the rendering of the tessarine.json app config from AppConfigInputs, and the
 * sandbox recipe built from a project's sandbox module and setup script. python_inputs gives a
 * baseline that each test copies and changes. RecipeProject writes files into a temporary project
 * and keeps its layout's file list in step with them. The tests pin exact JSON text and key order,
 * the refusal messages, and how the recipe digests are derived. They also check that
 * sandbox-recipe.json is written or removed.
 */
#include "compile/app_config.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "toolchain.hpp"
#include "util/error.hpp"

namespace vyr::compile {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_text;

// Baseline Python inputs with no target, auth or http module set. The first test shows that these
// render without auth or http sections.
AppConfigInputs python_inputs() {
  AppConfigInputs in;
  in.language = ProjectLanguage::Python;
  in.python_version = "3.12";
  in.api_version = "0.16.0rc5";
  in.agent_name = "support-bot";
  in.graph = "./_vyr_entry.py:agent";
  return in;
}

// Exact text pins the key order, the two-space indent and the trailing newline. The docker tag is
// the api version, then "-py", then the Python version: "0.16.0rc5" and "3.12" give
// "0.16.0rc5-py3.12".
TEST(TessarineJson, PythonProjectWithoutHooks) {
  EXPECT_EQ(render_tessarine_json(python_inputs()),
            "{\n"
            "  \"python_version\": \"3.12\",\n"
            "  \"_INTERNAL_docker_tag\": \"0.16.0rc5-py3.12\",\n"
            "  \"dependencies\": [\n    \".\"\n  ],\n"
            "  \"graphs\": {\n    \"support-bot\": \"./_vyr_entry.py:agent\"\n  },\n"
            "  \"env\": \".env\"\n"
            "}\n");
}

// On Deploy, each local package name adds "./__local__/<name>" after "./__runtime__". Module file
// names become "./<module>:auth" and "./<module>:app" entries.
TEST(TessarineJson, DeployListsRuntimeAndLocalPackagesAndAuthFlips) {
  auto in = python_inputs();
  in.target = CompileTarget::Deploy;
  in.local_package_names = {"util"};
  in.auth_module = "_vyr_auth.py";
  in.http_module = "_vyr_http.py";
  auto json = parse_json(render_tessarine_json(in));
  EXPECT_EQ(json["dependencies"], Json::array({".", "./__runtime__", "./__local__/util"}));
  EXPECT_EQ(json["auth"].dump(), R"({"path":"./_vyr_auth.py:auth","disable_loomview_auth":false})");
  EXPECT_EQ(json["http"].dump(),
            R"({"configurable_headers":{"includes":["x-vyr-user-id"]},"middleware_order":"middleware_first","app":"./_vyr_http.py:app"})");
  // Only the target changes, and disable_loomview_auth flips from false to true.
  in.target = CompileTarget::Local;
  EXPECT_EQ(parse_json(render_tessarine_json(in))["auth"]["disable_loomview_auth"], true);

  // TypeScript gets node_version "22" and a "-node22" tag. Its dependencies stay ["."] even on
  // Deploy with a local package, http holds only the app, and no auth section appears.
  AppConfigInputs ts;
  ts.language = ProjectLanguage::TypeScript;
  ts.target = CompileTarget::Deploy;
  ts.api_version = "0.16.0rc5";
  ts.local_package_names = {"util"};
  ts.agent_name = "a";
  ts.graph = "./_vyr_entry.ts:agent";
  ts.http_module = "_vyr_http.ts";
  auto ts_json = parse_json(render_tessarine_json(ts));
  EXPECT_EQ(ts_json["node_version"], "22");
  EXPECT_EQ(ts_json["_INTERNAL_docker_tag"], "0.16.0rc5-node22");
  EXPECT_EQ(ts_json["dependencies"], Json::array({"."}));
  EXPECT_EQ(ts_json["http"].dump(), R"({"app":"./_vyr_http.ts:app"})");
  EXPECT_FALSE(ts_json.contains("auth"));
}

// Temporary project whose layout lists exactly the files written through add, with the entry
// chosen by language.
struct RecipeProject {
  TempDir tmp;
  ProjectLayout layout;
  explicit RecipeProject(ProjectLanguage language) {
    layout.root = tmp.path();
    layout.language = language;
    layout.entry = language == ProjectLanguage::Python ? "agent.py" : "agent.ts";
  }
  void add(const std::string& relative, const std::string& text) {
    write_text(tmp / relative, text);
    layout.files.push_back(relative);
    // Sorting after every add keeps layout.files in the same order whatever order a test adds
    // files in.
    std::sort(layout.files.begin(), layout.files.end());
  }
  std::optional<SandboxRecipeManifest> recipe(bool factory = false) {
    // A fixed PATH keeps the Python command independent of the environment of the machine running
    // the test.
    return build_sandbox_recipe(layout, factory, python_command(Environment(std::map<std::string, std::string>{{"PATH", "/usr/local/bin:/usr/bin:/bin"}})));
  }
};

// The image " node:22 " comes back trimmed to "node:22". setupShaPreview digests the script alone,
// while the full digest also takes the image and registry, so the two differ.
TEST(SandboxRecipe, TypeScriptImageRegistryAndSetupScript) {
  RecipeProject p(ProjectLanguage::TypeScript);
  p.add("sandbox/index.ts",
        "export const sandbox = defineSandbox({ dockerImage: \" node:22 \", registry: { url: \"r.example\", "
        "username: \"me\", passwordEnv: \"REG_PASSWORD\" } });\n");
  p.add("sandbox/setup.sh", "apt-get install -y jq\n");
  auto recipe = p.recipe();
  ASSERT_TRUE(recipe);
  auto json = sandbox_recipe_to_json(*recipe);
  EXPECT_EQ(json["hasSetupScript"], true);
  EXPECT_EQ(json["dockerImage"], "node:22");
  EXPECT_EQ(json["registry"].dump(), R"({"url":"r.example","username":"me","passwordEnv":"REG_PASSWORD"})");
  EXPECT_EQ(json["setupShaPreview"],
            recipe_digest("apt-get install -y jq\n", std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  EXPECT_NE(json["setupShaPreview"], json["digest"]);
  std::vector<std::string> keys;
  for (const auto& [k, v] : json.items()) keys.push_back(k);
  // Key order is part of the output and is checked here, along with the keys themselves.
  EXPECT_EQ(keys, (std::vector<std::string>{"hasSetupScript", "setupShaPreview", "snapshotName", "snapshotId",
                                            "dockerImage", "registry", "digest"}));
  // It reads back as written.
  auto back = sandbox_recipe_from_json(json);
  EXPECT_EQ(back.digest, recipe->digest);
  EXPECT_EQ(back.registry->password_env, "REG_PASSWORD");
}

// Python modules accept snake_case keys. With both dockerImage and docker_image given, the recipe
// holds docker_image's value.
TEST(SandboxRecipe, PythonKeysAndRefusals) {
  {
    RecipeProject p(ProjectLanguage::Python);
    p.add("sandbox/__init__.py",
          "sandbox = define_sandbox(dockerImage=\"x\", snapshot_name=\"snap\", registry={\"url\": \"u\", "
          "\"username\": \"n\", \"passwordEnv\": \"P\"}, docker_image=\"python:3.12\")\n");
    auto recipe = p.recipe();
    ASSERT_TRUE(recipe);
    EXPECT_EQ(recipe->docker_image, "python:3.12");
    EXPECT_EQ(recipe->snapshot_name, "snap");
    EXPECT_EQ(recipe->registry->password_env, "P");
    EXPECT_FALSE(recipe->has_setup_script);
  }
  struct Case {
    std::string module;
    std::string message;
  };
  // Each module must fail with exactly this chained message: registry not an object, empty
  // registry url, or registry without an image.
  std::vector<Case> cases = {
      {"export const sandbox = defineSandbox({ registry: \"r\" });\n", "sandbox registry must be an object"},
      {"export const sandbox = defineSandbox({ dockerImage: \"i\", registry: { url: \"\", username: \"u\", "
       "passwordEnv: \"P\" } });\n",
       "sandbox registry.url must be a non-empty string"},
      {"export const sandbox = defineSandbox({ registry: { url: \"u\", username: \"u\", passwordEnv: \"P\" } });\n",
       "sandbox registry requires dockerImage"},
  };
  for (const auto& c : cases) {
    RecipeProject p(ProjectLanguage::TypeScript);
    p.add("sandbox/index.ts", c.module);
    try {
      p.recipe();
      // Reached only if building the recipe did not throw.
      ADD_FAILURE() << c.module;
    } catch (const Error& e) {
      EXPECT_EQ(e.chain_text(), c.message);
    }
  }
}

// A setup script with no sandbox module gives a recipe only when the factory flag is true.
TEST(SandboxRecipe, SetupScriptWithoutModuleDependsOnTheAgentKind) {
  RecipeProject p(ProjectLanguage::TypeScript);
  p.add("sandbox/setup.sh", "echo hi\n");
  EXPECT_FALSE(p.recipe(false));
  auto recipe = p.recipe(true);
  ASSERT_TRUE(recipe);
  EXPECT_EQ(sandbox_recipe_to_json(*recipe).dump(),
            Json({{"hasSetupScript", true},
                  {"setupShaPreview", recipe->setup_sha_preview.value()},
                  {"snapshotName", nullptr},
                  {"snapshotId", nullptr},
                  {"dockerImage", nullptr},
                  {"registry", nullptr},
                  {"digest", recipe->digest}})
                .dump());
  // A blank script is no setup script, but still enters the digest of a declared recipe.
  RecipeProject blank(ProjectLanguage::TypeScript);
  blank.add("sandbox/setup.sh", "  \n");
  // A whitespace-only script gives no recipe even with the factory flag set.
  EXPECT_FALSE(blank.recipe(true));
  blank.add("sandbox/index.ts", "export const sandbox = defineSandbox({ snapshotName: \"s\" });\n");
  auto declared = blank.recipe();
  ASSERT_TRUE(declared);
  EXPECT_FALSE(declared->has_setup_script);
  EXPECT_FALSE(declared->setup_sha_preview);
  // The blank script text is still digested with the snapshot name "s".
  EXPECT_EQ(declared->digest, recipe_digest("  \n", "s", std::nullopt, std::nullopt, std::nullopt));

  // Without a recipe a stale manifest goes.
  TempDir build;
  write_text(build / "sandbox-recipe.json", "{}");
  WrittenFiles written;
  // Passing no recipe deletes the stale sandbox-recipe.json left in the build directory.
  write_sandbox_recipe(build.path(), std::nullopt, written);
  EXPECT_FALSE(fs::exists(build / "sandbox-recipe.json"));
  write_sandbox_recipe(build.path(), declared, written);
  // Writing a real recipe records the manifest's name in written.
  EXPECT_TRUE(written.count("sandbox-recipe.json"));
}

}  // namespace
}  // namespace vyr::compile
