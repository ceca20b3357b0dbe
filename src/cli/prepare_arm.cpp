// `vyr prepare`: everything happens in the command's own body, which reports its failures itself.
#include "cli/arms.hpp"
#include "deploy/prepare_command.hpp"

namespace vyr::cli {

Outcome run_prepare_arm(args::PrepareArgs args, CommandContext& ctx) {
  return deploy::run_prepare(ctx, args, ctx.build_artifacts_token);
}

}  // namespace vyr::cli
