// `vyr logs`: the recent runtime logs of a deployed agent on standard output, then, when asked
// or when standard output is a terminal, the new lines as they arrive until Ctrl-C.
#pragma once

#include <chrono>
#include <cstddef>

#include "args/args.hpp"
#include "command_context.hpp"
#include "util/error.hpp"

namespace vyr::cli {

struct LogsFollowSettings {
  // Pause between two polls (skipped after a full page with new lines).
  std::chrono::milliseconds poll_interval{std::chrono::seconds(3)};
  // Keys of printed lines remembered to tell a line seen again; the oldest are forgotten first.
  std::size_t remembered_keys = 20000;
};

// Looks the deployment up by name, prints its last `lines` log lines (oldest first) and follows
// them. Ends with success on Ctrl-C while following and when standard output is closed. Throws
// Error: the name, installation, project and sign-in failures, a legacy workspace variable,
// "failed to reach Quillmere", the "No deployment named" advice, "failed to read logs for
// '{name}'", "lost connection while tailing logs for '{name}'" after five failed polls in a row,
// or "failed to write logs to stdout".
Outcome run_logs(const args::LogsArgs& args, CommandContext& ctx, const LogsFollowSettings& settings = {});

}  // namespace vyr::cli
