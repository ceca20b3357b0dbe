// `vyr delete` in-process against the stateful fake platform: a deploy taken down again, the
// neighbours that share a name prefix, failed removals and look-ups, the confirmation, agent
// mode and the channel records.
#include "deploy/delete_command.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "compile/project_layout.hpp"
#include "compile/recipe_digest.hpp"
#include "deploy/deploy_command.hpp"
#include "deploy/resource_names.hpp"
#include "support/error_text.hpp"
#include "support/fake_platform.hpp"
#include "support/fake_server.hpp"
#include "support/run_vyr.hpp"
#include "support/temp_dir.hpp"
#include "support/test_context.hpp"
#include "unit/deploy/command_test_environment.hpp"

namespace vyr::deploy {
namespace {

namespace fs = std::filesystem;
using test::Answer;

// The copied fixture project deploys under this name, and every resource name that delete matches
// begins with it.
constexpr const char* kName = "ts-basic";
constexpr const char* kSetupScript = "apt-get install -y jq\n";

// The inputs match the sandbox that add_schedule_and_sandbox writes (its setup script and the
// node:22-slim image), so the test can predict the recipe snapshot's name.
std::string recipe_digest_of_fixture() {
  return compile::recipe_digest(kSetupScript, std::nullopt, std::nullopt, "node:22-slim", std::nullopt);
}

struct DeleteFixture {
  // Fixtures are built in the test folder, so the process's own environment and home directory are
  // not touched.
  explicit DeleteFixture(Terminal::Flags flags = {}) {
    // Wide enough that no note line is wrapped.
    flags.stderr_columns = 200;
    project = tmp / "shop";
    fs::copy(test::fixtures_dir() / "projects" / "ts-basic", project, fs::copy_options::recursive);
    // The endpoint in .env is the fake server, so both deploy and delete reach the fake platform.
    test::write_text(project / ".env", "QUILLMERE_API_KEY=key-123\nQUILLMERE_ENDPOINT=" + server.base_url() +
                                           "\nQUILLMERE_WORKSPACE_ID=ws-1\nANTHROPIC_API_KEY=sk-anthropic\n");
    // The context is built last, because its environment and the .env it relies on must exist
    // first.
    t = std::make_unique<test::TestContext>(test::command_test_environment(tmp), flags);
    args.host_url = server.base_url();
    // By default the run is confirmed up front, so only the confirmation tests go through the
    // prompt.
    args.yes = true;
  }

  // A schedule and a sandbox recipe with a setup script, so that deploy makes crons and a
  // recipe snapshot as well as the deployment and its repo.
  void add_schedule_and_sandbox() {
    test::write_text(project / "schedules/daily.ts",
                     "import { defineSchedule } from \"managed-cindrals\";\n\n"
                     "export const schedule = defineSchedule({ cron: \"0 9 * * 1-5\", prompt: \"Summarise\" });\n");
    test::write_text(project / "sandbox/index.ts",
                     "import { defineSandbox } from \"managed-cindrals\";\n\n"
                     "export const sandbox = defineSandbox({ dockerImage: \"node:22-slim\" });\n");
    test::write_text(project / "sandbox/setup.sh", kSetupScript);
    test::write_text(project / "identity.ts",
                     "import { auth, defineIdentity } from \"managed-cindrals\";\n\n"
                     "export const identity = defineIdentity({ auth: auth.quillmereApiKey() });\n");
  }

  Outcome deploy() {
    auto layout = compile::discover_project(project);
    args::DeployArgs deploy_args;
    deploy_args.host_url = server.base_url();
    std::optional<quillmere::PlatformClient> slot;
    // A real deploy against the fake platform. The slot for a client is left empty for run_deploy
    // to use.
    return run_deploy(t->ctx, deploy_args, layout, layout.root, test::fixtures_dir() / "runtime-npm", slot);
  }

  Outcome run() {
    auto layout = compile::discover_project(project);
    // tuning carries the page sizes, which the paging tests make smaller.
    return run_delete(t->ctx, args, layout, layout.root, tuning);
  }

