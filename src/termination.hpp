// The signals that end vyr are served by one thread, "termination": it stops the registered
// children, puts the terminal back if a prompt had it in raw mode, removes the temporary files
// of writes still in flight (util/pending_files.hpp) and ends the process, printing nothing.
// SIGTERM and SIGHUP exit with 128 + the signal number; SIGINT, SIGQUIT, SIGUSR1 and SIGUSR2 end
// it by that signal, as they would have without the handler. Once a command watches Ctrl-C
// (ctrl_c_flag), SIGINT only sets the flag.
#pragma once

#include <chrono>
#include <ostream>

#include "child_registry.hpp"

namespace vyr {

// Blocks the signals above in the calling thread. Call on the main thread before any other
// thread starts, so that every later thread inherits the block (children get an empty mask
// from the spawner); a signal that comes before the thread below serves them stays pending.
// On failure writes "warning: " and the error chain to err and returns false; the run then
// goes on without the handler (default dispositions).
bool block_termination_signals(std::ostream& err);

// Starts the "termination" thread that waits for the blocked signals; later calls, and calls
// when the signals could not be blocked, do nothing. The first signal that ends the run sets
// the terminating flag, runs kill_registered_groups on the process-wide registry with
// `timings`, restores the terminal, removes the pending files and ends the process. A command
// starts it before it does any work (so before any child); start-up alone (help, version, usage
// errors) does not.
// When the thread cannot be started the signals are unblocked again and "warning: " with the
// error chain goes to err.
void start_termination_thread(std::ostream& err, GroupStopTimings timings = {});

// Both of the above, at once.
void install_termination_handler(std::ostream& err, GroupStopTimings timings = {});

// For a run that ends without having started the thread: a termination signal already pending
// ends the process as the thread would have (status 128 + SIGTERM or SIGHUP; the others by the
// signal itself). Returns at once otherwise.
void end_if_termination_pending();

// Whether a termination is in progress; never cleared once set.
bool terminating();

// Returns at once when no termination is in progress; otherwise parks the calling thread
// until the termination thread ends the process, looking again every `probe_interval`.
void wait_while_terminating(std::chrono::milliseconds probe_interval = std::chrono::milliseconds(50));

}  // namespace vyr
