// SIGTERM and SIGHUP end vyr through one thread, "termination": it stops the registered
// child process groups and exits with 128 + the signal number, printing nothing.
#pragma once

#include <ostream>

#include "child_registry.hpp"

namespace vyr {

// Blocks SIGTERM and SIGHUP in the calling thread and starts the "termination" thread that
// waits for them. Call on the main thread before any other thread starts, so that every
// later thread inherits the block (children get an empty mask from the spawner).
// The first signal delivered sets the terminating flag, runs kill_registered_groups on the
// process-wide registry with `timings`, and ends the process with status 128 + signal.
// On failure writes "warning: " and the error chain to err and returns; the run then goes
// on without the handler (default dispositions).
void install_termination_handler(std::ostream& err, GroupStopTimings timings = {});

// Whether a termination is in progress; never cleared once set.
bool terminating();

// Returns at once when no termination is in progress; otherwise parks the calling thread
// until the termination thread ends the process.
void wait_while_terminating();

}  // namespace vyr
