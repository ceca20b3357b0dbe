// The arm of every subcommand, in the order of the root's help. Each takes its
// record by value and the command context; it returns the outcome of the run or
// throws Error.
#pragma once

#include <string_view>

#include "cli/args.hpp"
#include "command_context.hpp"
#include "util/error.hpp"

namespace vyr::cli {

Outcome run_init_arm(InitArgs args, CommandContext& ctx);
Outcome run_build_arm(BuildArgs args, CommandContext& ctx);
Outcome run_dev_arm(DevArgs args, CommandContext& ctx);
Outcome run_chat_arm(ChatArgs args, CommandContext& ctx);
Outcome run_deploy_arm(DeployArgs args, CommandContext& ctx);
Outcome run_prepare_arm(PrepareArgs args, CommandContext& ctx);
Outcome run_connections_create_arm(ConnectionCreateArgs args, CommandContext& ctx);
Outcome run_connections_list_arm(ConnectionListArgs args, CommandContext& ctx);
Outcome run_connections_get_arm(ConnectionGetArgs args, CommandContext& ctx);
Outcome run_connections_delete_arm(ConnectionDeleteArgs args, CommandContext& ctx);
Outcome run_connections_catalog_arm(ConnectionCatalogArgs args, CommandContext& ctx);
Outcome run_channels_init_arm(ChannelInitArgs args, CommandContext& ctx);
Outcome run_logs_arm(LogsArgs args, CommandContext& ctx);
Outcome run_delete_arm(DeleteArgs args, CommandContext& ctx);
Outcome run_evals_init_arm(EvalInitArgs args, CommandContext& ctx);
Outcome run_evals_compile_arm(EvalCompileArgs args, CommandContext& ctx);

// How deploy and delete end on an error, inside their own framed output (the entry point then
// prints no "error:" line): "Cancelled" and the cancelled outcome for an interruption, else the
// chain text as the closing line and a failure of the chain's category. Throws the Error of a
// failed write.
Outcome framed_failure(const Terminal& terminal, const Error& error);

}  // namespace vyr::cli
