// `vyr deploy` end to end in-process: a fixture project compiled for real (with the stand-in
// npm), against a fake platform that scripts identity, workspaces, the deployment look-ups and
// create, the upload, the remote build and the revision.
#include "deploy/deploy_command.hpp"

#include <gtest/gtest.h>

#include "compile/project_layout.hpp"
#include "compile/recipe_digest.hpp"
#include "deploy/resource_names.hpp"
#include "support/archive_entries.hpp"
#include "support/error_text.hpp"
#include "support/fake_quillmere.hpp"
#include "support/fake_quirehold.hpp"
#include "support/fake_sandboxes.hpp"
#include "support/fake_server.hpp"
#include "support/run_vyr.hpp"
#include "support/temp_dir.hpp"
#include "support/test_context.hpp"
#include "unit/deploy/command_test_environment.hpp"

namespace vyr::deploy {
namespace {

namespace fs = std::filesystem;
using test::Answer;

// Collection path that both the existing-resource look-ups (GET) and the create (POST) use;
// kDeployment is the object path for "dep-1", the id the scripted create hands back, so every
// later route is addressed through it.
constexpr const char* kDeployments = "/v2/deployments";
constexpr const char* kDeployment = "/v2/deployments/dep-1";

// Wraps the resources in the {"resources": [...]} envelope that the deployment list answers with;
// an empty array is how a look-up reports no match.
Answer list(const Json& resources) { return Answer::json_of(200, Json{{"resources", resources}}); }

// Each test builds one fixture: a copy of a fixture project in a fresh temp dir, and a fake server
// whose base URL is both the endpoint in .env and the host URL in args, so every platform call
// lands on it. The test then scripts the routes its path needs and calls run().
struct DeployFixture {
  // With default flags stdin is not a terminal, which is why the unmanaged-resources case gets an
  // error instead of a prompt unless it passes stdin_tty.
  explicit DeployFixture(Terminal::Flags flags = {}, const std::string& fixture = "ts-basic") {
    project = tmp / "shop";
    fs::copy(test::fixtures_dir() / "projects" / fixture, project, fs::copy_options::recursive);
    // Kept as a string and written only in run(), so a test can still change it after
    // construction, as one settings case does; the "stale" handoff value lets the first test show
    // that deploy replaces it.
    env_file = "QUILLMERE_API_KEY=key-123\nQUILLMERE_ENDPOINT=" + server.base_url() +
               "\nQUILLMERE_WORKSPACE_ID=ws-1\nANTHROPIC_API_KEY=sk-anthropic\nVYR_HANDOFF_SECRET=stale\n";
    t = std::make_unique<test::TestContext>(test::command_test_environment(tmp), flags);
    args.host_url = server.base_url();
    // Identity names workspace ws-1, the same id the .env gives, and answers every call the same
    // way.
    server.on("GET", test::quillmere::kIdentityPath).optional().reply_always(
        test::quillmere::identity("u-1", "o-1", "ws-1"));
    // The display name here is what the "Workspace:" progress line prints.
    server.on("GET", test::quillmere::kWorkspacesPath)
        .reply_always(Answer::json(200, R"([{"id":"ws-1","display_name":"Shop team"}])"));
    // Supplies the name printed on the "Organization:" progress line.
    server.on("GET", "/api/v1/orgs/current").reply_always(Answer::json(200, R"({"display_name":"Acme"})"));
    server.on("GET", "/api/v1/agents").optional().reply_always(Answer::json(404, "{}"));
    test::quirehold::serve_quiet_remote_state(server, "ts-basic");
  }

  // The platform's side of a whole first deploy by name on the source path.
  void script_source_deploy(const std::string& final_status = "DEPLOYED") {
    // Two empty lists, one for the existing-resources check and one for the deployment step's own
    // look-up; both must come back empty for the run to reach the create.
    server.on("GET", kDeployments).reply(list(Json::array())).reply(list(Json::array()));
    // A 404 for the context repo means no existing context counts as a resource that would need
    // confirmation.
    server.on("GET", "/api/v1/repos/-/ts-basic").reply(Answer::json(404, R"({"detail":"no repo"})"));
    // The create answers with dep-1, which matches every route that script_after_create sets up.
    server.on("POST", kDeployments).reply(Answer::json(201, R"({"id":"dep-1","name":"ts-basic"})"));
    script_after_create(final_status);
  }

