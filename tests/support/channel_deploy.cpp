/*
 * Copies the ts-basic fixture into a temp folder with one channel and an API-key identity, then
 * sets standing answers on a fake TLS server. A test writes the .env with write_env, adds the
 * script_ steps that fit its case and the channel's own requests, and then calls deploy().
 * deploy() runs the binary in the project folder with the args() and env() built here.
 */
#include "support/channel_deploy.hpp"

#include "support/fake_quirehold.hpp"

namespace vyr::test {

// Wraps the given JSON, usually an array, as the resources member of a 200 answer; an empty array
// lists nothing.
Answer resources_answer(const Json& resources) { return Answer::json_of(200, Json{{"resources", resources}}); }

ChannelDeploy::ChannelDeploy(std::string_view channel_file, std::string_view channel_source) {
  // The whole fixture tree is copied to tmp/shop, so a test may change files without touching the
  // fixtures.
  std::filesystem::copy(fixtures_dir() / "projects" / "ts-basic", project, std::filesystem::copy_options::recursive);
  std::filesystem::create_directories(project / "channels");
  // A channel that takes events from outside needs a declared identity.
  write_text(project / "identity.ts",
             "import { auth, defineIdentity } from \"managed-cindrals\";\n\n"
             "export const identity = defineIdentity({ auth: auth.quillmereApiKey() });\n");
  write_text(project / "channels" / channel_file, channel_source);
  // Standing answers for the user, workspace, org and agent look-ups, so each test scripts only
  // the deploy requests.
  server.on("GET", "/auth/public").optional().reply_always(Answer::json(200, "{}"));
  server.on("GET", "/api/v1/workspaces").optional().reply_always(Answer::json(200, "[]"));
  server.on("GET", "/api/v1/orgs/current").optional().reply_always(Answer::json(404, "{}"));
  server.on("GET", "/api/v1/agents").optional().reply_always(Answer::json(404, "{}"));
  quirehold::serve_quiet_remote_state(server, "ts-basic");
}

void ChannelDeploy::write_env(const std::string& extra) {
  // `extra` is appended after the final newline, so it starts its own line; pass whole KEY=value
  // lines.
  write_text(project / ".env", "QUILLMERE_API_KEY=key-123\nQUILLMERE_ENDPOINT=" + server.base_url() +
                                   "\nQUILLMERE_WORKSPACE_ID=ws-1\nANTHROPIC_API_KEY=sk-anthropic\n" + extra);
}

std::map<std::string, std::optional<std::string>> ChannelDeploy::env() const {
  // The fixture bin folders lead PATH, so their programs are found before system ones; state and
  // logs stay in the temp dir, and the extra CA certificate is the fake TLS server's.
  return {{"VYR_INSTALL_CHANNEL", "npm"},
          {"VYR_BUNDLED_RUNTIME_PATH", (source_dir() / "managed-runtime" / "npm").string()},
          {"PATH", (fixtures_dir() / "bin-browser").string() + ":" + (fixtures_dir() / "bin").string() +
                       ":/usr/local/bin:/usr/bin:/bin"},
          {"VYR_TEST_NPM_LOG", (tmp / "npm.log").string()},
          {"VYR_TEST_BROWSER_LOG", browser_log.string()},
          {"VYR_EXTRA_CA_CERTS", server.ca_cert_path().string()},
          {"VYR_STATE_DIR", (tmp / "state").string()},
          {"VYR_TELEMETRY_DISABLED", "1"}};
}

VyrResult ChannelDeploy::deploy() {
  VyrRun run;
  run.args = args();
  run.cwd = project;
  run.env = env();
  // An empty program means the plain vyr binary.
  run.program = program;
  return run_vyr(run);
}

void ChannelDeploy::script_first_deploy() {
  // Two queued empty listings, one for the existing-resources check and one for the channel
  // pre-check; the repo 404 says no repo exists yet.
  server.on("GET", "/v2/deployments").reply(resources_answer(Json::array())).reply(resources_answer(Json::array()));
  server.on("GET", "/api/v1/repos/-/ts-basic").reply(Answer::json(404, "{}"));
}

void ChannelDeploy::script_build_and_go_live() {
  server.on("GET", "/v2/deployments").reply(resources_answer(Json::array()));
  // The created id dep-1 must match the id that script_upload_and_go_live scripts.
  server.on("POST", "/v2/deployments").reply(Answer::json(201, R"({"id":"dep-1","name":"ts-basic"})"));
  script_upload_and_go_live();
}

void ChannelDeploy::script_upload_and_go_live() {
  // The deployment's url is the fake server itself, so requests to the deployed runtime reach this
  // same server.
  server.on("GET", "/v2/deployments/dep-1")
      .reply_always(Answer::json_of(200, Json{{"id", "dep-1"}, {"name", "ts-basic"}, {"url", server.base_url()}}));
  server.on("POST", "/v2/deployments/dep-1/upload-url")
      .reply(Answer::json_of(200, {{"upload_url", server.base_url() + "/bucket/obj"}, {"object_path", "gs://b/o"}}));
  server.on("PUT", "/bucket/obj").reply(Answer::empty(200));
  server.on("PATCH", "/v2/deployments/dep-1").reply(Answer::json(200, R"({"id":"dep-1"})"));
  server.on("GET", "/v2/deployments/dep-1/revisions").reply(resources_answer(Json::array({Json{{"id", "rev-1"}}})));
  server.on("GET", "/v2/deployments/dep-1/revisions/rev-1").reply(Answer::json_of(200, {{"status", "DEPLOYED"}}));
}

}  // namespace vyr::test
