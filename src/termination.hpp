// The signals that end vyr are served by one thread, "termination": it stops the registered
// children, puts the terminal back if a prompt had it in raw mode, and ends the process,
// printing nothing. SIGTERM and SIGHUP exit with 128 + the signal number; SIGINT, SIGQUIT,
// SIGUSR1 and SIGUSR2 end it by that signal, as they would have without the handler. Once a
// command watches Ctrl-C (ctrl_c_flag), SIGINT only sets the flag.
#pragma once

#include <chrono>
#include <ostream>

#include "child_registry.hpp"

namespace vyr {

// Blocks the signals above in the calling thread and starts the "termination" thread that
// waits for them. Call on the main thread before any other thread starts, so that every
// later thread inherits the block (children get an empty mask from the spawner).
// The first signal that ends the run sets the terminating flag, runs kill_registered_groups on
// the process-wide registry with `timings`, restores the terminal and ends the process.
// On failure writes "warning: " and the error chain to err and returns; the run then goes
// on without the handler (default dispositions).
void install_termination_handler(std::ostream& err, GroupStopTimings timings = {});

// Whether a termination is in progress; never cleared once set.
bool terminating();

// Returns at once when no termination is in progress; otherwise parks the calling thread
// until the termination thread ends the process, looking again every `probe_interval`.
void wait_while_terminating(std::chrono::milliseconds probe_interval = std::chrono::milliseconds(50));

}  // namespace vyr