  std::string err() const { return t->terminal.err.str(); }
  void clear_output() { t->terminal.err.str(""); }

  // Every removal request from the `from`th request on, in order, as "METHOD path".
  std::vector<std::string> removals(std::size_t from = 0) const {
    // DELETE requests and batch-delete POSTs are counted as removals. Passing `from` skips the
    // requests made before the run being checked, such as those of an earlier deploy.
    std::vector<std::string> out;
    auto requests = server.requests();
    for (std::size_t i = from; i < requests.size(); ++i) {
      const auto& r = requests[i];
      if (r.method == "DELETE" || r.path.ends_with("/batch-delete")) out.push_back(r.method + " " + r.path);
    }
    return out;
  }

  // Members are destroyed in reverse order, so the context goes before the fake platform, the
  // server and the temporary folder it uses.
  test::TempDir tmp;
  test::FakeServer server;
  // The fake platform answers its routes on the server declared just above, which must already
  // exist when it is built.
  test::FakePlatform platform{server};
  fs::path project;
  std::unique_ptr<test::TestContext> t;
  args::DeleteArgs args;
  DeleteTuning tuning;
};

// Each search starts where the previous match ended, so the parts must appear in this order.
// ASSERT_NE returns only from this helper; the calling test goes on.
void expect_parts_in_order(const std::string& text, const std::vector<std::string>& parts) {
  std::size_t at = 0;
  for (const auto& part : parts) {
    auto found = text.find(part, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << part << "\n" << text;
    at = found + part.size();
  }
}

// Resources of deployments whose names begin like "ts-basic": none of them is ever touched.
void add_neighbours(test::FakePlatform& platform) {
  // Each neighbour shares the "ts-basic" prefix but differs in one detail, so matching by prefix
  // alone would take it.
  platform.add_deployment("ts-basic-2");
  platform.add_repo("ts-basic-2");
  platform.add_repo("ts-basic-2--u--alice");
  platform.add_repo("ts-basic-helper");
  platform.add_repo("ts-basic-t--x");
  platform.add_sandbox("ts-basic-2--0123456789ab");
  // This name differs from this deployment's sandbox only in upper-case hex.
  platform.add_sandbox("ts-basic--0123456789AB");
  // This name has 11 hex digits instead of 12.
  platform.add_sandbox("ts-basic--0123456789a");
  platform.add_snapshot(recipe_snapshot_name("ts-basic-2", "0123456789abcdef"));
  platform.add_snapshot("ts-basic--setup-notes--v2");
  platform.add_registry("ts-basic-2--registry");
  // A cron the user made by hand on another runtime's server is still a cron of this fake
  // server, so only managed crons may go.
  platform.add_cron(Json{{"owner", "someone"}});
  // The channel records of deployment "dep-20" begin with those of "dep-2".
  platform.add_connection("vyr/github-app/dep-20/bot-id");
  // The ids "dep-2" and "dep-20" share a prefix, so slugs must be matched by whole path segment.
  platform.add_connection("vyr/github-app/dep-20/webhook-elsewhere/0123456789abcdef");
  platform.add_connection("vyr/linear-app/dep-20");
}

TEST(DeleteCommand, DeployThenDeleteLeavesThePlatformAsItWas) {
  DeleteFixture f;
  f.add_schedule_and_sandbox();
  add_neighbours(f.platform);
  // The state is captured after the neighbours are added. Equality at the end then proves that the
  // neighbours were kept and everything else was removed.
  const Json before = f.platform.state();

  ASSERT_EQ(f.deploy(), Outcome::success()) << f.err();
  const std::string recipe = recipe_snapshot_name(kName, recipe_digest_of_fixture());
  // "ts-basic-2" was added first, so the deployed "ts-basic" is the second deployment and gets the
  // id "dep-2" used by the records below.
  ASSERT_EQ(f.platform.deployment_names(), (std::vector<std::string>{"ts-basic-2", "ts-basic"}));
  // What the running deployment and its channel set-ups add on their own.
  f.platform.add_repo("ts-basic--u--alice");
  f.platform.add_sandbox("ts-basic--0123456789ab");
  f.platform.add_sandbox("ts-basic--fedcba987654-89abcdef");
  f.platform.add_registry("ts-basic--registry");
  f.platform.add_connection("vyr/github-app/dep-2/bot-id");
  f.platform.add_connection("vyr/github-app/dep-2/webhook-secret");
  f.platform.add_connection("vyr/github-app/dep-2/webhook-elsewhere/0123456789abcdef");
  f.platform.add_connection("vyr/linear-app/dep-2");
  f.platform.add_connection("vyr/linear-app/dep-2/webhook-secret");
  ASSERT_NE(f.platform.state(), before);
  f.clear_output();
  // Later checks look only at the requests from this point on, so the deploy's own requests are
  // left out.
  const std::size_t first_request = f.server.requests().size();

  ASSERT_EQ(f.run(), Outcome::success()) << f.err();
  // Two repos: "ts-basic" and "ts-basic--u--alice". Two sandboxes: the two added above. Five
  // channel connections: the five dep-2 records. Every "Will delete" line comes before the first
  // "Deleted" line.
  expect_parts_in_order(f.err(), {"Found deployment dep-2", "Found 2 Quirehold repo(s)", "Found 2 managed sandbox(es)",
                            "Found 1 recipe snapshot(s)", "Found sandbox registry 'ts-basic--registry'",
                            "Found 5 channel connection(s)", "Will delete the Quillmere deployment and its tracing project",
                            "Will delete Quirehold repo 'ts-basic'", "Will delete Quirehold repo 'ts-basic--u--alice'",
                            "Will delete 2 managed sandbox(es)", "Will delete 1 recipe snapshot(s)",
                            "Will delete sandbox registry 'ts-basic--registry'",
                            "Will delete Sealwick connection 'vyr/github-app/dep-2/bot-id'",
                            "Deleted 2 managed sandbox(es)", "Deleted 1 recipe snapshot(s)",
                            "Deleted sandbox registry 'ts-basic--registry'", "Deleted 1 schedule(s)",
                            "Deleted 5 channel connection(s)", "Deleted deployment 'ts-basic' and its tracing project",
                            "Deleted 2 Quirehold repo(s)", "Delete the Linear app in Linear", "Deleted 'ts-basic'."});
  EXPECT_EQ(f.platform.state(), before);

  // In the fixed order: sandboxes, snapshots, registry, crons, Sealwick, deployment, repos.
  auto removals = f.removals(first_request);
  // The first removal that starts with the given text is returned. A missing one is reported and
  // gives the end index.
  auto position = [&](const std::string& what) {
    auto it = std::find_if(removals.begin(), removals.end(), [&](const auto& r) { return r.starts_with(what); });
    EXPECT_NE(it, removals.end()) << what;
    return it - removals.begin();
  };
  auto sandboxes = position("POST /v2/sandboxes/boxes/batch-delete");
  auto snapshots = position("DELETE /v2/sandboxes/snapshots/");
  auto registry = position("DELETE /api/v2/sandboxes/registries/ts-basic--registry");
  auto crons = position("DELETE /runs/crons/");
  auto sealwick = position("DELETE /v1/sealwick/connections/");
  auto deployment = position("DELETE /v2/deployments/dep-2");
  auto repos = position("DELETE /v1/platform/quirehold/repos/-/ts-basic/directories");
  EXPECT_LT(sandboxes, snapshots);
  EXPECT_LT(snapshots, registry);
  EXPECT_LT(registry, crons);
  EXPECT_LT(crons, sealwick);
  EXPECT_LT(sealwick, deployment);
  EXPECT_LT(deployment, repos);
  auto deleted = f.server.requests_to("DELETE", "/v2/deployments/dep-2");
  // The default target also removes the tracing project, which is asked for through the query.
  EXPECT_EQ(deleted.at(0).query, "delete_tracing_project=true");

  // A second run finds nothing and asks nothing.
  f.clear_output();
  const auto removed_so_far = f.removals().size();
  // Standard input is not a terminal here, so an unconfirmed run that had anything to delete would
  // be refused. Its success shows that nothing was found and nothing was asked.
  f.args.yes = false;
  ASSERT_EQ(f.run(), Outcome::success());
  EXPECT_NE(f.err().find("No deployment named 'ts-basic'"), std::string::npos) << f.err();
  EXPECT_NE(f.err().find("Nothing to delete for 'ts-basic'."), std::string::npos) << f.err();
  EXPECT_EQ(f.removals().size(), removed_so_far);
}

// A deployment with one of everything, without running a deploy.
std::string seed_deployment(test::FakePlatform& platform) {
  std::string id = platform.add_deployment(kName);
  platform.add_repo(kName);
  platform.add_sandbox("ts-basic--0123456789ab");
  platform.add_snapshot(recipe_snapshot_name(kName, "0123456789abcdef"));
  platform.add_registry("ts-basic--registry");
  // These fields mark the cron as one that deploy made, unlike the neighbour cron owned by
  // "someone".
  platform.add_cron(Json{{"vyr_managed", true}, {"vyr_managed_by", "deploy"}, {"vyr_schedule", "daily"}});
  return id;
}

TEST(DeleteCommand, AFailedRemovalStopsAndNamesWhatIsLeftForTheNextRun) {
  DeleteFixture f;
  std::string id = seed_deployment(f.platform);
  // Only the deployment removal fails. The steps before it have run by then, and the repos come
  // after it.
  f.server.on("DELETE", "/v2/deployments/" + id).reply(Answer::json(500, R"({"detail":"host is busy"})"));

  auto error = test::caught_error([&] { f.run(); });
  // The chain text is the reply's "detail" followed by the status.
  EXPECT_EQ(error.chain_text(), "host is busy (HTTP 500)");
  expect_parts_in_order(f.err(), {"Deleted 1 managed sandbox(es)", "Deleted 1 recipe snapshot(s)",
                            "Deleted sandbox registry 'ts-basic--registry'", "Deleted 1 schedule(s)",
                            "Could not delete the deployment", "Not deleted", "These were left in place:",
                            "the Quillmere deployment and its tracing project", "Quirehold repo 'ts-basic'",
                            "Run `vyr delete` again to remove what is left."});
  EXPECT_EQ(f.err().find("Deleted 'ts-basic'."), std::string::npos);
  // The repo is still there because repo removal comes after the deployment; the sandbox was
  // removed before the failure.
  EXPECT_EQ(f.platform.repos(), std::vector<std::string>{kName});
  EXPECT_TRUE(f.platform.sandboxes().empty());

  // The next run removes what is left.
  f.clear_output();
  ASSERT_EQ(f.run(), Outcome::success()) << f.err();
  EXPECT_NE(f.err().find("Deleted deployment 'ts-basic' and its tracing project"), std::string::npos);
  EXPECT_TRUE(f.platform.repos().empty());
  EXPECT_TRUE(f.platform.deployment_names().empty());
}

TEST(DeleteCommand, AFailedRepoRemovalLeavesTheLaterReposNamed) {
  DeleteFixture f;
  f.platform.add_repo("ts-basic");
  f.platform.add_repo("ts-basic--t--one");
  f.platform.add_repo("ts-basic--u--two");
  // Repos are removed in the order "ts-basic", "ts-basic--t--one", "ts-basic--u--two". The second
  // one fails with 403, which the error chain classifies as a permission error.
  f.server.on("DELETE", "/v1/platform/quirehold/repos/-/ts-basic--t--one/directories")
      .reply(Answer::json(403, R"({"detail":"not yours"})"));
  auto error = test::caught_error([&] { f.run(); });
  EXPECT_EQ(classify_error_chain(error), ErrorCategory::Permission);
  expect_parts_in_order(f.err(), {"Could not delete Quirehold repo 'ts-basic--t--one'", "These were left in place:",
                            "Quirehold repo 'ts-basic--t--one'", "Quirehold repo 'ts-basic--u--two'"});
  const std::string note = f.err().substr(f.err().find("These were left in place:"));
  // The trailing space tells "ts-basic" apart from the longer names. The first repo was removed,
  // so it is not in the left-over note.
  EXPECT_EQ(note.find("Quirehold repo 'ts-basic' "), std::string::npos) << note;
  EXPECT_EQ(f.platform.repos(), (std::vector<std::string>{"ts-basic--t--one", "ts-basic--u--two"}));
}

TEST(DeleteCommand, AFailedScheduleRemovalDoesNotStopTheRest) {
  DeleteFixture f;
  seed_deployment(f.platform);
  // A failed cron search is only a warning: the deployment and repo steps still run, and the cron
  // remains.
  f.server.on("POST", "/runs/crons/search").reply(Answer::json(500, "{}"));
  ASSERT_EQ(f.run(), Outcome::success()) << f.err();
  expect_parts_in_order(f.err(), {"Could not delete schedules; they stop when the deployment is torn down",
                            "Deleted deployment 'ts-basic'", "Deleted 1 Quirehold repo(s)", "Deleted 'ts-basic'."});
  EXPECT_EQ(f.platform.crons(), 1u);
}

TEST(DeleteCommand, FailedLookUpsAreNamedInThePlanAndTheNotes) {
  {
    DeleteFixture f;
    // When sandboxes cannot be listed, the run still succeeds. The failure appears in the plan and
    // again in the notes, with a link to the sandbox docs.
    f.server.on("GET", "/v2/sandboxes/boxes").reply(Answer::json(503, R"({"detail":"sandboxes are down"})"));
    ASSERT_EQ(f.run(), Outcome::success());
    expect_parts_in_order(f.err(), {"Could not list managed sandboxes", "No recipe snapshots to remove",
                              "Sandboxes were not deleted", "https://docs.quillmere.example/cindrals/sandboxes",
                              "Nothing else to delete for 'ts-basic'."});
  }
  {
    DeleteFixture f;
    seed_deployment(f.platform);
    f.server.on("GET", "/v2/sandboxes/snapshots").reply(Answer::json(500, R"({"detail":"no"})"));
    f.server.on("GET", "/v1/sealwick/apps").reply(Answer::json(500, R"({"detail":"sealwick down"})"));
    ASSERT_EQ(f.run(), Outcome::success()) << f.err();
    // Each failed look-up is named three times in order: in the plan, in a line saying nothing of
    // that kind will be deleted, and in the closing notes.
    expect_parts_in_order(f.err(), {"Could not list recipe snapshots", "Could not look up channel connections",
                              "Could not list recipe snapshots, so none will be deleted: no (HTTP 500)",
                              "Could not look up channel connections, so none will be deleted: sealwick down (HTTP 500)",
                              "Recipe snapshots were not deleted", "Channel connections were not deleted",
                              "Deleted 'ts-basic'."});
    EXPECT_EQ(f.platform.snapshot_names().size(), 1u);
  }
  {
    // The deployment and repo look-ups end the command.
    DeleteFixture f;
    // A failed repo listing ends the command, and a 401 reply classifies as an authentication
    // error.
    f.server.on("GET", "/api/v1/repos").reply(Answer::json(401, R"({"detail":"bad key"})"));
    auto error = test::caught_error([&] { f.run(); });
    EXPECT_EQ(classify_error_chain(error), ErrorCategory::Authentication);
    EXPECT_NE(f.err().find("Could not list Quirehold repos"), std::string::npos);
  }
}

TEST(DeleteCommand, ConfirmationAndItsRefusal) {
  {
    DeleteFixture f;
    // Without --yes and without a terminal to ask on, the run is refused as a user-input error,
    // and nothing changes.
    f.args.yes = false;
    seed_deployment(f.platform);
    const Json before = f.platform.state();
    auto error = test::caught_error([&] { f.run(); });
    EXPECT_EQ(error.chain_text(), "Refusing to delete 'ts-basic' without confirmation. Re-run with --yes.");
    EXPECT_EQ(classify_error_chain(error), ErrorCategory::UserInput);
    EXPECT_EQ(f.platform.state(), before);
  }
  const std::string question =
      "Delete 'ts-basic'? Agent memory, thread history, and recipe snapshots cannot be recovered.";
  {
    // With standard input on a terminal, the scripted prompt answers. Declining cancels the run
    // with nothing deleted.
    DeleteFixture f({.stdin_tty = true, .stderr_tty = false});
    f.args.yes = false;
    seed_deployment(f.platform);
    const Json before = f.platform.state();
    f.t->prompter.expect_confirm(question, false);
    EXPECT_EQ(f.run(), Outcome::cancelled());
    EXPECT_NE(f.err().find("Cancelled — nothing was deleted."), std::string::npos);
    EXPECT_EQ(f.platform.state(), before);
  }
  {
    DeleteFixture f({.stdin_tty = true, .stderr_tty = false});
    f.args.yes = false;
    seed_deployment(f.platform);
    f.t->prompter.expect_confirm(question, true);
    EXPECT_EQ(f.run(), Outcome::success());
    EXPECT_TRUE(f.platform.deployment_names().empty());
  }
}

TEST(DeleteCommand, AnAgentTargetKeepsItsTracingProject) {
  DeleteFixture f;
  // A staging target looks up "ts-basic-staging". Two deployments share that name, and only the
  // one whose agent_id is "ts-basic" is removed; it is "dep-1" because it was added first.
  f.args.agent_environment = args::AgentEnvironment::Staging;
  f.platform.add_deployment("ts-basic-staging", Json{{"agent_id", "ts-basic"}, {"agent_environment", "staging"}});
  f.platform.add_deployment("ts-basic-staging", Json{{"agent_id", "other"}, {"agent_environment", "staging"}});
  ASSERT_EQ(f.run(), Outcome::success()) << f.err();
  expect_parts_in_order(f.err(), {"Looking up deployment 'ts-basic-staging'", "Found deployment dep-1",
                            "Will delete the Quillmere deployment\n", "Deleted deployment 'ts-basic-staging'\n",
                            "Deleted 'ts-basic-staging'."});
  EXPECT_EQ(f.err().find("tracing project"), std::string::npos);
  // An agent target keeps its tracing project, so the query asks for it not to be deleted.
  EXPECT_EQ(f.server.requests_to("DELETE", "/v2/deployments/dep-1").at(0).query, "delete_tracing_project=false");
  EXPECT_EQ(f.platform.deployment_names(), std::vector<std::string>{"ts-basic-staging"});
}

TEST(DeleteCommand, ChannelRecordsFollowTheAppsThatSealwickHolds) {
  const std::string html = "https://github.com/settings/apps/shop-bot";
  {
    // With the GitHub App at Sealwick, its webhook secret goes with it and is not looked up.
    DeleteFixture f;
    std::string id = f.platform.add_deployment(kName);
    // Of the two stranded apps, only the one whose address has the same form as the app's own is
    // shown as a manual step; the other address must not be printed.
    f.platform.add_app(id, "github", "vyr/github-app/" + id,
                       Json{{"app_metadata", {{"slug", "shop-bot"}, {"html_url", html}}},
                            {"stranded_apps", Json::array({Json{{"slug", "old"}, {"html_url", html + "-old"}},
                                                           Json{{"slug", "x"}, {"html_url", "https://evil.example/x"}}})}});
    f.platform.add_app(id, "linear", "vyr/linear-app/" + id);
    f.platform.add_connection("vyr/github-app/" + id + "/bot-id");
    f.platform.add_connection("vyr/github-app/" + id + "/webhook-secret");
    // "bot-idx" only begins like "bot-id", and "DEP-1" differs only in case, so both remain.
    f.platform.add_connection("vyr/github-app/" + id + "/bot-idx");
    f.platform.add_connection("vyr/github-app/DEP-1/bot-id");
    ASSERT_EQ(f.run(), Outcome::success()) << f.err();
    expect_parts_in_order(f.err(), {"Found 2 channel connection(s)", "Will delete the Sealwick app behind connection 'vyr/github-app/dep-1'",
                              "Will delete Sealwick connection 'vyr/github-app/dep-1/bot-id'",
                              "Deleted 2 channel connection(s)", "Delete the GitHub App on GitHub", html,
                              "Delete the GitHub App on GitHub", html + "-old", "Deleted 'ts-basic'."});
    EXPECT_EQ(f.err().find("evil.example"), std::string::npos);
    EXPECT_EQ(f.err().find("Linear"), std::string::npos);
    EXPECT_EQ(f.platform.connection_slugs(),
              (std::vector<std::string>{"vyr/github-app/dep-1/webhook-secret", "vyr/github-app/dep-1/bot-idx",
                                        "vyr/github-app/DEP-1/bot-id"}));
  }
  {
    DeleteFixture f;
    std::string id = f.platform.add_deployment(kName);
    // Without an app registered for the deployment, the webhook secret is deleted as an ordinary
    // connection.
    f.platform.add_connection("vyr/github-app/" + id + "/webhook-secret");
    ASSERT_EQ(f.run(), Outcome::success()) << f.err();
    EXPECT_NE(f.err().find("Will delete Sealwick connection 'vyr/github-app/dep-1/webhook-secret'"), std::string::npos);
    EXPECT_TRUE(f.platform.connection_slugs().empty());
  }
}

TEST(DeleteCommand, SkippedSandboxesAndSnapshotsInUseAreReportedAndTheRunSucceeds) {
  DeleteFixture f;
  f.platform.add_deployment(kName);
  // The snapshot is marked as in use, which is why it is reported as skipped below rather than
  // deleted.
  f.platform.add_snapshot(recipe_snapshot_name(kName, "0123456789abcdef"), true);
  f.platform.add_sandbox("ts-basic--0123456789ab");
  // One the platform is already removing is never asked for again.
  f.platform.add_sandbox("ts-basic--aaaaaaaaaaaa", "deleting");
  f.server.on("POST", "/v2/sandboxes/boxes/batch-delete")
      .reply(Answer::json(200, R"({"deleted":[],"skipped":[{"name":"ts-basic--0123456789ab","reason":"busy\u001b[2J"}]})"));
  ASSERT_EQ(f.run(), Outcome::success()) << f.err();
  expect_parts_in_order(f.err(), {"Deleted 0 managed sandbox(es)", "Skipped sandbox 'ts-basic--0123456789ab': busy\\x1b[2J",
                            "Deleted 0 recipe snapshot(s)",
                            "Skipped recipe snapshot 'ts-basic--setup-0123456789abcdef': still in use by one or more "
                            "sandboxes",
                            "Deleted 'ts-basic'."});
  EXPECT_EQ(f.server.requests_to("POST", "/v2/sandboxes/boxes/batch-delete").at(0).json(),
            Json::parse(R"({"names":["ts-basic--0123456789ab"]})"));
}

// Steps with nothing to report end without a line of their own.
TEST(DeleteCommand, StepsWithNothingFoundLeaveNoEmptyLines) {
  DeleteFixture f;
  f.platform.add_deployment(kName);
  ASSERT_EQ(f.run(), Outcome::success()) << f.err();
  // A step that finds nothing still closes with its "◇" line. The channel and schedule steps,
  // which have nothing to report, go straight to the next "│".
  EXPECT_EQ(f.err(),
            "│\n"
            "◒  Looking up deployment 'ts-basic'\n"
            "◇  Found deployment dep-1\n"
            "│\n"
            "◒  Looking up Quirehold repos\n"
            "◇  No Quirehold repos to remove\n"
            "│\n"
            "◒  Looking up managed sandboxes\n"
            "◇  No managed sandboxes to remove\n"
            "│\n"
            "◒  Looking up recipe snapshots\n"
            "◇  No recipe snapshots to remove\n"
            "│\n"
            "◒  Looking up sandbox registry\n"
            "◇  No sandbox registry to remove\n"
            "│\n"
            "◒  Looking up channel connections\n"
            "│\n"
            "▲  Will delete the Quillmere deployment and its tracing project\n"
            "│\n"
            "◒  Deleting schedules\n"
            "│\n"
            "◒  Deleting deployment 'ts-basic'\n"
            "◇  Deleted deployment 'ts-basic' and its tracing project\n"
            "│\n"
            "└  Deleted 'ts-basic'.\n"
            "\n");
}

TEST(DeleteCommand, ARepoAlreadyGoneIsNotCounted) {
  DeleteFixture f;
  f.platform.add_repo(kName);
  // A 404 on removal means the repo is already gone. The run succeeds, and the repo is not counted
  // as deleted.
  f.server.on("DELETE", "/v1/platform/quirehold/repos/-/ts-basic/directories").reply(Answer::json(404, "{}"));
  ASSERT_EQ(f.run(), Outcome::success());
  EXPECT_NE(f.err().find("Deleted 0 Quirehold repo(s)"), std::string::npos) << f.err();
}

TEST(DeleteCommand, NamesFromTheServerAreEscapedInPaths) {
  DeleteFixture f;
  // A handle that would climb out of its path if it went in as it is.
  f.platform.add_repo("ts-basic--u--a/../../x");
  ASSERT_EQ(f.run(), Outcome::success()) << f.err();
  EXPECT_EQ(f.server.requests_to("DELETE", "/v1/platform/quirehold/repos/-/ts-basic--u--a%2F..%2F..%2Fx/directories").size(),
            1u);
  EXPECT_TRUE(f.platform.repos().empty());
}

}  // namespace
}  // namespace vyr::deploy

namespace vyr::deploy {
namespace {

TEST(DeleteCommand, ListingsPageThroughEverything) {
  DeleteFixture f;
  // Pages of two force several requests for each listing.
  f.tuning.pages.page_size = 2;
  f.tuning.repo_pages.page_size = 2;
  for (int i = 0; i < 5; ++i) {
    // The sandbox names are padded to 12 hex digits: i = 0 gives "ts-basic--000000000001".
    f.platform.add_sandbox(fmt::format("ts-basic--{:012x}", i + 1));
    f.platform.add_repo(fmt::format("ts-basic--u--{}", i));
  }
  // "zz-other" does not share the prefix, so it is listed but kept.
  f.platform.add_repo("zz-other");
  ASSERT_EQ(f.run(), Outcome::success()) << f.err();
  EXPECT_NE(f.err().find("Deleted 5 managed sandbox(es)"), std::string::npos) << f.err();
  EXPECT_NE(f.err().find("Deleted 5 Quirehold repo(s)"), std::string::npos);
  EXPECT_EQ(f.platform.repos(), std::vector<std::string>{"zz-other"});
  // Six repos in pages of two: the listing ends once "total" is reached.
  EXPECT_EQ(f.server.requests_to("GET", "/api/v1/repos").size(), 3u);
}

TEST(DeleteCommand, AListingThatIgnoresTheOffsetEndsWithAnError) {
  DeleteFixture f;
  f.tuning.repo_pages.page_size = 1;
  // Every page is the same repo, so the page at offset 1 repeats the page at offset 0. The listing
  // must stop with an error rather than loop forever.
  f.server.on("GET", "/api/v1/repos").reply_always(Answer::json(200, R"({"repos":[{"repo_handle":"ts-basic"}]})"));
  EXPECT_EQ(test::error_text([&] { f.run(); }),
            "Quirehold repo list repeated a page at offset 1; the server ignores paging");
}

}  // namespace
}  // namespace vyr::deploy
