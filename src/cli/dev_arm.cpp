// `vyr dev`: compile into `.vyr/dev`, start the local Tessarine dev server, and keep the two in
// step until the server ends: each batch of changes is classified and applied (a rebuild, a
// context re-sync, or a restaged environment and a server restart), and the project's schedules
// are provisioned on the local server.
#include <chrono>
#include <map>

#include <fmt/format.h>

#include "cli/arms.hpp"
#include "cli_output.hpp"
#include "compile/project_layout.hpp"
#include "dev/change_kind.hpp"
#include "dev/dev_build.hpp"
#include "dev/dev_server.hpp"
#include "dev/dev_watcher.hpp"
#include "dev/local_schedules.hpp"
#include "installation.hpp"
#include "interrupt.hpp"
#include "util/file_io.hpp"
#include "util/shell_quote.hpp"
#include "util/utf8.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace vyr::cli {
namespace {

using Steady = std::chrono::steady_clock;

bool schedules_differ(const Json& a, const Json& b) {
  if (a.size() != b.size()) return true;
  std::map<std::string, Json> left, right;
  for (const auto& [name, payload] : a.items()) left.emplace(name, payload);
  for (const auto& [name, payload] : b.items()) right.emplace(name, payload);
  return left != right;
}

dev::DevServerOptions options_of(const args::DevArgs& args) {
  dev::DevServerOptions o;
  o.path = args.path;
  o.hostname = args.hostname;
  o.port = args.port;
  o.no_browser = args.no_browser && !args.browser;
  o.no_reload = args.no_reload;
  o.tunnel = args.tunnel;
  o.no_schedules = args.no_schedules;
  return o;
}

// The server's command line as the user may paste it into a shell; a control character of an
// argument (a --hostname, say) is written as an escape that pastes back as the same byte.
std::string joined(const dev::DevServerInvocation& invocation) {
  std::string line = shown_shell_word(invocation.program);
  for (const auto& arg : invocation.args) line += " " + shown_shell_word(arg);
  return line;
}

// Only paths that can change the build restart the quiet period.
dev::ChangeFilter change_filter(const dev::ContextPaths& context) {
  return [context](const fs::path& p) { return dev::classify_change(p, context) != dev::ChangeKind::Ignored; };
}

class DevLoop {
 public:
  DevLoop(CommandContext& ctx, const compile::ProjectLayout& layout, const fs::path& build_dir,
          const dev::DevServerOptions& options, const dev::DevServerInvocation& invocation,
          const dev::DevBuildServices& services, dev::DevBuildState& state)
      : m_ctx(ctx),
        m_layout(layout),
        m_build_dir(build_dir),
        m_options(options),
        m_invocation(invocation),
        m_services(services),
        m_state(state) {}

  Outcome run() {
    m_flag = &m_ctx.interrupt_flag();
    // Ctrl-C during the preparation leaves no server behind to start.
    if (m_flag->is_set()) return Outcome::interrupted();
    m_server.emplace(dev::spawn_dev_server(m_invocation, m_layout.language, m_build_dir, m_ctx.env));
    if (!m_options.no_schedules) {
      m_schedules.emplace();
      m_schedules->local_url = m_invocation.local_url;
      m_schedules->dev_build_dir = m_build_dir;
      m_schedules->schedules = m_state.schedules;
      if (!m_state.schedules.empty()) m_schedules->next_attempt = Steady::now();
    }
    return m_options.no_reload ? run_without_reload() : run_with_reload();
  }

 private:
  std::optional<dev::DevServerState> poll(const char* context) {
    auto state = with_context(context, [&] { return dev::check_dev_server(*m_server, *m_flag); });
    if (state.kind == dev::DevServerState::Kind::Running) return std::nullopt;
    return state;
  }

  Outcome finish(const dev::DevServerState& state) {
    if (auto error = dev::dev_server_exit_error(state)) throw *error;
    return Outcome::success();
  }

  void provision() {
    if (m_schedules) {
      dev::provision_local_schedules(*m_schedules, Steady::now(), m_ctx.http, m_ctx.terminal, {}, cancel_on(*m_flag));
    }
  }

  Outcome run_without_reload() {
    while (m_schedules && m_schedules->next_attempt) {
      if (auto ended = poll("failed to poll tessarine dev process")) return finish(*ended);
      provision();
      sleep_unless_interrupted(*m_flag, 250ms);
    }
    for (;;) {
      if (auto ended = poll("failed while waiting for tessarine dev")) return finish(*ended);
      sleep_unless_interrupted(*m_flag, 100ms);
    }
  }

  Outcome run_with_reload() {
    m_packages = dev::local_package_paths(m_layout);
    m_watcher = dev::start_dev_watcher(m_layout.root, m_packages, {200ms, change_filter(m_state.context)});
    for (;;) {
      if (auto ended = poll("failed to poll tessarine dev process")) return finish(*ended);
      provision();
      auto got = m_watcher->next_batch(Steady::now() + 250ms);
      if (got.status == Mailbox<dev::ChangedPaths>::Status::Closed) {
        dev::stop_dev_server(*m_server);
        return Outcome::success();
      }
      if (got.value) apply(*got.value);
    }
  }