  // Routes for everything after the deployment is known, so the redeploy test can use it alone
  // when its look-up already finds dep-1.
  void script_after_create(const std::string& final_status = "DEPLOYED") {
    // tenant_id t-1 yields the dashboard path /o/t-1/host/deployments/dep-1, and the url points at
    // the loopback fake server, so no public API URL is passed to the build.
    server.on("GET", kDeployment)
        .reply_always(Answer::json(200, R"({"id":"dep-1","name":"ts-basic","tenant_id":"t-1",)"
                                        R"("url":")" + server.base_url() + R"(/"})"));
    // The signed upload URL points back at the fake server, so the archive PUT lands on the route
    // below and its body can be unpacked by the test.
    server.on("POST", "/v2/deployments/dep-1/upload-url")
        .reply(Answer::json_of(200, {{"upload_url", server.base_url() + "/bucket/obj?sig=1"}, {"object_path", "gs://b/obj"}}));
    server.on("PUT", "/bucket/obj").reply(Answer::empty(200));
    // The PATCH is the remote build trigger; the first test reads the secrets from its body.
    server.on("PATCH", kDeployment).reply(Answer::json(200, R"({"id":"dep-1"})"));
    // With no_wait the command ends at the trigger, so the revision routes are left out; no_wait
    // must therefore be set before this is called.
    if (args.no_wait) return;
    // One revision, rev-1, whose status decides the result: "DEPLOYED" goes live, while
    // "BUILD_FAILED" ends in a deployment-category error.
    server.on("GET", "/v2/deployments/dep-1/revisions").reply(list(Json::array({Json{{"id", "rev-1"}}})));
    server.on("GET", "/v2/deployments/dep-1/revisions/rev-1").reply(Answer::json_of(200, {{"status", final_status}}));
  }

  // Writes .env at call time, discovers the layout from the copied project and deploys it with the
  // runtime-npm fixture dir; failures arrive as exceptions, which the tests catch through
  // caught_error or error_text.
  Outcome run() {
    test::write_text(project / ".env", env_file);
    auto layout = compile::discover_project(project);
    return run_deploy(t->ctx, args, layout, layout.root, test::fixtures_dir() / "runtime-npm", slot, tuning);
  }
  std::string err() const { return t->terminal.err.str(); }
  // Body of the first create request; at(0) throws when no create was sent.
  Json created_body() const { return server.requests_to("POST", kDeployments).at(0).json(); }

  test::TempDir tmp;
  test::FakeServer server;
  fs::path project;
  std::string env_file;
  std::unique_ptr<test::TestContext> t;
  args::DeployArgs args;
  DeployTuning tuning;
  std::optional<quillmere::PlatformClient> slot;
};

// Flattens the body's "secrets" array of {name, value} objects into a map; a repeated name keeps
// the last value, and a missing field throws.
std::map<std::string, std::string> secrets_of(const Json& body) {
  std::map<std::string, std::string> out;
  for (const auto& s : body.at("secrets")) out[s.at("name").get<std::string>()] = s.at("value").get<std::string>();
  return out;
}

// Each search starts just past the end of the previous match, so the parts must appear in the
// given order without overlapping. Because ASSERT_NE returns from this helper, the parts after the
// first missing one go unchecked.
void expect_in_order(const std::string& text, const std::vector<std::string>& parts) {
  std::size_t at = 0;
  for (const auto& part : parts) {
    auto found = text.find(part, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << part << "\n" << text;
    at = found + part.size();
  }
}

// A first deploy by name on the source path, checked through its progress lines, the create body,
// the uploaded archive, the build trigger and the recorded facts.
TEST(DeployCommand, FirstSourceDeployGoesLive) {
  DeployFixture f;
  f.script_source_deploy();
  EXPECT_EQ(f.run(), Outcome::success());

  expect_in_order(f.err(), {"Organization: Acme", "Workspace: Shop team", "Checked for existing resources",
                            "Compiled", "Archived build (", "No existing deployment — creating a new one",
                            "Created deployment dep-1", "Deployment dashboard", "/o/t-1/host/deployments/dep-1",
                            "Received upload URL", "Uploaded source", "Remote build triggered", "Deployment live",
                            "Deployed 'ts-basic' to Quillmere."});

  auto create = f.created_body();
  EXPECT_EQ(create.at("name"), "ts-basic");
  auto secrets = secrets_of(create);
  EXPECT_EQ(secrets.at("ANTHROPIC_API_KEY"), "sk-anthropic");
  EXPECT_EQ(secrets.at("QUILLMERE_WORKSPACE_ID"), "ws-1");
  EXPECT_EQ(secrets.at("VYR_DEPLOYMENT_NAME"), "ts-basic");
  EXPECT_EQ(secrets.at("VYR_ASSISTANT_ID"), "ts-basic");
  // The project's own value of a reserved name is never sent; deploy sets a fresh one.
  EXPECT_EQ(secrets.at("VYR_HANDOFF_SECRET").size(), 64u);
  // The platform credentials from .env are used to reach the platform but are not forwarded as
  // deployment secrets.
  EXPECT_FALSE(secrets.contains("QUILLMERE_API_KEY"));
  EXPECT_FALSE(secrets.contains("QUILLMERE_ENDPOINT"));

  // The archive holds the compiled app; the remote build sends the Runhall URL along.
  auto put = f.server.requests_to("PUT", "/bucket/obj").at(0);
  // Entry names from the gzip tar body of the PUT; the sorted check shows the archive lists its
  // entries in name order.
  auto entries = test::gzip_tar_entries(put.body);
  EXPECT_NE(std::find(entries.begin(), entries.end(), "tessarine.json"), entries.end());
  EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end()));
  auto build = secrets_of(f.server.requests_to("PATCH", kDeployment).at(0).json());
  // The runtime is the fake server on a loopback address, which is never sent as a public URL.
  EXPECT_FALSE(build.contains("VYR_PUBLIC_API_URL"));

