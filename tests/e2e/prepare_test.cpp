// `vyr prepare` as the build runner runs it: the real binary in a checked-out project with a
// sandbox, schedules and a Slack channel, against a fake platform; the build-artifact report it
// sends, and the failures it reports in its own block (no "error:" line, exit status 1). The
// build token never shows in the output, a child's environment or a written file.
#include <gtest/gtest.h>

#include "compile/recipe_digest.hpp"
#include "deploy/resource_names.hpp"
#include "support/fake_deployments.hpp"
#include "support/fake_quirehold.hpp"
#include "support/fake_sandboxes.hpp"
#include "support/fake_server.hpp"
#include "support/run_vyr.hpp"
#include "support/temp_dir.hpp"

namespace vyr::test {
namespace {

namespace fs = std::filesystem;

// Searching the output, npm's environment log and every file of the checkout for this one value
// shows where the build token went.
constexpr const char* kToken = "bt-7Qx93kLm";
// The same text is written to sandbox/setup.sh and passed to recipe_digest, so the builder and
// recipe names expected below are derived from the script the checkout holds.
constexpr const char* kSetupScript = "apt-get install -y jq\n";

// Counts matches that do not overlap: each search resumes past the whole match, so "abab" holds
// "ab" twice but "aaa" holds "aa" once.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Not a gtest fixture: each test builds its own, and the failure test builds one per case, so
// every run gets a fresh temp dir, server and secrets file.
struct PrepareE2E {
  TempDir tmp;
  FakeServer server;
  // Initialised from tmp, so tmp must stay declared above project.
  fs::path project = tmp / "checkout";
  std::string builder;
  std::string recipe;

  // Copies the ts-basic project and adds a sandbox, two schedules, an identity and a Slack
  // channel. VYR_HANDOFF_SECRET holds the number 5, yet the success test still passes, while a
  // number under MAX_ITEMS fails with "must be a string".
  PrepareE2E() {
    fs::copy(fixtures_dir() / "projects" / "ts-basic", project, fs::copy_options::recursive);
    write_text(project / "sandbox/index.ts",
               "import { defineSandbox } from \"managed-cindrals\";\n\n"
               "export const sandbox = defineSandbox({ dockerImage: \"node:22-slim\" });\n");
    write_text(project / "sandbox/setup.sh", kSetupScript);
    write_text(project / "schedules/weekly.ts",
               "import { defineSchedule } from \"managed-cindrals\";\n\n"
               "export const schedule = defineSchedule({\n  cron: \"0 8 * * 1\",\n  prompt: \"Plan the week\",\n"
               "  timezone: \"Europe/Oslo\",\n  thread: { mode: \"persistent\", id: \"ops-thread\" },\n});\n");
    write_text(project / "schedules/daily.ts",
               "import { defineSchedule } from \"managed-cindrals\";\n\n"
               "export const schedule = defineSchedule({ cron: \"0 9 * * 1-5\", prompt: \"Summarise the forecast\" });\n");
    write_text(project / "identity.ts",
               "import { auth, defineIdentity } from \"managed-cindrals\";\n\n"
               "export const identity = defineIdentity({ auth: auth.quillmereApiKey() });\n");
    write_text(project / "channels/slack.ts",
               "import { channels } from \"managed-cindrals\";\n\n"
               "export const channel = channels.slack({ name: \"weather-bot\" });\n");
    write_text(tmp / "secrets.json",
               R"({"QUILLMERE_WORKSPACE_ID":"ws-1","ANTHROPIC_API_KEY":"sk-anthropic-e2e","SLACK_BOT_TOKEN":"xoxb-1",)"
               R"("SLACK_SIGNING_SECRET":"sig-1","VYR_HANDOFF_SECRET":5})");
    // Builder and recipe names come from "shop" and this digest, so they change whenever the
    // script or the image changes.
    const std::string digest = compile::recipe_digest(kSetupScript, std::nullopt, std::nullopt, "node:22-slim", std::nullopt);
    builder = deploy::builder_box_name("shop", digest);
    recipe = deploy::recipe_snapshot_name("shop", digest);

    // Optional: a failure may end the run before these.
    server.on("GET", "/v2/deployments/dep-1")
        .optional()
        .reply(Answer::json_of(200, deployments::deployment("dep-1", "shop", {{"metadata", {{"is_managed_cindral", true}}}})));
    // With a 404 from the repo lookup and a 201 from POST /api/v1/repos, the sync creates the
    // repo; the success test then checks that POST's tags.
    server.on("GET", quirehold::repo_path("shop")).optional().reply(Answer::json(404, "{}")).reply(Answer::json(404, "{}"));
    server.on("POST", "/api/v1/repos").optional().reply(Answer::json(201, "{}"));
    quirehold::serve_quiet_remote_state(server, "shop");
  }

  // Needed by any run that reaches the link step; the failing-link case leaves this out and
  // answers the agents path with 503.
  void script_link() {
    server.on("GET", quirehold::kAgentsPath).reply(quirehold::agents_with_tag("tv-1"));
    server.on("POST", quirehold::kTaggingsPath).reply(Answer::json(200, "{}"));
  }