  bool rebuild(dev::ChangeKind kind, const char* failure) {
    try {
      dev::rebuild_dev(kind, m_options, m_build_dir, m_state, m_services);
      return true;
    } catch (const Error& e) {
      // Ctrl-C stopped it: the next poll stops the server and ends the command.
      if (is_cancelled(e) || m_flag->is_set()) return false;
      cli_output::log_error(m_ctx.terminal, escape_control_chars(e.chain_text(), LineBreaks::Keep) + "\n" + failure);
      return false;
    }
  }

  void apply(const dev::ChangedPaths& batch) {
    auto kind = dev::classify_batch(batch.paths, batch.overflow, m_state.context);
    bool needed_principal = m_state.needs_developer_principal;
    bool restart = false;
    if (kind.kind != dev::ChangeKind::Ignored &&
        rebuild(kind.kind, "Compile/sync failed — server still running previous build")) {
      restart = kind.kind == dev::ChangeKind::Env;
      after_rebuild();
    }
    if (m_flag->is_set()) return;
    if (kind.kind != dev::ChangeKind::Env && kind.has_env_file &&
        rebuild(dev::ChangeKind::Env, "Env restage failed — server still running previous build")) {
      restart = true;
    }
    if (!needed_principal && m_state.needs_developer_principal) restart = true;
    if (restart && !m_flag->is_set()) restart_server();
  }

  void after_rebuild() {
    if (m_schedules && schedules_differ(m_state.schedules, m_schedules->schedules)) {
      m_schedules->schedules = m_state.schedules;
      if (!m_schedules->crons_unsupported) m_schedules->next_attempt = Steady::now() + 2s;
    }
    std::vector<fs::path> packages;
    try {
      auto layout = compile::check_project_runtime(m_services.installation.channel, m_options.path, m_ctx.env);
      packages = dev::local_package_paths(layout);
    } catch (const Error&) {
      return;
    }
    if (packages == m_packages) return;
    auto watcher = dev::start_dev_watcher(m_layout.root, packages, {200ms, change_filter(m_state.context)});
    m_watcher = std::move(watcher);
    m_packages = std::move(packages);
  }

  void restart_server() {
    cli_output::log_info(m_ctx.terminal, "Restarting Tessarine server for updated .env");
    with_context("failed to stop tessarine dev", [&] { dev::stop_dev_server(*m_server); });
    m_server.reset();
    m_server.emplace(dev::spawn_dev_server(m_invocation, m_layout.language, m_build_dir, m_ctx.env));
    if (m_schedules && !m_schedules->schedules.empty() && !m_schedules->crons_unsupported) {
      m_schedules->next_attempt = Steady::now();
    }
  }

  CommandContext& m_ctx;
  const compile::ProjectLayout& m_layout;
  const fs::path& m_build_dir;
  const dev::DevServerOptions& m_options;
  const dev::DevServerInvocation& m_invocation;
  const dev::DevBuildServices& m_services;
  dev::DevBuildState& m_state;
  InterruptFlag* m_flag = nullptr;
  std::optional<dev::DevServerProcess> m_server;
  std::optional<dev::LocalSchedules> m_schedules;
  std::vector<fs::path> m_packages;
  std::unique_ptr<dev::DevWatcher> m_watcher;
};

}  // namespace

Outcome run_dev_arm(args::DevArgs args, CommandContext& ctx) {
  auto installation = detect_installation(ctx.env);
  auto layout = compile::check_project_runtime(installation.channel, args.path, ctx.env);
  auto build_dir = dev::dev_build_dir(layout.root);
  auto options = options_of(args);

  // Before anything is compiled: a server that cannot listen would only fail after it.
  dev::check_dev_port_free(options);
  // From here Ctrl-C only sets the flag, so that the steps it cuts short (the children of the
  // compile and of the dependency install among them) are stopped and nothing is left running.
  InterruptFlag& flag = ctx.interrupt_flag();

  cli_output::show_wordmark(ctx.terminal, runtime_version(ctx.env));
  cli_output::log_info(ctx.terminal, fmt::format("Project: {} ({})", shown_path(layout.root),
                                                 layout.language == compile::ProjectLanguage::TypeScript ? "TypeScript"
                                                                                                         : "Python"));
  dev::QuillmereDevSteps platform(ctx);
  dev::DevBuildServices services{ctx.terminal, ctx.env, installation, platform};
  // Ctrl-C before the server runs ends dev as it ends a build: cancelled, without a failure line.
  dev::DevBuildState state;
  try {
    state = dev::compile_for_dev(layout, build_dir, options, false, false, services);
  } catch (const Error& e) {
    if (is_cancelled(e) || flag.is_set()) return Outcome::interrupted();
    throw;
  }
  if (flag.is_set()) return Outcome::interrupted();
  auto invocation = dev::dev_server_args(layout.language, options, ctx.env);
  if (options.no_reload) {
    cli_output::outro(ctx.terminal, "Starting Tessarine dev server (reload disabled)…\n  " + joined(invocation));
  } else {
    cli_output::outro(ctx.terminal, "Starting Tessarine dev server…\n  " + joined(invocation) +
                                        "\nWatching project root — code rebuilds on save; skills/instructions sync live.");
  }
  return DevLoop(ctx, layout, build_dir, options, invocation, services, state).run();
}

}  // namespace vyr::cli
