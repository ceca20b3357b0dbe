// `vyr deploy` as a user runs it, against a fake platform: a first deploy on both artefact paths,
// a failure drawn inside deploy's own frame (no "error:" line), the plan hint, the overwrite
// question at a terminal, the ways a run ends without waiting for the revision (--no-wait,
// Ctrl-C, the deadline), and a whole deploy over TLS (context sync, sandbox bake, schedules,
// Slack) followed by an unchanged redeploy that changes nothing it need not change.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>

#include "compile/recipe_digest.hpp"
#include "deploy/resource_names.hpp"
#include "support/archive_entries.hpp"
#include "support/eventually.hpp"
#include "support/fake_quirehold.hpp"
#include "support/fake_runhall.hpp"
#include "support/fake_sandboxes.hpp"
#include "support/fake_server.hpp"
#include "support/pty_driver.hpp"
#include "support/run_vyr.hpp"
#include "support/temp_dir.hpp"

namespace vyr::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kChannelId = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kCommits = "/v1/platform/quirehold/repos/-/ts-basic/directories/commits";
constexpr const char* kDirectory = "/v1/platform/quirehold/repos/-/ts-basic/directories";

Answer resource_list(const Json& resources) { return Answer::json_of(200, Json{{"resources", resources}}); }

std::string replace_in(std::string text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

void expect_in_order(const std::string& text, const std::vector<std::string>& parts) {
  std::size_t at = 0;
  for (const auto& part : parts) {
    auto found = text.find(part, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << part << "\n" << text;
    at = found + part.size();
  }
}

struct DeployE2E {
  TempDir tmp;
  FakeServer server;
  fs::path project = tmp / "shop";
  std::string env_file;
  fs::path runtime = fixtures_dir() / "runtime-npm";
  // Variables a test adds to the run's environment.
  std::map<std::string, std::optional<std::string>> extra_env;

  explicit DeployE2E(FakeServer::Options options = {}) : server(options) {
    fs::copy(fixtures_dir() / "projects" / "ts-basic", project, fs::copy_options::recursive);
    env_file = "QUILLMERE_API_KEY=key-123\nQUILLMERE_ENDPOINT=" + server.base_url() +
               "\nQUILLMERE_WORKSPACE_ID=ws-1\nANTHROPIC_API_KEY=sk-anthropic\n";
    server.on("GET", "/auth/public").optional().reply_always(Answer::json(200, "{}"));
    server.on("GET", "/api/v1/workspaces").optional().reply_always(Answer::json(200, "[]"));
    server.on("GET", "/api/v1/orgs/current").optional().reply_always(Answer::json(404, "{}"));
    server.on("GET", "/api/v1/agents").optional().reply_always(Answer::json(404, "{}"));
    test::quirehold::serve_quiet_remote_state(server, "ts-basic");
  }

  std::map<std::string, std::optional<std::string>> env() const {
    std::map<std::string, std::optional<std::string>> e = {
        {"VYR_INSTALL_CHANNEL", "npm"},
        {"VYR_BUNDLED_RUNTIME_PATH", runtime.string()},
        {"PATH", (tmp / "bin").string() + ":" + (fixtures_dir() / "bin").string() + ":/usr/local/bin:/usr/bin:/bin"},
        {"VYR_TEST_NPM_LOG", (tmp / "npm.log").string()},
        {"VYR_STATE_DIR", (tmp / "state").string()},
        {"HOME", tmp.path().string()}};
    if (!server.ca_cert_path().empty()) e["VYR_EXTRA_CA_CERTS"] = server.ca_cert_path().string();
    for (const auto& [name, value] : extra_env) e[name] = value;
    return e;
  }

  std::vector<std::string> args(std::vector<std::string> more = {}) const {
    std::vector<std::string> a = {"deploy", "--host-url", server.base_url()};
    a.insert(a.end(), more.begin(), more.end());
    return a;
  }

  // `program` is vyr unless a test needs one of its test builds.
  VyrResult deploy(std::vector<std::string> more = {}, std::optional<fs::path> program = std::nullopt) {
    write_text(project / ".env", env_file);
    VyrRun run;
    run.args = args(std::move(more));
    run.cwd = project;
    run.env = env();
    run.program = std::move(program);
    return run_vyr(run);
  }

  void script_first_deploy(const Answer& create) {
    server.on("GET", "/v2/deployments").reply(resource_list(Json::array())).reply(resource_list(Json::array()));
    server.on("GET", "/api/v1/repos/-/ts-basic").reply(Answer::json(404, "{}"));
    server.on("POST", "/v2/deployments").reply(create);
  }

  // The deployed runtime's address in the deployment object.
  std::string runhall_url = server.base_url();

  // The deployment object as the host returns it; the deployed runtime is the fake server.
  Answer deployment_object() const {
    return Answer::json_of(200, Json{{"id", "dep-1"},
                                     {"name", "ts-basic"},
                                     {"tenant_id", "t-1"},
                                     {"url", runhall_url},
                                     {"metadata", {{"is_managed_cindral", true}}}});
  }

  // Upload and remote build of the source path, and the newest revision's id.
  void script_upload_and_build() {
    server.on("GET", "/v2/deployments/dep-1").reply_always(deployment_object());
    server.on("POST", "/v2/deployments/dep-1/upload-url")
        .reply(Answer::json_of(200, {{"upload_url", server.base_url() + "/bucket/obj"}, {"object_path", "gs://b/o"}}));
    server.on("PUT", "/bucket/obj").reply(Answer::empty(200));
    server.on("PATCH", "/v2/deployments/dep-1").reply(Answer::json(200, R"({"id":"dep-1"})"));
  }

  void script_build(const std::string& status) {
    script_upload_and_build();
    server.on("GET", "/v2/deployments/dep-1/revisions").reply(resource_list(Json::array({Json{{"id", "rev-1"}}})));
    server.on("GET", "/v2/deployments/dep-1/revisions/rev-1").reply(Answer::json_of(200, {{"status", status}}));
  }

  // A revision that keeps building for as long as it is asked.
  void script_endless_build() {
    script_first_deploy(Answer::json(201, R"({"id":"dep-1","name":"ts-basic"})"));
    script_upload_and_build();
    server.on("GET", "/v2/deployments/dep-1/revisions").reply(resource_list(Json::array({Json{{"id", "rev-1"}}})));
    server.on("GET", "/v2/deployments/dep-1/revisions/rev-1").reply_always(Answer::json(200, R"({"status":"BUILDING"})"));
  }

  // A revision whose first poll would take a minute to answer.
  void script_hanging_poll() {
    script_first_deploy(Answer::json(201, R"({"id":"dep-1","name":"ts-basic"})"));
    script_upload_and_build();
    server.on("GET", "/v2/deployments/dep-1/revisions").reply(resource_list(Json::array({Json{{"id", "rev-1"}}})));
    server.on("GET", "/v2/deployments/dep-1/revisions/rev-1")
        .reply(Answer::dripping(R"({"status":"DEPLOYED"})", std::chrono::seconds(60)));
  }

  // Schedules and channels that take events from outside need a declared identity.
  void add_identity() const {
    write_text(project / "identity.ts",
               "import { auth, defineIdentity } from \"managed-cindrals\";\n\n"
               "export const identity = defineIdentity({ auth: auth.quillmereApiKey() });\n");
  }

  void add_schedule() const {
    add_identity();
    write_text(project / "schedules/daily.ts",
               "import { defineSchedule } from \"managed-cindrals\";\n\n"
               "export const schedule = defineSchedule({ cron: \"0 9 * * 1-5\", prompt: \"Summarise\" });\n");
  }

  // A Slack channel named "slack" (the app's name is "weather-bot") with its tokens in .env.
  // Its module is imported by the repository's stand-in runtime to learn what it requires.
  void add_slack_channel() {
    add_identity();
    write_text(project / "channels/slack.ts",
               "import { channels } from \"managed-cindrals\";\n\n"
               "export const channel = channels.slack({ name: \"weather-bot\" });\n");
    env_file += "SLACK_BOT_TOKEN=xoxb-1\nSLACK_SIGNING_SECRET=signing-1\n";
    runtime = source_dir() / "managed-runtime" / "npm";
  }

  std::size_t count(const std::string& method, const std::string& path) const {
    return server.requests_to(method, path).size();
  }
};

TEST(DeployE2E, FirstDeployGoesLive) {
  DeployE2E f;
  f.script_first_deploy(Answer::json(201, R"({"id":"dep-1","name":"ts-basic"})"));
  f.script_build("DEPLOYED");
  auto r = f.deploy();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Project: "), std::string::npos);
  EXPECT_NE(r.err.find("Deployed 'ts-basic' to Quillmere."), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  // The archive that was uploaded is the compiled build.
  auto entries = gzip_tar_entries(f.server.requests_to("PUT", "/bucket/obj").at(0).body);
  EXPECT_NE(std::find(entries.begin(), entries.end(), "tessarine.json"), entries.end());
}

TEST(DeployE2E, TheRunhallLineShowsTheServersControlCharactersEscaped) {
  DeployE2E f;
  f.runhall_url = f.server.base_url() + "/\x1b[31mred\x1b]8;;http://evil\x07link\x1b]8;;\x07";
  f.script_first_deploy(Answer::json(201, R"({"id":"dep-1","name":"ts-basic"})"));
  f.script_build("DEPLOYED");
  auto r = f.deploy();
  EXPECT_EQ(r.status, 0) << r.err;
  expect_in_order(r.err, {"Runhall", f.server.base_url() + "/\\x1b[31mred\\x1b]8;;http://evil\\x07link\\x1b]8;;\\x07",
                          "Deployed 'ts-basic' to Quillmere."});
  for (const std::string& output : {r.out, r.err}) {
    EXPECT_EQ(output.find('\x1b'), std::string::npos) << output;
    EXPECT_EQ(output.find('\x07'), std::string::npos) << output;
  }
}

TEST(DeployE2E, AnArchiveOverTheLimitEndsTheRunBeforeADeploymentIsCreated) {
  DeployE2E f;
  f.server.on("GET", "/v2/deployments").reply(resource_list(Json::array()));
  f.server.on("GET", "/api/v1/repos/-/ts-basic").reply(Answer::json(404, "{}"));
  f.extra_env["VYR_TEST_MAX_SOURCE_ARCHIVE_BYTES"] = "64";
  fs::create_directory(f.tmp / "scratch");
  f.extra_env["TMPDIR"] = (f.tmp / "scratch").string();
  auto r = f.deploy();
  EXPECT_EQ(r.status, 1) << r.err;
  expect_in_order(r.err, {"Compiled", "Could not archive the build",
                          "source archive is 0.0 MB, which exceeds the 200 MB limit"});
  EXPECT_EQ(r.err.find("error:"), std::string::npos) << r.err;
  // Only the check for existing resources asked about deployments: none was looked up for the
  // upload, none created.
  EXPECT_EQ(f.count("GET", "/v2/deployments"), 1u);
  EXPECT_EQ(f.count("POST", "/v2/deployments"), 0u);
  // The archive had no name in the temporary directory, so nothing is left there.
  EXPECT_TRUE(fs::is_empty(f.tmp / "scratch"));
}

TEST(DeployE2E, AFifoInPlaceOfTheInstructionsEndsTheRunWithoutDeletingThem) {
  DeployE2E f;
  f.server.on("GET", "/v2/deployments").reply(resource_list(Json::array()));
  f.server.on("GET", "/api/v1/repos/-/ts-basic").reply(Answer::json(404, "{}"));
  // The repo holds the instructions a previous deploy wrote.
  f.server.on("GET", kDirectory)
      .reply(Answer::json_of(200, Json{{"commit_hash", "c1"},
                                       {"files", {{"instructions.md", {{"type", "file"}, {"content", "Be brief."}}}}}}));
  fs::remove(f.project / "instructions.md");
  ASSERT_EQ(::mkfifo((f.project / "instructions.md").c_str(), 0600), 0);
  auto r = f.deploy();
  EXPECT_EQ(r.status, 1) << r.err;
  expect_in_order(r.err, {"Could not inspect Quirehold context",
                          "failed to read " + (f.project / "instructions.md").string() +
                              ": it is a FIFO, not a regular file"});
  EXPECT_EQ(f.count("POST", kCommits), 0u);
  EXPECT_EQ(f.count("POST", "/v2/deployments"), 0u);
}

TEST(DeployE2E, AFailureIsDrawnInsideTheFrameWithoutAnErrorLine) {
  DeployE2E f;
  f.script_first_deploy(Answer::json(201, R"({"id":"dep-1","name":"ts-basic"})"));
  f.script_build("DEPLOY_FAILED");
  auto r = f.deploy();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("deployment of 'ts-basic' failed with status DEPLOY_FAILED"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("error:"), std::string::npos) << r.err;
}

TEST(DeployE2E, APlanWithoutManagedCindralsShowsTheHint) {
  DeployE2E f;
  f.script_first_deploy(Answer::json(403, R"({"detail":"Managed Cindrals is NOT enabled for this organization"})"));
  auto r = f.deploy();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Deploy cancelled — Managed Cindrals is not enabled for this organization."), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("In Quillmere, open Settings > Billing > Plans and Pricing."), std::string::npos);
  EXPECT_EQ(r.err.find("error:"), std::string::npos);
}

// An endpoint without its scheme is refused by name before anything is sent.
TEST(DeployE2E, AnEndpointWithoutASchemeIsRefusedByName) {
  DeployE2E f;
  const std::string bare = f.server.base_url().substr(std::string("http://").size());
  f.env_file = replace_in(f.env_file, "QUILLMERE_ENDPOINT=" + f.server.base_url(), "QUILLMERE_ENDPOINT=" + bare);
  auto r = f.deploy();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("└  QUILLMERE_ENDPOINT must be an http(s) URL\n"), std::string::npos) << r.err;
  EXPECT_TRUE(f.server.requests().empty());
}

// A platform that cannot be reached is reported as that, with its address, not as a sandbox
// permission the organization lacks.
TEST(DeployE2E, AnUnreachablePlatformIsNotCalledAMissingPermission) {
  DeployE2E f;
  write_text(f.project / "sandbox/index.ts",
             "import { defineSandbox } from \"managed-cindrals\";\n\n"
             "export const sandbox = defineSandbox({ dockerImage: \"node:22-slim\" });\n");
  const std::string closed = "http://127.0.0.1:" + std::to_string(closed_local_port());
  write_text(f.project / ".env",
             replace_in(f.env_file, "QUILLMERE_ENDPOINT=" + f.server.base_url(), "QUILLMERE_ENDPOINT=" + closed));
  VyrRun run;
  run.args = {"deploy", "--host-url", closed};
  run.cwd = f.project;
  run.env = f.env();
  auto r = run_vyr(run);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("could not reach the Quillmere platform API at " + closed + " to check sandbox access"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("unavailable for this organization"), std::string::npos) << r.err;
}

// The user information of the endpoint and of --host-url is used for the requests, but no line
// of the run shows it, not even the one that names the platform it could not reach.
TEST(DeployE2E, ThePasswordOfAnUnreachableEndpointIsNeverShown) {
  DeployE2E f;
  write_text(f.project / "sandbox/index.ts",
             "import { defineSandbox } from \"managed-cindrals\";\n\n"
             "export const sandbox = defineSandbox({ dockerImage: \"node:22-slim\" });\n");
  const std::string closed = "127.0.0.1:" + std::to_string(closed_local_port());
  write_text(f.project / ".env", replace_in(f.env_file, "QUILLMERE_ENDPOINT=" + f.server.base_url(),
                                            "QUILLMERE_ENDPOINT=http://user:secretpw@" + closed));
  VyrRun run;
  run.args = {"deploy", "--yes", "--host-url", "http://user:secretpw@" + closed};
  run.cwd = f.project;
  run.env = f.env();
  auto r = run_vyr(run);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("could not reach the Quillmere platform API at http://" + closed + " to check sandbox access"),
            std::string::npos)
      << r.err;
  for (const std::string& output : {r.out, r.err}) {
    EXPECT_EQ(output.find("secretpw"), std::string::npos) << output;
    EXPECT_EQ(output.find("user:"), std::string::npos) << output;
  }
}

// A user name and password in --host-url change nothing that is derived from it: the web app
// link sent to the deployment names the same server, without them, while vyr's own requests to
// the host still carry them.
TEST(DeployE2E, TheUserInformationOfTheHostUrlStaysWithItsRequests) {
  DeployE2E f;
  f.script_first_deploy(Answer::json(201, R"({"id":"dep-1","name":"ts-basic"})"));
  f.script_build("DEPLOYED");
  write_text(f.project / ".env", f.env_file);
  VyrRun run;
  run.args = {"deploy", "--host-url", "http://u:S3cr3tPw@" + f.server.base_url().substr(std::string("http://").size())};
  run.cwd = f.project;
  run.env = f.env();
  auto r = run_vyr(run);
  ASSERT_EQ(r.status, 0) << r.err;
  // The remote build carries the deployment's variables.
  const RecordedRequest build = f.server.requests_to("PATCH", "/v2/deployments/dep-1").at(0);
  EXPECT_EQ(build.header("Authorization"), "Basic dTpTM2NyM3RQdw==");
  const Json web = Json{{"name", "VYR_QUILLMERE_URL"}, {"value", f.server.base_url()}};
  const Json secrets = build.json().at("secrets");
  EXPECT_NE(std::find(secrets.begin(), secrets.end(), web), secrets.end()) << secrets.dump();
  for (const std::string& text : {build.body, r.out, r.err}) {
    EXPECT_EQ(text.find("S3cr3tPw"), std::string::npos) << text;
  }
}

// Paths are appended to the endpoint, so a query or a fragment in it is refused by name, before
// anything is sent, in one line that does not repeat the value.
TEST(DeployE2E, AnEndpointWithAQueryOrAFragmentIsRefusedBeforeAnyRequest) {
  for (const auto& [suffix, what] : {std::pair<std::string, std::string>{"?x=1", "query"}, {"#frag", "fragment"}}) {
    SCOPED_TRACE(suffix);
    DeployE2E f;
    f.env_file = replace_in(f.env_file, "QUILLMERE_ENDPOINT=" + f.server.base_url(),
                            "QUILLMERE_ENDPOINT=" + f.server.base_url() + suffix);
    auto r = f.deploy({"--yes"});
    EXPECT_EQ(r.status, 1);
    const std::string line = "QUILLMERE_ENDPOINT must be an http(s) URL without a " + what;
    EXPECT_NE(r.err.find("└  " + line + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find_first_not_of('\n', r.err.find(line) + line.size()), std::string::npos)
        << "the error is the run's last line\n"
        << r.err;
    EXPECT_EQ(r.err.find(suffix), std::string::npos) << r.err;
    EXPECT_TRUE(f.server.requests().empty());
  }
}

// Without a terminal the hint is laid out for 80 columns; its link is still never broken.
TEST(DeployE2E, ThePlanHintKeepsItsLinkWhole) {
  DeployE2E f;
  const std::string workspace = "0f8fad5b-d9cb-469f-a165-70867728950e";
  f.env_file = replace_in(f.env_file, "QUILLMERE_WORKSPACE_ID=ws-1", "QUILLMERE_WORKSPACE_ID=" + workspace);
  f.script_first_deploy(Answer::json(403, R"({"detail":"Managed Cindrals is not enabled for this organization"})"));
  auto r = f.deploy();
  EXPECT_EQ(r.status, 1);
  const std::string link = f.server.base_url() + "/o/" + workspace + "/settings/payments";
  ASSERT_GT(link.size(), 74u) << "wider than a box in 80 columns";
  EXPECT_NE(r.err.find("│  " + link + "\n"), std::string::npos) << r.err;
}

TEST(DeployE2E, DecliningToOverwriteAtATerminalCancels) {
  DeployE2E f;
  f.server.on("GET", "/v2/deployments").reply(resource_list(Json::array({Json{{"id", "dep-9"}, {"name", "ts-basic"}}})));
  f.server.on("GET", "/v2/deployments/dep-9").reply(Answer::json(200, R"({"id":"dep-9","name":"ts-basic"})"));
  f.server.on("GET", "/api/v1/repos/-/ts-basic").reply(Answer::json(404, "{}"));
  write_text(f.project / ".env", f.env_file);
  PtyCommand command{.program = vyr_binary(), .args = f.args(), .cwd = f.project, .env = f.env(), .cols = 200};
  PtySession s(command);
  ASSERT_TRUE(s.wait_for_screen("Overwrite existing resources for 'ts-basic' and continue?")) << s.screen();
  s.press(PtyKey::Enter);
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_NE(s.screen().find("Cancelled — existing resources left unchanged."), std::string::npos) << s.screen();
  EXPECT_FALSE(fs::exists(f.project / ".vyr" / "build"));
}

// The image path of a self-hosted platform, with stand-ins for the Tessarine CLI (through npx)
// and docker: they log their arguments, and docker answers the inspection with a digest of
// `digest_repo`.
struct ImageDeploy : DeployE2E {
  static constexpr const char* kHost = "/api-host/v2/deployments";
  const std::string digest = "sha256:" + std::string(64, 'a');

  explicit ImageDeploy(const std::string& digest_repo) {
    tmp.write_executable("bin/npx", "#!/bin/sh\necho \"npx $*\" >> \"$TOOL_LOG\"\n");
    tmp.write_executable("bin/docker", "#!/bin/sh\necho \"docker $*\" >> \"$TOOL_LOG\"\n"
                                       "if [ \"$1\" = image ]; then echo '[\"" + digest_repo + "@" + digest +
                                           "\"]'; fi\n");
    server.on("GET", kHost).reply(resource_list(Json::array()));
    server.on("GET", "/api/v1/repos/-/ts-basic").reply(Answer::json(404, "{}"));
  }

  VyrResult deploy_image() {
    write_text(project / ".env", env_file);
    VyrRun run;
    run.args = {"deploy", "--host-url", server.base_url() + "/api-host", "--push-to", "registry.test/team/agent:v1"};
    run.cwd = project;
    run.env = env();
    run.env["TOOL_LOG"] = (tmp / "tools.log").string();
    // A poll that sees BUILDING is followed by a 3-second pause, passed 50 times faster.
    run.program = fast_clock_binary();
    return run_vyr(run);
  }
};

TEST(DeployE2E, ImagePathDeploysThePushedImageByItsDigest) {
  ImageDeploy f("registry.test/team/agent");
  const std::string host = ImageDeploy::kHost;
  f.server.on("GET", host).reply(resource_list(Json::array()));
  f.server.on("POST", host).reply(Answer::json(201, R"({"id":"dep-1","name":"ts-basic"})"));
  f.server.on("GET", host + "/dep-1").reply_always(f.deployment_object());
  f.server.on("GET", host + "/dep-1/revisions").reply(resource_list(Json::array({Json{{"id", "rev-1"}}})));
  f.server.on("GET", host + "/dep-1/revisions/rev-1")
      .reply(Answer::json(200, R"({"status":"BUILDING"})"))
      .reply(Answer::json(200, R"({"status":"DEPLOYED"})"));
  auto r = f.deploy_image();
  ASSERT_EQ(r.status, 0) << r.err;

  expect_in_order(r.err, {"Built and pushed deployment image", "No existing deployment — creating a new one",
                          "Created deployment dep-1", "Deployment status: BUILDING", "Deployment status: DEPLOYED",
                          "Deployed 'ts-basic' to Quillmere."});
  auto log = read_text(f.tmp / "tools.log");
  expect_in_order(log, {"npx --yes @orvane/tessarine-cli@^1.5.1 build -t registry.test/team/agent:v1",
                        "docker push registry.test/team/agent:v1",
                        "docker image inspect --format {{json .RepoDigests}} registry.test/team/agent:v1"});
  Json create = f.server.requests_to("POST", host).at(0).json();
  EXPECT_EQ(create["source"], "external_docker");
  EXPECT_EQ(create["source_revision_config"]["image_uri"], "registry.test/team/agent@" + f.digest);
  // Nothing went the source path's way, and a deployment created with its image is not updated again.
  for (const auto& request : f.server.requests()) {
    EXPECT_EQ(request.path.find("upload-url"), std::string::npos);
    EXPECT_NE(request.method, "PATCH") << request.path;
  }
}

TEST(DeployE2E, ImagePathRefusesADigestOfAnotherRepository) {
  ImageDeploy f("other.test/agent");
  auto r = f.deploy_image();
  EXPECT_EQ(r.status, 1) << r.err;
  expect_in_order(r.err, {"Could not build and push the deployment image",
                          "pushed image has no digest for registry.test/team/agent"});
  EXPECT_EQ(r.err.find("error:"), std::string::npos) << r.err;
  EXPECT_EQ(f.count("POST", ImageDeploy::kHost), 0u);
}

TEST(DeployE2E, WithoutATerminalExistingResourcesStopTheRunBeforeAnythingIsBuilt) {
  DeployE2E f;
  f.server.on("GET", "/v2/deployments").reply(resource_list(Json::array({Json{{"id", "dep-9"}, {"name", "ts-basic"}}})));
  f.server.on("GET", "/v2/deployments/dep-9").reply(Answer::json(200, R"({"id":"dep-9","name":"ts-basic"})"));
  f.server.on("GET", "/api/v1/repos/-/ts-basic").reply(Answer::json(404, "{}"));
  auto r = f.deploy();
  EXPECT_EQ(r.status, 1) << r.err;
  expect_in_order(r.err, {"First Managed Cindral deploy will overwrite the source and configuration of existing "
                          "Quillmere deployment 'ts-basic'.",
                          "Re-run with --yes to overwrite them, or pass --name to deploy under a different name."});
  EXPECT_EQ(r.err.find("error:"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(f.project / ".vyr" / "build"));
  for (const auto& request : f.server.requests()) EXPECT_NE(request.method, "POST") << request.path;
}

TEST(DeployE2E, NoWaitEndsOnceTheBuildIsTriggered) {
  DeployE2E f;
  f.add_schedule();
  f.script_first_deploy(Answer::json(201, R"({"id":"dep-1","name":"ts-basic"})"));
  f.script_upload_and_build();
  auto r = f.deploy({"--no-wait"});
  EXPECT_EQ(r.status, 0) << r.err;
  expect_in_order(r.err, {"Remote build triggered",
                          "Schedules were discovered, but --no-wait skips cron reconciliation until deploy completes.",
                          "Build triggered for 'ts-basic'. Not waiting (--no-wait)."});
  EXPECT_EQ(r.err.find("Deployed 'ts-basic'"), std::string::npos) << r.err;
  // Neither the revision nor the runtime's crons were asked about.
  EXPECT_EQ(f.count("GET", "/v2/deployments/dep-1/revisions"), 0u);
  EXPECT_EQ(f.count("POST", "/runs/crons/search"), 0u);
  EXPECT_EQ(f.count("POST", "/runs/crons"), 0u);
}

TEST(DeployE2E, CtrlCDuringTheRevisionWaitCancels) {
  struct Case {
    const char* name;
    bool poll_hangs;  // else Ctrl-C comes in the pause between two polls
  };
  for (const Case c : {Case{"in the pause between polls", false}, Case{"while a poll hangs", true}}) {
    SCOPED_TRACE(c.name);
    DeployE2E f;
    if (c.poll_hangs) {
      f.script_hanging_poll();
    } else {
      f.script_endless_build();
    }
    write_text(f.project / ".env", f.env_file);
    // The pause between polls stretched from 3 s to a minute (the hanging poll lasts a minute
    // too): waiting either out shows as far more than a loaded machine ever adds.
    auto env = f.env();
    env["VYR_TEST_CLOCK_SPEED"] = "0.05";
    PtySession s({.program = fast_clock_binary(), .args = f.args(), .cwd = f.project, .env = env, .cols = 200});
    ASSERT_TRUE(eventually([&] { return f.count("GET", "/v2/deployments/dep-1/revisions/rev-1") > 0; },
                           std::chrono::seconds(30)))
        << s.screen();
    if (!c.poll_hangs) {
      ASSERT_TRUE(s.wait_for_screen("BUILDING…")) << s.screen();
    }
    const auto pressed = std::chrono::steady_clock::now();
    s.press(PtyKey::CtrlC);
    // A cancelled run ends with status 0, without waiting out the pause or the poll.
    EXPECT_EQ(s.wait_exit(std::chrono::seconds(90)), 0) << s.screen();
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(20));
    expect_in_order(s.screen(), {"Stopped waiting for the deployment", "Cancelled"});
    EXPECT_EQ(s.screen().find("error:"), std::string::npos) << s.screen();
    EXPECT_EQ(s.screen().find("could not check"), std::string::npos) << s.screen();
    EXPECT_EQ(s.screen().find("Deployed 'ts-basic'"), std::string::npos) << s.screen();
    EXPECT_EQ(f.count("POST", "/runs/crons/search"), 0u);
  }
}

// The build's lock step has made Ctrl-C a flag by the time the platform is asked to create,
// upload and build: a request the platform holds still ends at once on Ctrl-C.
TEST(DeployE2E, CtrlCEndsARequestThePlatformHolds) {
  const Answer created = Answer::json(201, R"({"id":"dep-1","name":"ts-basic"})");
  struct Case {
    const char* name;
    std::string method;
    std::string path;
  };
  for (const Case& c : {Case{"the create", "POST", "/v2/deployments"},
                        Case{"the upload address", "POST", "/v2/deployments/dep-1/upload-url"},
                        Case{"the remote build", "PATCH", "/v2/deployments/dep-1"}}) {
    SCOPED_TRACE(c.name);
    DeployE2E f;
    const Answer held = Answer::json(200, "{}").after(std::chrono::seconds(120));
    if (c.path == "/v2/deployments") {
      f.script_first_deploy(held);
    } else {
      f.script_first_deploy(created);
      f.server.on("GET", "/v2/deployments/dep-1").optional().reply_always(f.deployment_object());
      const bool upload_held = c.method == "POST";
      f.server.on("POST", "/v2/deployments/dep-1/upload-url")
          .reply(upload_held ? held
                             : Answer::json_of(200, {{"upload_url", f.server.base_url() + "/bucket/obj"},
                                                     {"object_path", "gs://b/o"}}));
      if (!upload_held) {
        f.server.on("PUT", "/bucket/obj").reply(Answer::empty(200));
        f.server.on("PATCH", "/v2/deployments/dep-1").reply(held);
      }
    }
    write_text(f.project / ".env", f.env_file);
    PtySession s({.program = vyr_binary(), .args = f.args(), .cwd = f.project, .env = f.env(), .cols = 200});
    ASSERT_TRUE(eventually([&] { return f.count(c.method, c.path) > 0; }, std::chrono::seconds(60))) << s.screen();
    // The lock step ran before: Ctrl-C is a flag from then on.
    ASSERT_TRUE(fs::exists(f.tmp / "npm.log"));
    const auto pressed = std::chrono::steady_clock::now();
    s.press(PtyKey::CtrlC);
    const std::optional<int> status = s.wait_exit(std::chrono::seconds(150));
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(20)) << s.screen();
    EXPECT_EQ(status, 0) << s.screen();
    EXPECT_NE(s.screen().find("Cancelled"), std::string::npos) << s.screen();
    EXPECT_EQ(s.screen().find("error:"), std::string::npos) << s.screen();
  }
}

TEST(DeployE2E, ARevisionStillBuildingAtTheDeadlineFailsTheRun) {
  DeployE2E f;
  f.script_endless_build();
  // One second of waiting and 3-second pauses, passed 50 times faster: one poll, then the deadline.
  auto r = f.deploy({"--wait-timeout-seconds", "1"}, fast_clock_binary());
  EXPECT_EQ(r.status, 1) << r.err;
  expect_in_order(r.err, {"Waiting for deployment", "Deployment status: BUILDING",
                          "Deployment did not reach DEPLOYED (BUILDING)", "Inspect the deployment",
                          "/o/t-1/host/deployments/dep-1",
                          "deployment of 'ts-basic' did not reach DEPLOYED (last status: BUILDING)"});
  EXPECT_EQ(r.err.find("error:"), std::string::npos) << r.err;
  EXPECT_EQ(f.count("GET", "/v2/deployments/dep-1/revisions/rev-1"), 1u);
  EXPECT_EQ(f.count("POST", "/runs/crons/search"), 0u);
}

TEST(DeployE2E, TheDeadlineCutsARevisionPollThatDrips) {
  DeployE2E f;
  f.script_hanging_poll();
  const auto started = std::chrono::steady_clock::now();
  auto r = f.deploy({"--wait-timeout-seconds", "1"});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(r.status, 1) << r.err;
  expect_in_order(r.err, {"Waiting for deployment", "Timed out waiting for the deployment",
                          "timed out waiting for 'ts-basic' to deploy (no status reported)"});
  EXPECT_EQ(r.err.find("could not check"), std::string::npos) << r.err;
}

TEST(DeployE2E, SlackAuthorizationAtATerminalWaitsForEnterThenAsksAgain) {
  DeployE2E f({.tls = true});
  f.add_slack_channel();
  f.script_first_deploy(Answer::json(201, R"({"id":"dep-1","name":"ts-basic"})"));
  f.script_build("DEPLOYED");
  f.server.on("POST", "/v1/channels")
      .reply(Answer::json_of(200, Json{{"status", "authorization_required"},
                                       {"authorization_url", "https://slack.test/oauth?state=1"}}))
      .reply(Answer::json_of(200, Json{{"status", "active"}, {"channel_id", kChannelId}}));
  write_text(f.project / ".env", f.env_file);
  PtySession s({.program = vyr_binary(), .args = f.args(), .cwd = f.project, .env = f.env(), .cols = 200});
  ASSERT_TRUE(s.wait_for_screen("Press Enter once authorization is complete", std::chrono::seconds(60))) << s.screen();
  expect_in_order(s.screen(), {"Deployment live", "Connect Slack",
                               "Authorize Quillmere to set up your Slack app using the link below.",
                               "https://slack.test/oauth?state=1"});
  EXPECT_EQ(f.count("POST", "/v1/channels"), 1u);
  s.press(PtyKey::Enter);
  EXPECT_EQ(s.wait_exit(), 0) << s.screen();
  EXPECT_NE(s.screen().find("Deployed 'ts-basic' to Quillmere."), std::string::npos) << s.screen();
  // The same request again, once the user said the authorization is done.
  auto requests = f.server.requests_to("POST", "/v1/channels");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, requests[1].body);
}

