// `vyr deploy` as a user runs it, against a fake platform: success, a failure drawn inside
// deploy's own frame (no "error:" line), the plan hint, and the overwrite question at a terminal.
#include <gtest/gtest.h>

#include <csignal>

#include "support/fake_quirehold.hpp"
#include "support/fake_server.hpp"
#include "support/pty_driver.hpp"
#include "support/run_vyr.hpp"
#include "support/temp_dir.hpp"

namespace vyr::test {
namespace {

namespace fs = std::filesystem;

Answer list(const Json& resources) { return Answer::json_of(200, Json{{"resources", resources}}); }

struct DeployE2E {
  TempDir tmp;
  FakeServer server;
  fs::path project = tmp / "shop";

  DeployE2E() {
    fs::copy(fixtures_dir() / "projects" / "ts-basic", project, fs::copy_options::recursive);
    write_text(project / ".env", "QUILLMERE_API_KEY=key-123\nQUILLMERE_ENDPOINT=" + server.base_url() +
                                     "\nQUILLMERE_WORKSPACE_ID=ws-1\nANTHROPIC_API_KEY=sk-anthropic\n");
    server.on("GET", "/auth/public").optional().reply_always(Answer::json(200, "{}"));
    server.on("GET", "/api/v1/workspaces").optional().reply_always(Answer::json(200, "[]"));
    server.on("GET", "/api/v1/orgs/current").optional().reply_always(Answer::json(404, "{}"));
    server.on("GET", "/api/v1/agents").optional().reply_always(Answer::json(404, "{}"));
    test::quirehold::serve_quiet_remote_state(server, "ts-basic");
  }

  std::map<std::string, std::optional<std::string>> env() const {
    return {{"VYR_INSTALL_CHANNEL", "npm"},
            {"VYR_BUNDLED_RUNTIME_PATH", (fixtures_dir() / "runtime-npm").string()},
            {"PATH", (fixtures_dir() / "bin").string() + ":/usr/local/bin:/usr/bin:/bin"},
            {"VYR_TEST_NPM_LOG", (tmp / "npm.log").string()},
            {"VYR_STATE_DIR", (tmp / "state").string()}};
  }

  std::vector<std::string> args() const { return {"deploy", "--host-url", server.base_url()}; }

  VyrResult deploy() {
    VyrRun run;
    run.args = args();
    run.cwd = project;
    run.env = env();
    return run_vyr(run);
  }

  void script_first_deploy(const Answer& create) {
    server.on("GET", "/v2/deployments").reply(list(Json::array())).reply(list(Json::array()));
    server.on("GET", "/api/v1/repos/-/ts-basic").reply(Answer::json(404, "{}"));
    server.on("POST", "/v2/deployments").reply(create);
  }

  void script_build(const std::string& status) {
    server.on("GET", "/v2/deployments/dep-1")
        .reply_always(Answer::json(200, R"({"id":"dep-1","name":"ts-basic","url":")" + server.base_url() + R"("})"));
    server.on("POST", "/v2/deployments/dep-1/upload-url")
        .reply(Answer::json_of(200, {{"upload_url", server.base_url() + "/bucket/obj"}, {"object_path", "gs://b/o"}}));
    server.on("PUT", "/bucket/obj").reply(Answer::empty(200));
    server.on("PATCH", "/v2/deployments/dep-1").reply(Answer::json(200, R"({"id":"dep-1"})"));
    server.on("GET", "/v2/deployments/dep-1/revisions").reply(list(Json::array({Json{{"id", "rev-1"}}})));
    server.on("GET", "/v2/deployments/dep-1/revisions/rev-1").reply(Answer::json_of(200, {{"status", status}}));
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

TEST(DeployE2E, DecliningToOverwriteAtATerminalCancels) {
  DeployE2E f;
  f.server.on("GET", "/v2/deployments").reply(list(Json::array({Json{{"id", "dep-9"}, {"name", "ts-basic"}}})));
  f.server.on("GET", "/v2/deployments/dep-9").reply(Answer::json(200, R"({"id":"dep-9","name":"ts-basic"})"));
  f.server.on("GET", "/api/v1/repos/-/ts-basic").reply(Answer::json(404, "{}"));
  PtyCommand command{.program = vyr_binary(), .args = f.args(), .cwd = f.project, .env = f.env(), .cols = 200};
  PtySession s(command);
  ASSERT_TRUE(s.wait_for_screen("Overwrite existing resources for 'ts-basic' and continue?")) << s.screen();
  s.press(PtyKey::Enter);
  EXPECT_EQ(s.wait_exit(), 0);
  EXPECT_NE(s.screen().find("Cancelled — existing resources left unchanged."), std::string::npos) << s.screen();
  EXPECT_FALSE(fs::exists(f.project / ".vyr" / "build"));
}

}  // namespace
}  // namespace vyr::test
