// `vyr chat`: the conversation set-up with the dev server that a session may start.
#include <limits>

#include "cli/arms.hpp"
#include "cli/chat_setup.hpp"
#include "cli/test_setting.hpp"
#include "dev/dev_build.hpp"
#include "dev/dev_server.hpp"

namespace vyr::cli {

namespace {

// The dev server of one chat session: built quietly into `.vyr/dev` like `vyr dev` builds it,
// with its output in the session's log and the terminal left to the conversation.
class SessionDevServer : public ChatDevServer {
 public:
  SessionDevServer(CommandContext& ctx, std::optional<std::uint16_t> port) : m_ctx(ctx) {
    m_options.no_browser = true;
    m_options.no_schedules = true;
    m_options.port = port;
  }

  std::string prepare(const compile::ProjectLayout& layout, const Installation& installation) override {
    m_options.path = layout.root;
    m_language = layout.language;
    m_build_dir = dev::dev_build_dir(layout.root);
    dev::QuillmereDevSteps platform(m_ctx);
    dev::DevBuildServices services{m_ctx.terminal, m_ctx.env, installation, platform};
    dev::compile_for_dev(layout, m_build_dir, m_options, /*quiet=*/true, /*incremental=*/true, services);
    m_invocation = dev::dev_server_args(m_language, m_options, m_ctx.env);
    return m_invocation.local_url;
  }

  void build_command() override {
    m_command = dev::dev_server_command(m_invocation, m_language, m_build_dir, m_ctx.env);
    // The server runs in a process group of its own, where reading the terminal would stop it.
    m_command.stdin_stream = Stdio::null();
  }

  void start(int log_fd) override {
    m_command.stdout_stream = Stdio::to_fd(log_fd);
    m_command.stderr_stream = Stdio::to_fd(log_fd);
    try {
      m_process.emplace(dev::spawn_registered_server(m_command));
    } catch (Error& e) {
      throw dev::tool_launch_error(m_language, m_invocation.program, std::move(e));
    }
  }

  std::optional<Ended> poll(const InterruptFlag& flag) override {
    if (!m_process) return std::nullopt;
    auto state = dev::check_dev_server(*m_process, flag);
    switch (state.kind) {
      case dev::DevServerState::Kind::Running:
        return std::nullopt;
      case dev::DevServerState::Kind::Stopped:
        m_process.reset();
        return Ended{true, "stopped"};
      case dev::DevServerState::Kind::Exited:
        m_process.reset();
        return Ended{false, describe_exit(state.status)};
    }
    return std::nullopt;
  }

  void stop() override {
    if (!m_process) return;
    dev::stop_dev_server(*m_process);
    m_process.reset();
  }

 private:
  CommandContext& m_ctx;
  dev::DevServerOptions m_options;
  compile::ProjectLanguage m_language = compile::ProjectLanguage::TypeScript;
  std::filesystem::path m_build_dir;
  dev::DevServerInvocation m_invocation;
  ChildCommand m_command;
  std::optional<dev::DevServerProcess> m_process;
};

}  // namespace

Outcome run_chat_arm(args::ChatArgs args, CommandContext& ctx) {
  // Settings for tests of the real binary, so that they need neither real waits nor the one
  // local port that every dev server shares by default.
  constexpr std::uint64_t kMaxMs = 24ull * 60 * 60 * 1000;
  ChatSetupOptions options;
  if (auto ms = test_setting(ctx.env, "VYR_TEST_CHAT_IDLE_MS", kMaxMs)) options.stream_idle_timeout = std::chrono::milliseconds(*ms);
  if (auto ms = test_setting(ctx.env, "VYR_TEST_CHAT_START_MS", kMaxMs)) options.start_deadline = std::chrono::milliseconds(*ms);
  std::optional<std::uint16_t> port;
  if (auto p = test_setting(ctx.env, "VYR_TEST_CHAT_DEV_PORT", std::numeric_limits<std::uint16_t>::max())) {
    port = static_cast<std::uint16_t>(*p);
  }
  options.dev_server = [port](CommandContext& c) { return std::make_unique<SessionDevServer>(c, port); };
  return run_chat_command(args, ctx, options);
}

}  // namespace vyr::cli