  // The deployment's id and name are also recorded on the test context's facts.
  EXPECT_EQ(f.t->facts.deployment_id, "dep-1");
  EXPECT_EQ(f.t->facts.deployment_name, "ts-basic");
  // Secrets go only into request bodies.
  EXPECT_EQ(f.err().find("sk-anthropic"), std::string::npos);
  EXPECT_EQ(f.err().find(secrets.at("VYR_HANDOFF_SECRET")), std::string::npos);
}

// Adds a skill file and a sandbox with a setup script, so the run syncs context and bakes a recipe
// snapshot before creating the deployment.
TEST(DeployCommand, SyncsContextAndBakesTheSandboxRecipe) {
  DeployFixture f;
  test::write_text(f.project / "skills/search/SKILL.md", "Search well.\n");
  test::write_text(f.project / "sandbox/index.ts",
                   "import { defineSandbox } from \"managed-cindrals\";\n\n"
                   "export const sandbox = defineSandbox({ dockerImage: \"node:22-slim\" });\n");
  const std::string script = "apt-get install -y jq\n";
  test::write_text(f.project / "sandbox/setup.sh", script);
  // The digest is computed from the same script text and docker image the project declares, with
  // the other recipe inputs left empty, so the snapshot and builder names below match the ones
  // deploy derives, and the bake routes are served under that builder name.
  const std::string digest = compile::recipe_digest(script, std::nullopt, std::nullopt, "node:22-slim", std::nullopt);
  const std::string recipe = recipe_snapshot_name("ts-basic", digest);
  const std::string builder = builder_box_name("ts-basic", digest);
  test::sandboxes::serve_image_bake(f.server, builder);
  f.script_source_deploy();
  ASSERT_EQ(f.run(), Outcome::success()) << f.err();

  expect_in_order(f.err(), {"Checked for existing resources", "Synced Quirehold context (ts-basic)", "Compiled",
                            "Baked recipe snapshot '" + recipe + "'", "Deployment live",
                            "Deployed 'ts-basic' to Quillmere."});
  // The context commit lists its files keyed by path, holding project files along with generated
  // instructions and the deploy manifest.
  Json files = f.server.requests_to("POST", "/v1/platform/quirehold/repos/-/ts-basic/directories/commits").at(0).json()["files"];
  EXPECT_EQ(files["skills/search/SKILL.md"]["content"], "Search well.\n");
  EXPECT_TRUE(files.contains("instructions.md"));
  EXPECT_TRUE(files.contains(".vyr/deploy-manifest.json"));
  auto secrets = secrets_of(f.created_body());
  EXPECT_EQ(secrets.at("VYR_SANDBOX_RECIPE_SNAPSHOT"), recipe);
  // The setup script's contents never appear in the progress output.
  EXPECT_EQ(f.err().find("apt-get"), std::string::npos);
}

TEST(DeployCommand, RedeployOfAManagedDeploymentAsksNothingAndCreatesNothing) {
  DeployFixture f;
  // metadata.is_managed_cindral marks the deployment as managed, which is what lets the redeploy
  // go ahead without confirmation.
  auto managed = Json::array({Json{{"id", "dep-1"}, {"name", "ts-basic"}, {"metadata", {{"is_managed_cindral", true}}}}});
  // Both look-ups find dep-1, so no POST route is scripted; the check below confirms that none was
  // sent.
  f.server.on("GET", kDeployments).reply(list(managed)).reply(list(managed));
  f.script_after_create();
  EXPECT_EQ(f.run(), Outcome::success());
  EXPECT_NE(f.err().find("Existing Managed Cindral deployment found"), std::string::npos);
  EXPECT_NE(f.err().find("Found existing deployment dep-1"), std::string::npos);
  EXPECT_TRUE(f.server.requests_to("POST", kDeployments).empty());
}

TEST(DeployCommand, NoWaitEndsAfterTheBuildIsTriggered) {
  DeployFixture f;
  // Set before scripting so that script_after_create leaves out the revision routes.
  f.args.no_wait = true;
  f.script_source_deploy();
  EXPECT_EQ(f.run(), Outcome::success());
  EXPECT_NE(f.err().find("Build triggered for 'ts-basic'. Not waiting (--no-wait)."), std::string::npos);
  EXPECT_EQ(f.err().find("Schedules were discovered"), std::string::npos);
  EXPECT_EQ(f.err().find("Deployed 'ts-basic'"), std::string::npos);
}

TEST(DeployCommand, ExistingUnmanagedResourcesNeedConfirmation) {
  // The same name without managed metadata counts as an existing resource that needs confirmation.
  auto unmanaged = Json::array({Json{{"id", "dep-9"}, {"name", "ts-basic"}}});
  auto script = [&](DeployFixture& f) {
    // Only one list reply is scripted, because the run stops at confirmation before the deployment
    // step's own look-up.
    f.server.on("GET", kDeployments).reply(list(unmanaged));
    f.server.on("GET", "/v2/deployments/dep-9").reply(Answer::json(200, R"({"id":"dep-9","name":"ts-basic"})"));
    f.server.on("GET", "/api/v1/repos/-/ts-basic").reply(Answer::json(404, "{}"));
  };
  {
    // Without a terminal the run stops before anything is built.
    DeployFixture f;
    script(f);
    Error error = test::caught_error([&] { f.run(); });
    EXPECT_EQ(error.chain_text(),
              "Resources for deployment 'ts-basic' already exist and require confirmation before they can be "
              "overwritten. Re-run with --yes to overwrite them, or pass --name to deploy under a different name.");
    EXPECT_EQ(classify_error_chain(error), ErrorCategory::UserInput);
    EXPECT_NE(f.err().find("will overwrite the source and configuration of existing Quillmere deployment 'ts-basic'"),
              std::string::npos);
    // No build directory shows that compile never ran before the refusal.
    EXPECT_FALSE(fs::exists(f.project / ".vyr" / "build"));
  }
  {
    // With a terminal on stdin the prompter is asked; answering false gives a cancelled outcome
    // rather than an error.
    DeployFixture f({.stdin_tty = true});
    script(f);
    f.t->prompter.expect_confirm("Overwrite existing resources for 'ts-basic' and continue?", false);
    EXPECT_EQ(f.run(), Outcome::cancelled());
    EXPECT_NE(f.err().find("Cancelled — existing resources left unchanged."), std::string::npos);
  }
}

TEST(DeployCommand, FailedRevisionEndsWithTheDeploymentCategory) {
  DeployFixture f;
  f.script_source_deploy("BUILD_FAILED");
  Error error = test::caught_error([&] { f.run(); });
  EXPECT_EQ(error.chain_text(), "deployment of 'ts-basic' failed with status BUILD_FAILED");
  EXPECT_EQ(classify_error_chain(error), ErrorCategory::Deployment);
  EXPECT_NE(f.err().find("Inspect the failure"), std::string::npos);
}

TEST(DeployCommand, AnArchiveOverTheLimitIsRefusedBeforeTheDeploymentIsCreated) {
  DeployFixture f;
  // A 64-byte limit is below any real archive, so the size check fails right after archiving.
  f.tuning.max_archive_bytes = 64;
  f.server.on("GET", kDeployments).reply(list(Json::array()));
  f.server.on("GET", "/api/v1/repos/-/ts-basic").reply(Answer::json(404, "{}"));
  auto text = test::error_text([&] { f.run(); });
  EXPECT_TRUE(text.starts_with("source archive is ")) << text;
  EXPECT_NE(f.err().find("Could not archive the build"), std::string::npos);
  // Only the check for existing resources asked about deployments; none was created.
  EXPECT_EQ(f.server.requests_to("GET", kDeployments).size(), 1u);
  EXPECT_TRUE(f.server.requests_to("POST", kDeployments).empty());
}

// Each case is refused with its exact message, and no request under /v2/ reaches the server;
// rfind(prefix, 0) is a prefix test.
TEST(DeployCommand, SettingsRefusedBeforeAnyRequest) {
  struct Case {
    std::function<void(DeployFixture&)> set;
    std::string want;
  };
  for (const auto& c : std::vector<Case>{
           {[](DeployFixture& f) { f.args.push_to = "registry.test/team/agent"; },
            "--push-to is only supported for self-hosted Quillmere deployments"},
           {[](DeployFixture& f) { f.args.host_url = f.server.base_url() + "/api-host"; },
            "self-hosted Quillmere requires a customer-managed image; pass --push-to <repository[:tag]>"},
           {[](DeployFixture& f) {
              // The replacement .env drops the workspace id and sets the retired tenant variable
              // instead.
              f.env_file = "QUILLMERE_API_KEY=k\nQUILLMERE_ENDPOINT=" + f.server.base_url() + "\nQUILLMERE_TENANT_ID=t\n";
            },
            "QUILLMERE_TENANT_ID is no longer supported; set QUILLMERE_WORKSPACE_ID or pass --workspace-id instead"},
       }) {
    DeployFixture f;
    c.set(f);
    EXPECT_EQ(test::error_text([&] { f.run(); }), c.want);
    for (const auto& request : f.server.requests()) EXPECT_EQ(request.path.rfind("/v2/", 0), std::string::npos);
  }
}

TEST(DeployCommand, ImagePathPinsTheDigestOfThePushedRepository) {
  DeployFixture f;
  // Stand-ins for docker and npx that log their arguments and answer with a digest list.
  f.tmp.write_executable("bin/npx", "#!/bin/sh\necho \"npx $*\" >> \"$TOOL_LOG\"\n");
  // docker logs its arguments and answers an "image" subcommand with a one-entry JSON list holding
  // DIGEST_REPO plus a 64-character sha256 digest.
  f.tmp.write_executable("bin/docker",
                         "#!/bin/sh\necho \"docker $*\" >> \"$TOOL_LOG\"\n"
                         "if [ \"$1\" = image ]; then echo \"[\\\"$DIGEST_REPO@sha256:$(printf 'a%.0s' $(seq 64))\\\"]\"; fi\n");
  const std::string repo = "registry.test/team/agent";
  // Prepending tmp/bin to PATH makes these scripts run instead of the real tools; DIGEST_REPO
  // names a repository other than the pushed one, so deploy finds no digest for repo and fails.
  f.t->env = f.t->env.with("PATH", (f.tmp / "bin").string() + ":" + *f.t->env.get("PATH"))
                 .with("TOOL_LOG", (f.tmp / "tools.log").string())
                 .with("DIGEST_REPO", "other.test/agent");
  // A host URL under /api-host selects self-hosted mode, which needs --push-to and looks up
  // deployments under that prefix.
  f.args.host_url = f.server.base_url() + "/api-host";
  f.args.push_to = repo + ":v1";
  f.server.on("GET", "/api-host/v2/deployments").reply(list(Json::array()));
  f.server.on("GET", "/api/v1/repos/-/ts-basic").reply(Answer::json(404, "{}"));
  EXPECT_EQ(test::error_text([&] { f.run(); }), "pushed image has no digest for " + repo);
  auto log = test::read_text(f.tmp / "tools.log");
  // The logged build and push commands show both ran before the digest check failed; the build
  // uses the tagged reference given to --push-to.
  EXPECT_NE(log.find("npx --yes @orvane/tessarine-cli@^1.5.1 build -t " + repo + ":v1"), std::string::npos) << log;
  EXPECT_NE(log.find("docker push " + repo + ":v1"), std::string::npos) << log;
  EXPECT_NE(f.err().find("Could not build and push the deployment image"), std::string::npos);
}

}  // namespace
}  // namespace vyr::deploy