// A project with every kind of declaration that the deploy acts on remotely: instructions, a
// skill, a sandbox with a setup script, a schedule and a Slack channel. The platform and the
// deployed runtime are one fake server over TLS, because channel URLs must be https.
struct WholeDeploy : DeployE2E {
  std::string recipe;
  std::string base;
  std::string builder;

  WholeDeploy() : DeployE2E({.tls = true}) {
    write_text(project / "skills/search/SKILL.md", "Search well.\n");
    write_text(project / "sandbox/index.ts",
               "import { defineSandbox } from \"managed-cindrals\";\n\n"
               "export const sandbox = defineSandbox({ dockerImage: \"node:22-slim\" });\n");
    const std::string script = "apt-get install -y jq\n";
    write_text(project / "sandbox/setup.sh", script);
    add_schedule();
    add_slack_channel();
    const std::string digest = compile::recipe_digest(script, std::nullopt, std::nullopt, "node:22-slim", std::nullopt);
    recipe = deploy::recipe_snapshot_name("ts-basic", digest);
    base = deploy::docker_base_snapshot_name("ts-basic", digest);
    builder = deploy::builder_box_name("ts-basic", digest);
  }

  // A bake from the Docker image: base snapshot, builder, setup script, capture, clean-up.
  void script_bake() {
    auto& s = server;
    // The snapshot list is asked for a ready recipe snapshot (none yet), then for the base
    // snapshot to remove after the capture, then for the owner's stale snapshots once live.
    s.on("GET", sandboxes::kSnapshotsPath)
        .reply(sandboxes::snapshot_page({}))
        .reply(sandboxes::snapshot_page({sandboxes::snapshot("b1", base, "ready")}))
        .reply(sandboxes::snapshot_page({sandboxes::snapshot("s1", recipe, "ready")}));
    s.on("DELETE", "/v2/sandboxes/snapshots/b1").reply(Answer::empty(204));
    sandboxes::serve_image_bake(s, builder);
  }

