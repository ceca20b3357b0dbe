// `vyr prepare` in-process against a fake platform: the checks before the project is found,
// the failures it reports in its own block, where each setting comes from, and the choices of
// its options. (The whole run of a project with a sandbox, schedules and a Slack channel, as the
// build runner starts it, is an end-to-end test.)
#include "deploy/prepare_command.hpp"

#include <gtest/gtest.h>

#include "compile/recipe_digest.hpp"
#include "deploy/resource_names.hpp"
#include "support/error_text.hpp"
#include "support/fake_deployments.hpp"
#include "support/fake_quirehold.hpp"
#include "support/fake_sandboxes.hpp"
#include "support/fake_server.hpp"
#include "support/run_vyr.hpp"
#include "support/temp_dir.hpp"
#include "support/test_context.hpp"

namespace vyr::deploy {
namespace {

namespace fs = std::filesystem;
using test::Answer;

// Tests check that this value never appears in stderr.
constexpr const char* kToken = "tok-build-5f1e";

// Each fixture copies the ts-basic project into its own temp checkout, so that compiling can write
// into it. The fixture bin directory comes first on PATH, HOME and state live under tmp, and the
// API key and endpoint point at the fake server.
struct PrepareFixture {
  PrepareFixture() {
    project = tmp / "checkout";
    fs::copy(test::fixtures_dir() / "projects" / "ts-basic", project, fs::copy_options::recursive);
    process_env = Environment()
                      .with("PATH", (test::fixtures_dir() / "bin").string() + ":/usr/local/bin:/usr/bin:/bin")
                      .with("HOME", tmp.path().string())
                      .with("VYR_STATE_DIR", (tmp / "state").string())
                      .with("VYR_TELEMETRY_DISABLED", "1")
                      .with("VYR_INSTALL_CHANNEL", "npm")
                      .with("VYR_BUNDLED_RUNTIME_PATH", (test::fixtures_dir() / "runtime-npm").string())
                      .with("VYR_TEST_NPM_LOG", (tmp / "npm.log").string())
                      .with("QUILLMERE_API_KEY", "key-123")
                      .with("QUILLMERE_ENDPOINT", server.base_url());
    args.path = project;
    args.deployment_id = "dep-1";
    args.revision_id = "rev-1";
    args.host_url = server.base_url();
    // The secrets file does not exist until run() writes it.
    args.env_json = tmp / "secrets.json";
    // The workspace comes from the secrets, and ANTHROPIC_API_KEY is checked to stay out of stderr
    // in every failure case.
    secrets = Json{{"QUILLMERE_WORKSPACE_ID", "ws-1"}, {"ANTHROPIC_API_KEY", "sk-anthropic"}};
  }

  void script_deployment(const Json& record) {
    server.on("GET", "/v2/deployments/dep-1").reply(Answer::json_of(200, record));
  }
  // A managed deployment, a Quirehold repo that does not exist yet, and the platform's agent
  // look-up (by default: no agent to link).
  void script_until_report(const Answer& agents = Answer::json(404, "{}")) {
    // The deployment's metadata flags it as managed; without that flag, prepare fails with "not a
    // Managed Cindral deployment".
    script_deployment(test::deployments::deployment("dep-1", "shop", {{"metadata", {{"is_managed_cindral", true}}}}));
    // Two 404 answers are queued for the repo look-up, so the repo counts as missing and gets
    // created.
    server.on("GET", test::quirehold::repo_path("shop")).reply(Answer::json(404, "{}")).reply(Answer::json(404, "{}"));
    server.on("POST", "/api/v1/repos").reply(Answer::json(201, "{}"));
    server.on("GET", test::quirehold::kAgentsPath).reply(agents);
    test::quirehold::serve_quiet_remote_state(server, "shop");
  }
  void script_report(const Answer& answer = Answer::empty(204)) {
    server.on("PUT", test::deployments::build_artifacts_path("dep-1", "rev-1")).reply(answer);
  }

