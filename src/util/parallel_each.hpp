// Independent tasks over indices, run on a few threads at once (file copies and comparisons:
// one thread leaves the disk cache and the other cores idle).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace vyr {

// The number of threads parallel_each uses at most by default: the core count, at most 4.
std::size_t default_parallelism();

// The threads a parallel_each may use when each of them holds up to `per_thread` file descriptors
// at once: `wanted` at most, fewer when the descriptor limit (RLIMIT_NOFILE) leaves no room for
// them beside the descriptors already open, and 1 (the calling thread alone) at least.
std::size_t parallelism_for_descriptors(std::size_t per_thread, std::size_t wanted = default_parallelism());
// The same from the figures: the descriptor limit and the descriptors open now (none when they
// could not be counted: then a low limit gives the calling thread alone).
std::size_t parallelism_within(std::size_t per_thread, std::size_t wanted, std::uint64_t limit,
                               std::optional<std::size_t> open);

// Starts a thread that runs `body`; throws std::system_error when no thread can be started.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;

// Whether a pool keeps its threads from one call to the next.
enum class KeepThreads { Yes, No };

// Threads for parallel_each. Kept threads wait for work between calls (waiting costs nothing;
// starting one costs a few hundred microseconds) and serve one call at a time; a call made while
// another has them, or from inside a task, starts threads of its own for its duration, as every
// call of a pool that keeps none does. A thread that cannot be started leaves its share to the
// others, down to the calling thread alone. Every thread keeps the signal mask of the thread
// that started it: the process blocks its termination signals before any thread starts.
class WorkerPool {
 public:
  explicit WorkerPool(ThreadStarter start = {}, KeepThreads keep = KeepThreads::Yes);
  // Ends and joins the kept threads; no call may be running.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // parallel_each on this pool's threads.
  void each(std::size_t count, const std::function<void(std::size_t)>& task, std::size_t threads);

  // Starts kept threads until `count` run, in the background, and returns at once.
  void prepare(std::size_t count);

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

// Runs task(i) for every i in [0, count) on up to `threads` threads, the calling one among
// them; indices are taken in increasing order. Blocks until every task that started has ended.
// When tasks throw, the exception of the lowest failing index is rethrown, as a loop over the
// indices in order would have: tasks above a failed index that had not started by then are
// skipped, the ones below it all run. Few tasks run on the calling thread alone. The threads are
// the process's pool's: kept for later calls unless the process limit (RLIMIT_NPROC) is low,
// where kept threads would take the room that the child processes and threads of later steps
// need.
void parallel_each(std::size_t count, const std::function<void(std::size_t)>& task,
                   std::size_t threads = default_parallelism());

// Starts the threads parallel_each keeps, in the background, so that a later call finds them
// ready; returns at once. Starting them costs the caller one thread start.
void prepare_parallel_each();

}  // namespace vyr