  // Everything of a first deploy: the repo is created, the recipe baked, the deployment created
  // and built; the runtime takes the schedule's cron and the platform sets Slack up at once.
  void script_first_whole_deploy() {
    script_first_deploy(Answer::json(201, R"({"id":"dep-1","name":"ts-basic"})"));
    server.on("GET", "/api/v1/repos/-/ts-basic").reply(Answer::json(404, "{}"));
    server.on("POST", "/api/v1/repos").reply(Answer::json(201, "{}"));
    script_bake();
    script_build("DEPLOYED");
    server.on("POST", "/runs/crons").reply(Answer::json(200, R"({"cron_id":"cron-1"})"));
    server.on("POST", "/v1/channels").reply(Answer::json_of(200, Json{{"status", "active"}, {"channel_id", kChannelId}}));
  }
};

TEST(DeployE2E, AWholeDeploySyncsBakesReconcilesSchedulesAndSetsUpSlack) {
  WholeDeploy f;
  f.script_first_whole_deploy();
  auto r = f.deploy();
  ASSERT_EQ(r.status, 0) << r.err;

  expect_in_order(r.err, {"Checked for existing resources", "Synced Quirehold context (ts-basic)", "Compiled",
                          "Baked recipe snapshot '" + f.recipe + "'", "Resolved requirements for 1 channel(s)",
                          "Created deployment dep-1", "Deployment live", "Reconciled 1 schedule(s)", "Runhall",
                          f.server.base_url(), "Deployed 'ts-basic' to Quillmere."});
  // The schedule went to the deployed runtime as a cron that deploy marks as its own.
  Json cron = f.server.requests_to("POST", "/runs/crons").at(0).json();
  EXPECT_EQ(cron["metadata"]["vyr_managed_by"], "deploy");
  EXPECT_EQ(cron["metadata"]["vyr_schedule"], "daily");
  // The platform was asked to set Slack up for the deployment's Runhall URL, with the run's key.
  auto slack = f.server.requests_to("POST", "/v1/channels").at(0);
  EXPECT_EQ(slack.header("X-Api-Key"), "key-123");
  EXPECT_EQ(slack.header("X-Tenant-Id"), "ws-1");
  Json target = slack.json()["target"];
  EXPECT_EQ(target["deployment_id"], "dep-1");
  EXPECT_EQ(target["channel_name"], "slack");
  EXPECT_EQ(target["endpoint_url"], f.server.base_url() + "/v1/channels/slack/events");
  // The deployment starts its sandboxes from the baked snapshot; the setup script is never shown.
  Json create = f.server.requests_to("POST", "/v2/deployments").at(0).json();
  Json snapshot = Json{{"name", "VYR_SANDBOX_RECIPE_SNAPSHOT"}, {"value", f.recipe}};
  EXPECT_NE(std::find(create["secrets"].begin(), create["secrets"].end(), snapshot), create["secrets"].end())
      << create.dump();
  EXPECT_EQ(r.err.find("apt-get"), std::string::npos);
  Json files = f.server.requests_to("POST", kCommits).at(0).json()["files"];
  EXPECT_EQ(files["skills/search/SKILL.md"]["content"], "Search well.\n");
}

