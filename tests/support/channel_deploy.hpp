// A project with one channel, deployed by the real binary against one fake TLS server that plays the
// platform, the deployment host, Sealwick and the deployed runtime. The channel deploy tests start here
// and script the channel's own requests on top.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_sealwick.hpp"
#include "support/fake_server.hpp"
#include "support/run_vyr.hpp"
#include "support/temp_dir.hpp"

namespace vyr::test {

// A listing of the deployment host: `{"resources": [...]}`.
Answer resources_answer(const Json& resources);

struct ChannelDeploy {
  TempDir tmp;
  FakeServer server{{.tls = true}};
  FakeSealwick sealwick{server};
  std::filesystem::path project = tmp / "shop";
  std::filesystem::path browser_log = tmp / "browser.log";
  // vyr unless a test needs one of its test builds.
  std::optional<std::filesystem::path> program;

  // The ts-basic project with an API-key identity and `channels/<channel_file>` holding channel_source.
  ChannelDeploy(std::string_view channel_file, std::string_view channel_source);

  void write_env(const std::string& extra);
  std::map<std::string, std::optional<std::string>> env() const;
  std::vector<std::string> args() const { return {"deploy", "--host-url", server.base_url()}; }
  VyrResult deploy();

  // A first deploy: no deployment in the existing-resources check nor in the channel pre-check.
  void script_first_deploy();
  // The deployment created when the look-up before it finds none, uploaded and live.
  void script_build_and_go_live();
  // Upload, build and a live revision of deployment dep-1.
  void script_upload_and_go_live();
};

}  // namespace vyr::test
