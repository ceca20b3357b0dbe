#include "util/parallel_each.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <vector>

#include "util/dir_listing.hpp"

namespace vyr {

namespace {

// Below this many tasks per thread a thread costs more to start than it saves.
constexpr std::size_t kMinTasksPerThread = 16;

// A descriptor limit this high leaves every thread room beside the few dozen descriptors a
// process like this holds, so the open ones are not counted (a listing of /proc per call).
constexpr std::uint64_t kAmpleDescriptors = 1024;

// Below this process limit the process's pool keeps no threads between calls: kept threads
// would hold room that a later child process or pipe reader needs.
constexpr std::uint64_t kFewProcesses = 1024;

std::thread start_std_thread(std::function<void()> body) { return std::thread(std::move(body)); }

// The descriptors the process has open; none when they cannot be counted.
std::optional<std::size_t> count_open_descriptors() {
  std::size_t count = 0;
  if (list_directory("/proc/self/fd", [&](const ListedEntry&) { ++count; }) != 0) return std::nullopt;
  // The listing's own descriptor is among them.
  return count > 0 ? count - 1 : 0;
}

KeepThreads keep_threads_under_process_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NPROC, &limit) != 0) return KeepThreads::No;
  return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= kFewProcesses ? KeepThreads::Yes : KeepThreads::No;
}

WorkerPool& process_pool() {
  // Never destroyed: its kept threads wait on it until the process ends.
  static WorkerPool* pool = new WorkerPool(start_std_thread, keep_threads_under_process_limit());
  return *pool;
}

}  // namespace

struct WorkerPool::State {
  ThreadStarter start;
  KeepThreads keep;
  // Held by the call that has the kept threads.
  std::mutex call;
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable done;
  const std::function<void()>* work = nullptr;
  // Kept threads the current call still takes, and kept threads running its work.
  std::size_t open = 0;
  std::size_t running = 0;
  // Kept threads started or being started.
  std::size_t started = 0;
  bool stop = false;
  std::vector<std::thread> threads;

  // Starts a kept thread running `body`; false when it cannot be started.
  bool start_kept(std::function<void()> body) {
    try {
      std::thread thread = start(std::move(body));
      std::lock_guard lock(mutex);
      threads.push_back(std::move(thread));
      return true;
    } catch (const std::system_error&) {
      std::lock_guard lock(mutex);
      --started;
      return false;
    }
  }

  // Starts kept threads until `count` run (or are being started), or one cannot be started (the
  // threads already running share the work).
  void start_until(std::size_t count) {
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (stop || started >= count) return;
        ++started;
      }
      if (!start_kept([this] { serve(); })) return;
    }
  }

  // Starts kept threads until `count` run, on a thread of its own, and returns at once.
  void start_async(std::size_t count) {
    {
      std::lock_guard lock(mutex);
      if (stop || started >= count) return;
      ++started;  // the starter, which becomes a kept thread once it has started the others
    }
    start_kept([this, count] {
      start_until(count);
      serve();
    });
  }

  void serve() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [&] { return open > 0 || stop; });
      if (stop) return;
      --open;
      ++running;
      const auto* current = work;
      lock.unlock();
      (*current)();
      lock.lock();
      if (--running == 0) done.notify_all();
    }
  }

  // Runs `body` on the calling thread and on up to `wanted` kept threads, which join as they come
  // up, and returns when every kept thread that joined has finished it. The caller holds `call`.
  void run_kept(std::size_t wanted, const std::function<void()>& body) {
    start_until(wanted);
    {
      std::lock_guard lock(mutex);
      work = &body;
      open = wanted;
    }
    wake.notify_all();
    body();
    std::unique_lock lock(mutex);
    open = 0;
    done.wait(lock, [&] { return running == 0; });
    work = nullptr;
  }

  // Runs `body` on the calling thread and on up to `count` threads started for this call alone.
  void run_on_new_threads(std::size_t count, const std::function<void()>& body) {
    std::vector<std::thread> extra;
    for (std::size_t t = 0; t < count; ++t) {
      try {
        extra.push_back(start(body));
      } catch (const std::system_error&) {
        break;  // the threads already running and this one share the work
      }
    }
    body();
    for (auto& thread : extra) thread.join();
  }
};

WorkerPool::WorkerPool(ThreadStarter start, KeepThreads keep) : m_state(std::make_unique<State>()) {
  m_state->start = start ? std::move(start) : ThreadStarter(start_std_thread);
  m_state->keep = keep;
}

WorkerPool::~WorkerPool() {
  auto& state = *m_state;
  {
    std::lock_guard lock(state.mutex);
    state.stop = true;
  }
  state.wake.notify_all();
  // A starter thread may still add the threads it started: join until none is left.
  for (;;) {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(state.mutex);
      threads.swap(state.threads);
    }
    if (threads.empty()) break;
    for (auto& thread : threads) thread.join();
  }
}

void WorkerPool::prepare(std::size_t count) {
  if (m_state->keep == KeepThreads::Yes && count > 0) m_state->start_async(count);
}

void WorkerPool::each(std::size_t count, const std::function<void(std::size_t)>& task, std::size_t threads) {
  threads = std::clamp<std::size_t>(std::min(threads, count / kMinTasksPerThread), 1, std::max<std::size_t>(threads, 1));
  std::atomic<std::size_t> next{0};
  // The lowest index whose task failed, and its exception; count while none has.
  std::atomic<std::size_t> first_failed{count};
  std::exception_ptr failure;
  std::mutex failure_mutex;

  const std::function<void()> work = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1);
      // Indices are taken in order: once one above a failure comes up, all below it have started.
      if (i >= count || i > first_failed.load()) return;
      try {
        task(i);
      } catch (...) {
        std::lock_guard lock(failure_mutex);
        if (i < first_failed.load()) {
          first_failed.store(i);
          failure = std::current_exception();
        }
      }
    }
  };

  auto& state = *m_state;
  if (threads == 1) {
    work();
  } else if (state.keep == KeepThreads::No) {
    state.run_on_new_threads(threads - 1, work);
  } else {
    // Another call that has the kept threads (one running at the same time, or this call's own
    // caller) leaves this one threads of its own.
    std::unique_lock call(state.call, std::try_to_lock);
    if (call) {
      state.run_kept(threads - 1, work);
    } else {
      state.run_on_new_threads(threads - 1, work);
    }
  }
  if (failure) std::rethrow_exception(failure);
}

std::size_t default_parallelism() {
  const std::size_t cores = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(cores, 1, 4);
}

std::size_t parallelism_within(std::size_t per_thread, std::size_t wanted, std::uint64_t limit,
                               std::optional<std::size_t> open) {
  wanted = std::max<std::size_t>(wanted, 1);
  if (per_thread == 0) return wanted;
  if (!open) return limit >= kAmpleDescriptors ? wanted : 1;
  const std::uint64_t room = limit > *open ? limit - *open : 0;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(room / per_thread, 1, wanted));
}

std::size_t parallelism_for_descriptors(std::size_t per_thread, std::size_t wanted) {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= kAmpleDescriptors) return std::max<std::size_t>(wanted, 1);
  return parallelism_within(per_thread, wanted, limit.rlim_cur, count_open_descriptors());
}

void prepare_parallel_each() {
  if (default_parallelism() > 1) process_pool().prepare(default_parallelism() - 1);
}

void parallel_each(std::size_t count, const std::function<void(std::size_t)>& task, std::size_t threads) {
  process_pool().each(count, task, threads);
}

}  // namespace vyr