  // fixtures/bin comes first on PATH, so a program there is found before a system one; npm-env.log
  // is read later for PATH= and for the token.
  std::map<std::string, std::optional<std::string>> env() const {
    return {{"VYR_INSTALL_CHANNEL", "npm"},
            {"VYR_BUNDLED_RUNTIME_PATH", (source_dir() / "managed-runtime" / "npm").string()},
            {"PATH", (fixtures_dir() / "bin").string() + ":/usr/local/bin:/usr/bin:/bin"},
            {"VYR_TEST_NPM_LOG", (tmp / "npm.log").string()},
            {"VYR_TEST_NPM_ENV_LOG", (tmp / "npm-env.log").string()},
            {"VYR_STATE_DIR", (tmp / "state").string()},
            {"QUILLMERE_API_KEY", "key-123"},
            {"QUILLMERE_ENDPOINT", server.base_url()},
            {"VYR_BUILD_ARTIFACTS_TOKEN", kToken}};
  }

  // The host URL given here is the same server that QUILLMERE_ENDPOINT names in env().
  VyrResult prepare() {
    VyrRun run;
    run.args = {"prepare",         "--deployment-id", "dep-1",     "--revision-id",   "rev-1",
                "--env-json",      (tmp / "secrets.json").string(), "--host-url", server.base_url()};
    run.cwd = project;
    run.env = env();
    return run_vyr(run);
  }

  // The token nowhere but in the report's request: not in the output, not in what npm (a child)
  // was given, not in any file of the checkout.
  void expect_token_kept(const VyrResult& r) {
    EXPECT_EQ(r.out.find(kToken), std::string::npos);
    EXPECT_EQ(r.err.find(kToken), std::string::npos);
    EXPECT_EQ(read_text(tmp / "npm-env.log").find(kToken), std::string::npos);
    for (const auto& entry : fs::recursive_directory_iterator(project)) {
      // is_regular_file follows links, so the is_symlink test keeps the targets of links out of
      // the scan.
      if (entry.is_regular_file() && !entry.is_symlink()) {
        EXPECT_EQ(read_text(entry.path()).find(kToken), std::string::npos) << entry.path();
      }
    }
  }
};

TEST(PrepareE2E, ReportsTheSnapshotSchedulesAndSlackChannel) {
  PrepareE2E f;
  f.script_link();
  // serve_image_bake receives the builder name derived from the setup-script digest.
  sandboxes::serve_image_bake(f.server, f.builder);
  const std::string report_path = deployments::build_artifacts_path("dep-1", "rev-1");
  f.server.on("PUT", report_path).reply(Answer::empty(204));
  auto r = f.prepare();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Prepared 'shop' for build"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Project: " + f.project.string()), std::string::npos) << r.err;

