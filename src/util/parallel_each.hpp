// Independent tasks over indices, run on a few threads at once (file copies and comparisons:
// one thread leaves the disk cache and the other cores idle).
#pragma once

#include <cstddef>
#include <functional>

namespace vyr {

// The number of threads parallel_each uses at most by default: the core count, at most 4.
std::size_t default_parallelism();

// Runs task(i) for every i in [0, count) on up to `threads` threads, the calling one among
// them; indices are taken in increasing order. Blocks until every task that started has ended.
// When tasks throw, the exception of the lowest failing index is rethrown, as a loop over the
// indices in order would have: tasks above a failed index that had not started by then are
// skipped, the ones below it all run. Few tasks run on the calling thread alone, and a thread
// that cannot be started leaves its share to the others.
// The extra threads are kept for later calls (waiting costs nothing; starting one costs a few
// hundred microseconds) and serve one call at a time; a call made while another has them, or
// from inside a task, starts threads of its own for its duration. Every thread keeps the
// signal mask of the thread that started it: the process blocks its termination signals before
// any thread starts.
void parallel_each(std::size_t count, const std::function<void(std::size_t)>& task,
                   std::size_t threads = default_parallelism());

// Starts the threads parallel_each keeps, in the background, so that a later call finds them
// ready; returns at once. Starting them costs the caller one thread start.
void prepare_parallel_each();

}  // namespace vyr