// The endpoint's user name and password are read once, where the endpoint is resolved: vyr's
// requests to the endpoint's server carry them as Basic credentials, and nothing built from the
// endpoint holds them: not the deployment's values (the sandbox API the agent calls), not
// another header or body, not a line of the run.
TEST(DeployE2E, TheEndpointsPasswordGoesOnlyToItsOwnServerAsCredentials) {
  WholeDeploy f;
  const std::string address = f.server.base_url().substr(std::string("https://").size());
  f.env_file = replace_in(f.env_file, "QUILLMERE_ENDPOINT=" + f.server.base_url(),
                          "QUILLMERE_ENDPOINT=https://u:S3cr3tPw@" + address);
  f.script_first_whole_deploy();
  auto r = f.deploy({"--yes"});
  ASSERT_EQ(r.status, 0) << r.err;

  const Json sandbox_api = Json{{"name", "VYR_SANDBOX_API_ENDPOINT"}, {"value", f.server.base_url() + "/v2/sandboxes"}};
  for (const auto& [method, path] : {std::pair<std::string, std::string>{"POST", "/v2/deployments"},
                                     {"PATCH", "/v2/deployments/dep-1"}}) {
    const Json secrets = f.server.requests_to(method, path).at(0).json().at("secrets");
    EXPECT_NE(std::find(secrets.begin(), secrets.end(), sandbox_api), secrets.end()) << secrets.dump();
  }
  // The platform, the deployment host, Quirehold, the sandboxes and Sealwick all answer on the
  // endpoint's server here.
  for (const auto& [method, path] :
       std::vector<std::pair<std::string, std::string>>{{"POST", "/v2/deployments"},
                                                        {"PATCH", "/v2/deployments/dep-1"},
                                                        {"POST", "/api/v1/repos"},
                                                        {"POST", kCommits},
                                                        {"POST", "/v2/sandboxes/boxes"},
                                                        {"POST", "/v1/channels"}}) {
    EXPECT_EQ(f.server.requests_to(method, path).at(0).header("Authorization"), "Basic dTpTM2NyM3RQdw==")
        << method << " " << path;
  }
  for (const auto& request : f.server.requests()) {
    const std::string what = request.method + " " + request.path;
    EXPECT_EQ(request.body.find("S3cr3tPw"), std::string::npos) << what;
    EXPECT_EQ(request.query.find("S3cr3tPw"), std::string::npos) << what;
    for (const auto& [name, value] : request.headers) {
      if (name == "authorization") {
        EXPECT_EQ(value, "Basic dTpTM2NyM3RQdw==") << what;
      } else {
        EXPECT_EQ(value.find("S3cr3tPw"), std::string::npos) << what << " " << name;
        EXPECT_EQ(value.find("dTpTM2NyM3RQdw"), std::string::npos) << what << " " << name;
      }
    }
  }
  for (const std::string& text : {r.out, r.err}) EXPECT_EQ(text.find("S3cr3tPw"), std::string::npos) << text;
}