  // at(0) throws if no PUT arrived, which ends the test instead of reading a missing request.
  auto put = f.server.requests_to("PUT", report_path).at(0);
  EXPECT_EQ(put.header("X-VYR-Build-Token"), kToken);
  EXPECT_EQ(put.header("X-Api-Key"), "key-123");
  EXPECT_EQ(put.header("X-Tenant-Id"), "ws-1");
  Json report = put.json();
  // Keys are collected in the order items() yields them, so the comparison below also checks that
  // order.
  std::vector<std::string> keys;
  for (const auto& [key, value] : report.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "assistant_id", "sandbox_recipe_snapshot", "bake_only_secrets",
                                            "schedules", "trigger_channel", "reconcile"}));
  EXPECT_EQ(report["version"], 1);
  EXPECT_EQ(report["assistant_id"], "ts-basic");
  EXPECT_EQ(report["sandbox_recipe_snapshot"], f.recipe);
  EXPECT_EQ(report["bake_only_secrets"], Json::array());
  // Weekly carries the thread id and timezone from its file; daily, with no thread, gets a null
  // thread_id and on_run_completed "delete".
  EXPECT_EQ(report["schedules"], Json::parse(R"([
    {"name":"daily","thread_id":null,"payload":{"schedule":"0 9 * * 1-5",
      "input":{"messages":[{"role":"user","content":"Summarise the forecast"}]},
      "metadata":{"vyr_managed":true,"vyr_managed_by":"deploy","vyr_schedule":"daily"},
      "context":{"vyr_schedule":{"name":"daily"}},"on_run_completed":"delete","assistant_id":"ts-basic"}},
    {"name":"weekly","thread_id":"ops-thread","payload":{"schedule":"0 8 * * 1",
      "input":{"messages":[{"role":"user","content":"Plan the week"}]},
      "metadata":{"vyr_managed":true,"vyr_managed_by":"deploy","vyr_schedule":"weekly"},
      "context":{"vyr_schedule":{"name":"weekly"}},"timezone":"Europe/Oslo","assistant_id":"ts-basic"}}])"));
  Json channel = report["trigger_channel"];
  // Only the data-URL prefix of the icon is checked; a placeholder then replaces it so the rest of
  // the channel can be compared exactly.
  const std::string image = channel["slack"]["app"]["image"];
  EXPECT_TRUE(image.starts_with("data:image/png;base64,iVBOR")) << image.substr(0, 40);
  channel["slack"]["app"]["image"] = "{image}";
  EXPECT_EQ(channel, Json::parse(R"({"provider":"slack","name":"slack","slack":{
      "app":{"name":"weather-bot","description":"","image":"{image}","background_color":"#071622"},
      "options":{"triggerOnAllMessages":false,"allowBotTriggers":false}}})"));
  EXPECT_EQ(report["reconcile"], true);

  // Prepare leaves the deployment to the platform: nothing uploaded, created, changed or
  // reconciled, no channel set up.
  for (const auto& request : f.server.requests()) {
    // GETs of deployments are allowed because the fixture answers GET /v2/deployments/dep-1.
    EXPECT_FALSE(request.path.starts_with("/v2/deployments") && request.method != "GET") << request.path;
    EXPECT_FALSE(request.path.starts_with("/runs/crons")) << request.path;
    EXPECT_FALSE(request.path.starts_with("/v1/channels")) << request.path;
  }
  // The sync made the repo with the build runner's tag, and linked it.
  EXPECT_EQ(f.server.requests_to("POST", "/api/v1/repos").at(0).json()["tags"],
            Json::array({"managed-cindrals", "managed-cindrals:github"}));
  // Exactly one tagging request: the repo was linked once.
  EXPECT_EQ(f.server.requests_to("POST", quirehold::kTaggingsPath).size(), 1u);
  // Secrets of the file reach only request bodies.
  EXPECT_EQ(r.err.find("sk-anthropic-e2e"), std::string::npos);
  // Shows the environment log was written, so finding no token in it is meaningful.
  EXPECT_NE(read_text(f.tmp / "npm-env.log").find("PATH="), std::string::npos);
  f.expect_token_kept(r);
}

TEST(PrepareE2E, EachFailureIsOneReportWithoutAnErrorLine) {
  struct Case {
    std::string name;
    std::function<void(PrepareE2E&)> set;
    std::string want;
  };
  // Each case starts from a fresh fixture and breaks one step: secrets parsing, the repo link, or
  // the snapshot bake.
  std::vector<Case> cases = {
      {"a secrets file with a value that is no string",
       [](PrepareE2E& f) { write_text(f.tmp / "secrets.json", R"({"QUILLMERE_WORKSPACE_ID":"ws-1","MAX_ITEMS":3})"); },
       "env var MAX_ITEMS must be a string"},
      {"a failing Quirehold link",
       [](PrepareE2E& f) {
         // An empty sandbox list is served here as in the bake case; the failure then comes from
         // the agents listing answering 503.
         f.server.on("GET", "/v2/sandboxes/boxes").reply(Answer::json(200, R"({"sandboxes":[]})"));
         f.server.on("GET", quirehold::kAgentsPath).reply(Answer::json(503, R"({"detail":"agent index unavailable"})"));
       },
       "failed to link Quirehold repo 'shop' to its Quillmere agent: agent index unavailable"},
      {"a failing bake",
       [](PrepareE2E& f) {
         // The link must succeed for the run to reach the bake whose snapshot POST answers 500.
         f.script_link();
         f.server.on("GET", "/v2/sandboxes/boxes").reply(Answer::json(200, R"({"sandboxes":[]})"));
         f.server.on("POST", sandboxes::kSnapshotsPath).reply(Answer::json(500, R"({"detail":"no capacity"})"));
       },
       "no capacity"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrepareE2E f;
    c.set(f);
    auto r = f.prepare();
    EXPECT_EQ(r.status, 1) << r.err;
    // Exactly one failure block and no "error:" line; the report must not be sent in any case.
    EXPECT_EQ(count_of(r.err, "Prepare failed"), 1u) << r.err;
    EXPECT_NE(r.err.find(c.want), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("error:"), std::string::npos) << r.err;
    EXPECT_TRUE(f.server.requests_to("PUT", deployments::build_artifacts_path("dep-1", "rev-1")).empty());
    f.expect_token_kept(r);
  }
}

TEST(PrepareE2E, WithoutABuildTokenTheEntryPointPrintsTheError) {
  TempDir tmp;  // not even a project: the token is checked first
  VyrRun run;
  run.args = {"prepare", "--deployment-id", "dep-1", "--revision-id", "rev-1"};
  run.cwd = tmp.path();
  // A value of a single space is rejected as missing, as the expected error shows.
  run.env = {{"VYR_BUILD_ARTIFACTS_TOKEN", " "}};
  auto r = run_vyr(run);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "error: VYR_BUILD_ARTIFACTS_TOKEN is required; the build runner must provide the revision build credential\n");
}

}  // namespace
}  // namespace vyr::test
