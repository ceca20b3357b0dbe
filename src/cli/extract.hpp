// Turns the parser's result into the typed records of args.hpp.
#pragma once

#include "args/args.hpp"
#include "util/command_line.hpp"

namespace vyr::cli {

// The `args::Cli` of a parse by the tree of command_tree.hpp. Throws Error when the result
// and the records disagree (a missing subcommand, an unknown subcommand name, a required
// field without a value); the entry point reports that like a usage error.
args::Cli extract_cli(const cmdline::ParseResult& result);

}  // namespace vyr::cli
