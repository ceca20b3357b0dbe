// `vyr chat`: the conversation set-up with the dev server that a session may start.
#include "cli/arms.hpp"
#include "cli/chat_setup.hpp"

namespace vyr::cli {

namespace {

std::unique_ptr<ChatDevServer> session_dev_server(CommandContext&) {
  throw error_msg(
      "`vyr chat` cannot start a dev server in this build; start one yourself and pass its address with --url");
}

}  // namespace

Outcome run_chat_arm(ChatArgs args, CommandContext& ctx) {
  ChatSetupOptions options;
  options.dev_server = session_dev_server;
  return run_chat_command(args, ctx, options);
}

}  // namespace vyr::cli
