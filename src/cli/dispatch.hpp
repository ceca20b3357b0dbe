// Runs the chosen command: one arm per subcommand.
#pragma once

#include "args/args.hpp"
#include "command_context.hpp"
#include "util/error.hpp"

namespace vyr::cli {

// Runs the arm of cli's command to completion on the calling thread. Returns the
// run's outcome on success (deploy and delete may report a failure this way);
// throws Error for a failure that the entry point prints.
Outcome dispatch(args::Cli cli, CommandContext& ctx);

}  // namespace vyr::cli
