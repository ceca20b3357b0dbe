// `vyr delete` (and its alias `destroy`) as a user runs it, against the stateful fake platform:
// with --yes, without a terminal, declined at a terminal, and a failed removal drawn inside
// delete's own frame.
#include <gtest/gtest.h>

#include "deploy/resource_names.hpp"
#include "support/fake_platform.hpp"
#include "support/fake_server.hpp"
#include "support/pty_driver.hpp"
#include "support/run_vyr.hpp"
#include "support/temp_dir.hpp"

namespace vyr::test {
namespace {

namespace fs = std::filesystem;

struct DeleteE2E {
  TempDir tmp;
  FakeServer server;
  FakePlatform platform{server};
  fs::path project = tmp / "shop";
  std::string deployment_id;

  DeleteE2E() {
    fs::copy(fixtures_dir() / "projects" / "ts-basic", project, fs::copy_options::recursive);
    write_text(project / ".env", "QUILLMERE_API_KEY=key-123\nQUILLMERE_ENDPOINT=" + server.base_url() +
                                     "\nQUILLMERE_WORKSPACE_ID=ws-1\n");
    deployment_id = platform.add_deployment("ts-basic");
    platform.add_repo("ts-basic");
    platform.add_sandbox("ts-basic--0123456789ab");
    platform.add_snapshot(deploy::recipe_snapshot_name("ts-basic", "0123456789abcdef"));
    platform.add_deployment("ts-basic-2");
    platform.add_repo("ts-basic-2");
  }

  std::map<std::string, std::optional<std::string>> env() const {
    return {{"VYR_INSTALL_CHANNEL", "npm"},
            {"VYR_BUNDLED_RUNTIME_PATH", (fixtures_dir() / "runtime-npm").string()},
            {"VYR_STATE_DIR", (tmp / "state").string()}};
  }

  VyrResult run(std::vector<std::string> extra, const std::string& verb = "delete") {
    VyrRun run;
    run.args = {verb, "--host-url", server.base_url()};
    run.args.insert(run.args.end(), extra.begin(), extra.end());
    run.cwd = project;
    run.env = env();
    run.stdin_data = "";
    return run_vyr(run);
  }
};

TEST(DeleteE2E, YesRemovesTheDeploymentAndLeavesTheNeighbour) {
  DeleteE2E f;
  auto r = f.run({"--yes"}, "destroy");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Project: "), std::string::npos);
  EXPECT_NE(r.err.find("Deleted deployment 'ts-basic' and its tracing project"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Deleted 'ts-basic'."), std::string::npos);
  EXPECT_EQ(f.platform.deployment_names(), std::vector<std::string>{"ts-basic-2"});
  EXPECT_EQ(f.platform.repos(), std::vector<std::string>{"ts-basic-2"});
  EXPECT_TRUE(f.platform.sandboxes().empty());
  EXPECT_TRUE(f.platform.snapshot_names().empty());
}

TEST(DeleteE2E, WithoutATerminalItRefusesAndRemovesNothing) {
  DeleteE2E f;
  const Json before = f.platform.state();
  auto r = f.run({});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Will delete Quirehold repo 'ts-basic'"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Refusing to delete 'ts-basic' without confirmation. Re-run with --yes."), std::string::npos);
  EXPECT_EQ(r.err.find("error:"), std::string::npos) << r.err;
  EXPECT_EQ(f.platform.state(), before);
}

TEST(DeleteE2E, AFailedRemovalIsDrawnInsideTheFrame) {
  DeleteE2E f;
  f.server.on("DELETE", "/v2/deployments/" + f.deployment_id).reply(Answer::json(500, R"({"detail":"host is busy"})"));
  auto r = f.run({"--yes"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Could not delete the deployment"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("host is busy (HTTP 500)"), std::string::npos);
  EXPECT_EQ(r.err.find("error:"), std::string::npos) << r.err;
  EXPECT_EQ(f.platform.repos(), (std::vector<std::string>{"ts-basic", "ts-basic-2"}));
}

TEST(DeleteE2E, DecliningAtATerminalDeletesNothing) {
  DeleteE2E f;
  const Json before = f.platform.state();
  PtyCommand command{.program = vyr_binary(),
                     .args = {"delete", "--host-url", f.server.base_url()},
                     .cwd = f.project,
                     .env = f.env(),
                     .cols = 200};
  PtySession s(command);
  ASSERT_TRUE(s.wait_for_screen("Agent memory, thread history, and recipe snapshots cannot be recovered.")) << s.screen();
  s.press(PtyKey::Enter);
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_NE(s.screen().find("Cancelled — nothing was deleted."), std::string::npos) << s.screen();
  EXPECT_EQ(f.platform.state(), before);
}

}  // namespace
}  // namespace vyr::test