TEST(DeployE2E, AnUnchangedRedeployReusesWhatTheFirstDeployMade) {
  WholeDeploy f;
  f.script_first_whole_deploy();
  auto first = f.deploy();
  ASSERT_EQ(first.status, 0) << first.err;
  Json first_cron = f.server.requests_to("POST", "/runs/crons").at(0).json();
  const auto first_requests = f.server.requests().size();

  // The platform now holds what the first deploy made: a managed deployment, the repo's commit,
  // the ready recipe snapshot, and the runtime's cron.
  Json deployment = {{"id", "dep-1"}, {"name", "ts-basic"}, {"metadata", {{"is_managed_cindral", true}}}};
  f.server.on("GET", "/v2/deployments").reply(resource_list(Json::array({deployment}))).reply(resource_list(Json::array({deployment})));
  f.server.on("GET", kDirectory)
      .reply_always(quirehold::directory_after_commit(f.server.requests_to("POST", kCommits).at(0).json(), "c1"));
  f.server.on("GET", sandboxes::kSnapshotsPath)
      .reply_always(sandboxes::snapshot_page({sandboxes::snapshot("s1", f.recipe, "ready")}));
  f.server.on("POST", runhall::kCronSearchPath)
      .reply(Answer::json_of(200, Json::array({runhall::cron("cron-1", first_cron["metadata"])})));
  f.server.on("DELETE", runhall::cron_path("cron-1")).reply(Answer::json(200, "{}"));
  f.server.on("POST", "/runs/crons").reply(Answer::json(200, R"({"cron_id":"cron-2"})"));
  f.server.on("POST", "/v1/channels").reply(Answer::json_of(200, Json{{"status", "active"}, {"channel_id", kChannelId}}));
  // The source is uploaded and built again: that is how a redeploy ships.
  f.server.on("POST", "/v2/deployments/dep-1/upload-url")
      .reply(Answer::json_of(200, {{"upload_url", f.server.base_url() + "/bucket/obj"}, {"object_path", "gs://b/o2"}}));
  f.server.on("PUT", "/bucket/obj").reply(Answer::empty(200));
  f.server.on("PATCH", "/v2/deployments/dep-1").reply(Answer::json(200, R"({"id":"dep-1"})"));
  f.server.on("GET", "/v2/deployments/dep-1/revisions").reply(resource_list(Json::array({Json{{"id", "rev-2"}}})));
  f.server.on("GET", "/v2/deployments/dep-1/revisions/rev-2").reply(Answer::json(200, R"({"status":"DEPLOYED"})"));

  auto second = f.deploy();
  ASSERT_EQ(second.status, 0) << second.err;
  expect_in_order(second.err, {"Existing Managed Cindral deployment found", "Quirehold context already current",
                               "Reusing ready recipe snapshot '" + f.recipe + "'", "Found existing deployment dep-1",
                               "Deployment live", "Reconciled 1 schedule(s)", "Deployed 'ts-basic' to Quillmere."});
  EXPECT_EQ(second.err.find("Overwrite"), std::string::npos) << second.err;
  // Nothing was made twice: one deployment, one repo and one commit, one snapshot build, one cron on
  // the runtime (the first deploy's was replaced).
  EXPECT_EQ(f.count("POST", "/v2/deployments"), 1u);
  EXPECT_EQ(f.count("POST", "/api/v1/repos"), 1u);
  EXPECT_EQ(f.count("POST", kCommits), 1u);
  EXPECT_EQ(f.count("POST", "/v2/sandboxes/boxes"), 1u);
  EXPECT_EQ(f.count("POST", "/v2/sandboxes/snapshots"), 1u);
  EXPECT_EQ(f.count("DELETE", runhall::cron_path("cron-1")), 1u);
  EXPECT_EQ(f.count("POST", "/runs/crons"), 2u);
  // The reused snapshot is the current one, so the clean-up deletes nothing.
  const auto requests = f.server.requests();
  for (std::size_t i = first_requests; i < requests.size(); ++i) {
    const auto& request = requests[i];
    EXPECT_FALSE(request.method == "DELETE" && request.path.find("/v2/sandboxes/snapshots") == 0) << request.path;
  }
}

}  // namespace
}  // namespace vyr::test
