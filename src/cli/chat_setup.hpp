// The set-up and tear-down around a `vyr chat` conversation: the server to talk to (given,
// already running locally, or started for the session), the assistant, the thread, the
// banner, and the command that resumes the conversation.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "args/args.hpp"
#include "command_context.hpp"
#include "compile/project_layout.hpp"
#include "installation.hpp"
#include "util/error.hpp"

namespace vyr::cli {

// A dev server run for one chat session: compiled and started by the dev subsystem.
class ChatDevServer {
 public:
  struct Ended {
    // Stopped because Ctrl-C set the flag, rather than ending by itself.
    bool by_ctrl_c = false;
    // How it ended, for the error message ("exit status 1", "signal 9").
    std::string status;
  };

  virtual ~ChatDevServer() = default;
  // Compiles the project for dev (quietly, as chat needs it) and works out the server's
  // command; returns the server's local URL. Throws the compile and command errors.
  virtual std::string prepare(const compile::ProjectLayout& layout, const Installation& installation) = 0;
  // Builds the server's command line and environment from the staged environment. Throws
  // when that cannot be done.
  virtual void build_command() = 0;
  // Starts the server with its standard output and error on `log_fd`, as the leader of a
  // registered process group. Throws the launch error.
  virtual void start(int log_fd) = 0;
  // None while the server runs and the flag is clear; once it has ended, or the flag is set
  // (it is then stopped), how it ended. Throws when the process cannot be queried.
  virtual std::optional<Ended> poll(const InterruptFlag& flag) = 0;
  // Stops a server that still runs (SIGINT to its group, SIGKILL after a grace period).
  virtual void stop() = 0;
};

struct ChatSetupOptions {
  // Makes the dev server of a session; the set-up asks for one only when it must start it.
  std::function<std::unique_ptr<ChatDevServer>(CommandContext&)> dev_server;
  std::chrono::milliseconds start_deadline{std::chrono::seconds(180)};
  std::chrono::milliseconds start_poll{250};
  std::chrono::milliseconds stream_idle_timeout{std::chrono::seconds(30)};
};

// "http://localhost:2024"
inline constexpr std::string_view kDefaultRunhallUrl = "http://localhost:2024";

// The whole `vyr chat` command. Returns success or cancelled; throws the errors that end it.
// A server it started is stopped before it returns, however it ends.
Outcome run_chat_command(const args::ChatArgs& args, CommandContext& ctx, const ChatSetupOptions& options);

}  // namespace vyr::cli