  // The secrets file and the context are built only here, so anything a case sets on secrets or
  // process_env before run() takes effect.
  Outcome run() {
    test::write_text(tmp / "secrets.json", secrets.dump());
    t = std::make_unique<test::TestContext>(process_env);
    return run_prepare(t->ctx, args, token);
  }
  std::string err() const { return t->terminal.err.str(); }
  // at(0) throws if no report was ever PUT, instead of comparing against nothing.
  Json report() const {
    return server.requests_to("PUT", test::deployments::build_artifacts_path("dep-1", "rev-1")).at(0).json();
  }

  test::TempDir tmp;
  test::FakeServer server;
  fs::path project;
  Environment process_env;
  Json secrets;
  args::PrepareArgs args;
  // Optional, so a case can remove it or set it to an invalid value.
  std::optional<std::string> token = kToken;
  std::unique_ptr<test::TestContext> t;
};

// The token is checked before the project: the path here does not exist, yet every case fails on
// the token, with Authentication and no request sent.
TEST(PrepareCommand, TheBuildTokenIsCheckedBeforeTheProject) {
  struct Case {
    std::optional<std::string> token;
    std::string want;
  };
  // A token of only whitespace counts as missing; a CR/LF inside it is refused as a header value.
  for (const auto& c : std::vector<Case>{
           {std::nullopt, "VYR_BUILD_ARTIFACTS_TOKEN is required; the build runner must provide the revision build credential"},
           {" \t ", "VYR_BUILD_ARTIFACTS_TOKEN is required; the build runner must provide the revision build credential"},
           {"tok\r\nX-Other: 1", "VYR_BUILD_ARTIFACTS_TOKEN is not a valid HTTP header value"},
       }) {
    PrepareFixture f;
    f.token = c.token;
    f.args.path = f.tmp / "no-such-dir";
    Error error = test::caught_error([&] { f.run(); });
    EXPECT_EQ(error.chain_text(), c.want);
    EXPECT_EQ(classify_error_chain(error), ErrorCategory::Authentication);
    EXPECT_TRUE(f.server.requests().empty());
  }
  // With a token, the project check comes next, still as an error for the entry point to print.
  PrepareFixture f;
  f.args.path = f.tmp / "no-such-dir";
  // Once the token passes, the missing directory is thrown as an error with nothing written to
  // stderr, unlike the block later failures print.
  EXPECT_EQ(test::error_text([&] { f.run(); }), (f.tmp / "no-such-dir").string() + " is not a directory");
  EXPECT_EQ(f.err(), "");
}

TEST(PrepareCommand, FailuresAfterTheProjectIsFoundAreReportedInItsOwnBlock) {
  struct Case {
    std::string name;
    std::function<void(PrepareFixture&)> set;
    std::string want;
    ErrorCategory category;
  };
  const Json managed = test::deployments::deployment("dep-1", "shop", {{"metadata", {{"is_managed_cindral", true}}}});
  // Every case below is returned as Outcome::failure of its category rather than thrown. Its
  // stderr carries the "Prepare failed" block with the project path and the message.
  std::vector<Case> cases = {
      {"a secrets file holding an array", [](PrepareFixture& f) { f.secrets = Json::array({"sk-anthropic"}); },
       "{secrets} must hold a JSON object of env var names to values", ErrorCategory::Unclassified},
      {"a value that is no string", [](PrepareFixture& f) { f.secrets["MAX_ITEMS"] = 8080; },
       "env var MAX_ITEMS must be a string",
       ErrorCategory::Unclassified},
      {"no API key in the process environment (the secrets file cannot give one)",
       [](PrepareFixture& f) {
         // The API key must come from the process environment; a key in the secrets file does not
         // replace it.
         f.process_env = f.process_env.without("QUILLMERE_API_KEY");
         f.secrets["QUILLMERE_API_KEY"] = "key-from-file";
       },
       "QUILLMERE_API_KEY is required; `vyr prepare` never prompts", ErrorCategory::Authentication},
      {"a legacy API key",
       [](PrepareFixture& f) { f.process_env = f.process_env.without("QUILLMERE_API_KEY").with("ORVANE_API_KEY", "k"); },
       "ORVANE_API_KEY is no longer supported; set QUILLMERE_API_KEY instead (same value, renamed)",
       ErrorCategory::Unclassified},
      {"a legacy workspace variable",
       [](PrepareFixture& f) {
         f.secrets.erase("QUILLMERE_WORKSPACE_ID");
         f.process_env = f.process_env.with("QUILLMERE_TENANT_ID", "t-1");
       },
       "QUILLMERE_TENANT_ID is no longer supported; set QUILLMERE_WORKSPACE_ID", ErrorCategory::Unclassified},
      {"no workspace", [](PrepareFixture& f) { f.secrets.erase("QUILLMERE_WORKSPACE_ID"); },
       "QUILLMERE_WORKSPACE_ID is required so platform calls are scoped to the deployment's workspace",
       ErrorCategory::Unclassified},
      {"a deployment that is not a Managed Cindral",
       [](PrepareFixture& f) { f.script_deployment(test::deployments::deployment("dep-1", "shop")); },
       "deployment dep-1 is not a Managed Cindral deployment", ErrorCategory::Unclassified},
      {"a deployment that cannot be loaded",
       [](PrepareFixture& f) {
         // A 401 while loading the deployment is classed as Authentication.
         f.server.on("GET", "/v2/deployments/dep-1").reply(Answer::json(401, R"({"detail":"bad key"})"));
       },
       "failed to load the deployment this build belongs to: bad key", ErrorCategory::Authentication},
      {"a Quirehold repo that vyr did not create",
       [&](PrepareFixture& f) {
         f.script_deployment(managed);
         // A repo that already exists, tagged only "team", is refused as not created by Managed
         // Cindrals.
         f.server.on("GET", test::quirehold::repo_path("shop")).reply(test::quirehold::repo("r-9", {"team"}));
       },
       "Quirehold repo 'shop' already exists and was not created by Managed Cindrals. Rename the deployment or remove "
       "that repo, then rebuild.",
       ErrorCategory::Unclassified},
      {"a link that fails",
       [](PrepareFixture& f) { f.script_until_report(Answer::json(500, R"({"detail":"agents are down"})")); },
       "failed to link Quirehold repo 'shop' to its Quillmere agent: agents are down", ErrorCategory::Remote},
      {"a report the platform refuses",
       [](PrepareFixture& f) {
         f.script_until_report();
         // A refused report is Remote, with the platform's detail in the message.
         f.script_report(Answer::json(409, R"({"detail":"revision already reported"})"));
       },
       "failed to report build artifacts to Quillmere: revision already reported", ErrorCategory::Remote},
      {"a report answer that is no JSON",
       [](PrepareFixture& f) {
         f.script_until_report();
         // A 200 whose body is not JSON fails to decode and stays Unclassified.
         f.script_report(Answer::text(200, "ok"));
       },
       "failed to report build artifacts to Quillmere: failed to decode response from "
       "/v2/managed-cindrals/dep-1/revisions/rev-1/build-artifacts",
       ErrorCategory::Unclassified},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PrepareFixture f;
    c.set(f);
    EXPECT_EQ(f.run(), Outcome::failure(c.category));
    std::string want = c.want;
    // 9 is the length of "{secrets}", which stands for this fixture's temp secrets path.
    if (auto at = want.find("{secrets}"); at != std::string::npos) want.replace(at, 9, (f.tmp / "secrets.json").string());
    const std::string err = f.err();
    EXPECT_NE(err.find("Prepare failed"), std::string::npos) << err;
    EXPECT_NE(err.find("Project: " + f.project.string()), std::string::npos) << err;
    EXPECT_NE(err.find(want), std::string::npos) << err;
    // Neither a secret value nor the build token appears in any failure output.
    EXPECT_EQ(err.find("sk-anthropic"), std::string::npos);
    EXPECT_EQ(err.find(kToken), std::string::npos);
  }
}

TEST(PrepareCommand, ReportsWhatItPreparedAndChangesNoDeployment) {
  PrepareFixture f;
  f.script_until_report();
  f.script_report(Answer::json(200, R"({"accepted":true})"));
  // A workspace in the secrets file wins over the process environment; the API key does not.
  f.process_env = f.process_env.with("QUILLMERE_WORKSPACE_ID", "ws-process");
  f.secrets["QUILLMERE_API_KEY"] = "key-from-file";
  ASSERT_EQ(f.run(), Outcome::success()) << f.err();

  // For ts-basic, with no sandbox or options: no snapshot, no schedules, no trigger channel, and
  // reconcile true.
  EXPECT_EQ(f.report(), Json::parse(R"({"version":1,"assistant_id":"ts-basic","sandbox_recipe_snapshot":null,
      "bake_only_secrets":[],"schedules":[],"trigger_channel":null,"reconcile":true})"));
  auto put = f.server.requests_to("PUT", test::deployments::build_artifacts_path("dep-1", "rev-1")).at(0);
  EXPECT_EQ(put.header("X-VYR-Build-Token"), kToken);
  EXPECT_EQ(put.header("X-Api-Key"), "key-123");
  EXPECT_EQ(put.header("X-Tenant-Id"), "ws-1");
  // The report is sent without the runtime's auth-scheme header.
  EXPECT_EQ(put.header("x-auth-scheme"), std::nullopt);
  // The token goes with the report alone.
  for (const auto& request : f.server.requests()) {
    // Only the PUT report carries the token.
    if (request.method != "PUT") {
      EXPECT_EQ(request.header("X-VYR-Build-Token"), std::nullopt) << request.path;
    }
    // Nothing uploaded, created or changed on the deployment host.
    EXPECT_FALSE(request.path.starts_with("/v2/deployments") && request.method != "GET") << request.path;
  }
  // The repo this sync created carries the build runner's tag.
  auto created = f.server.requests_to("POST", "/api/v1/repos").at(0).json();
  EXPECT_EQ(created["tags"], Json::array({"managed-cindrals", "managed-cindrals:github"}));

  const std::string err = f.err();
  EXPECT_NE(err.find("Prepared 'shop' for build"), std::string::npos) << err;
  // The build lands in the project's .vyr/build when no --out is given.
  EXPECT_NE(err.find("Compiled 3 file(s) into " + (f.project / ".vyr/build").string()), std::string::npos) << err;
  EXPECT_EQ(err.find(kToken), std::string::npos);
}

TEST(PrepareCommand, OptionsChangeOnlyWhatTheyName) {
  PrepareFixture f;
  test::write_text(f.project / "sandbox/index.ts",
                   "import { defineSandbox } from \"managed-cindrals\";\n\n"
                   "export const sandbox = defineSandbox({ dockerImage: \"node:22-slim\" });\n");
  test::write_text(f.project / "sandbox/setup.sh", "echo ready\n");
  // The digest is built from the same setup script and image written above, so the names derived
  // from it match the run's own.
  const std::string digest = compile::recipe_digest("echo ready\n", std::nullopt, std::nullopt, "node:22-slim", std::nullopt);
  // preview turns reconcile off, snapshot_owner names the snapshot, and out moves the build; the
  // assertions below check each one.
  f.args.preview = true;
  f.args.snapshot_owner = "shop-main";
  f.args.out = f.tmp / "out";
  f.script_until_report();
  // The image bake is served under the builder box name derived from the owner and the digest.
  test::sandboxes::serve_image_bake(f.server, builder_box_name("shop-main", digest));
  f.script_report();
  ASSERT_EQ(f.run(), Outcome::success()) << f.err();

  Json report = f.report();
  EXPECT_EQ(report["reconcile"], false);
  EXPECT_EQ(report["sandbox_recipe_snapshot"], recipe_snapshot_name("shop-main", digest));
  EXPECT_EQ(report["bake_only_secrets"], Json::array());
  // The repo and the title keep the deployment's name; the build goes where --out says.
  EXPECT_EQ(f.server.requests_to("POST", "/api/v1/repos").at(0).json()["repo_handle"], "shop");
  EXPECT_NE(f.err().find("Prepared 'shop' for build"), std::string::npos);
  EXPECT_TRUE(fs::exists(f.tmp / "out" / "tessarine.json"));
  // With --out given, nothing is written to the default build directory.
  EXPECT_FALSE(fs::exists(f.project / ".vyr/build"));
}

}  // namespace
}  // namespace vyr::deploy
