// The arm of every subcommand, in the order of the root's help. Each takes its
// record by value and the command context; it returns the outcome of the run or
// throws Error.
#pragma once

#include <string_view>

#include "args/args.hpp"
#include "command_context.hpp"
#include "util/error.hpp"

namespace vyr::cli {

Outcome run_init_arm(args::InitArgs args, CommandContext& ctx);
Outcome run_build_arm(args::BuildArgs args, CommandContext& ctx);
Outcome run_dev_arm(args::DevArgs args, CommandContext& ctx);
Outcome run_chat_arm(args::ChatArgs args, CommandContext& ctx);
Outcome run_deploy_arm(args::DeployArgs args, CommandContext& ctx);
Outcome run_prepare_arm(args::PrepareArgs args, CommandContext& ctx);
Outcome run_connections_create_arm(args::ConnectionCreateArgs args, CommandContext& ctx);
Outcome run_connections_list_arm(args::ConnectionListArgs args, CommandContext& ctx);
Outcome run_connections_get_arm(args::ConnectionGetArgs args, CommandContext& ctx);
Outcome run_connections_delete_arm(args::ConnectionDeleteArgs args, CommandContext& ctx);
Outcome run_connections_catalog_arm(args::ConnectionCatalogArgs args, CommandContext& ctx);
Outcome run_channels_init_arm(args::ChannelInitArgs args, CommandContext& ctx);
Outcome run_logs_arm(args::LogsArgs args, CommandContext& ctx);
Outcome run_delete_arm(args::DeleteArgs args, CommandContext& ctx);
Outcome run_evals_init_arm(args::EvalInitArgs args, CommandContext& ctx);
Outcome run_evals_compile_arm(args::EvalCompileArgs args, CommandContext& ctx);

// How deploy and delete end on an error, inside their own framed output (the entry point then
// prints no "error:" line): "Cancelled" and the cancelled outcome for an interruption, else the
// chain text as the closing line and a failure of the chain's category. Throws the Error of a
// failed write.
Outcome framed_failure(const Terminal& terminal, const Error& error);

}  // namespace vyr::cli
