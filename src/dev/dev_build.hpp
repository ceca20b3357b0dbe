// The dev build: the preparation compile of `vyr dev` into `.vyr/dev` with its staged
// environment and summary panel, and the rebuilds that follow each batch of changes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "command_context.hpp"
#include "compile/compile_types.hpp"
#include "compile/emit_requirements.hpp"
#include "dev/change_kind.hpp"
#include "dev/dev_server.hpp"
#include "http_client_builder.hpp"
#include "installation.hpp"
#include "terminal.hpp"
#include "util/environment.hpp"

namespace vyr::dev {

// The platform half of the dev build: the API key, the developer principal and the connection
// check, and the sandbox bake. Each step writes what it settles into the staged `.env` and
// throws for what must stop the build.
class DevPlatformSteps {
 public:
  virtual ~DevPlatformSteps() = default;
  virtual void stage_platform_keys(const std::filesystem::path& root, const std::filesystem::path& dev_build_dir,
                                   bool need_key, bool rebuild) = 0;
  virtual void warn_missing_api_key(const std::filesystem::path& dev_build_dir, bool need_key) = 0;
  virtual void check_developer_principal(const std::filesystem::path& dev_build_dir, bool needed) = 0;
  virtual void check_dev_connections(const std::filesystem::path& dev_build_dir,
                                     const compile::ConnectorManifests& manifests) = 0;
  virtual void dev_bake_recipe(const compile::ProjectLayout& layout, const std::filesystem::path& dev_build_dir,
                               const std::string& agent_name, bool rebuild) = 0;
};

// The platform steps against Quillmere: the key sources (which may sign the developer in on a
// terminal), the principal, the connection check and the bake. The chosen key is also set in
// ctx.env, so that the dev server started later inherits it.
class QuillmereDevSteps : public DevPlatformSteps {
 public:
  explicit QuillmereDevSteps(CommandContext& ctx) : m_ctx(ctx) {}
  void stage_platform_keys(const std::filesystem::path& root, const std::filesystem::path& dev_build_dir,
                           bool need_key, bool rebuild) override;
  void warn_missing_api_key(const std::filesystem::path& dev_build_dir, bool need_key) override;
  void check_developer_principal(const std::filesystem::path& dev_build_dir, bool needed) override;
  void check_dev_connections(const std::filesystem::path& dev_build_dir,
                             const compile::ConnectorManifests& manifests) override;
  void dev_bake_recipe(const compile::ProjectLayout& layout, const std::filesystem::path& dev_build_dir,
                       const std::string& agent_name, bool rebuild) override;

 private:
  CommandContext& m_ctx;
};

// What the dev build reads and where it reports.
struct DevBuildServices {
  const Terminal& terminal;
  const Environment& env;
  const Installation& installation;
  DevPlatformSteps& platform;
};

// What the loop keeps between rebuilds.
struct DevBuildState {
  Json schedules = Json::object();
  bool skills = false;
  bool needs_developer_principal = false;
  ContextPaths context;
  std::string context_fingerprint;
};

// Compiles into the dev build directory and stages its environment; prints the spinner, the
// warnings and the summary panel unless quiet. A full compile unless `incremental`. Compile
// failures come back as Compilation errors, and a compile that Ctrl-C stopped as
// interrupted_error(); any other step's error ends it unchanged.
DevBuildState compile_for_dev(const compile::ProjectLayout& layout, const std::filesystem::path& dev_build_dir,
                              const DevServerOptions& options, bool quiet, bool incremental,
                              const DevBuildServices& services);

// Applies one change of `kind` (Ignored is taken as Code): a context re-sync, an env restage or
// an incremental rebuild, updating `state` as its steps succeed. Throws the first step's error.
void rebuild_dev(ChangeKind kind, const DevServerOptions& options, const std::filesystem::path& dev_build_dir,
                 DevBuildState& state, const DevBuildServices& services);

// Sets the modification time of the dev build's entry module to now, so the server reloads.
// Throws "failed to touch {}" or "cannot poke reload signal: missing managed entry {}".
void touch_managed_entry(const std::filesystem::path& dev_build_dir, compile::ProjectLanguage language);

// The source directory of every local package of the project.
std::vector<std::filesystem::path> local_package_paths(const compile::ProjectLayout& layout);

// The summary panel's lines, each one info line. Reads the connector, MCP and channel modules;
// throws their read, parse and extraction errors.
std::vector<std::string> dev_summary_panel(const compile::ProjectLayout& layout, const compile::CompiledProject& compiled,
                                           const DevServerOptions& options, const Environment& env);

}  // namespace vyr::dev
