#include "util/parallel_each.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace vyr {

namespace {

// Below this many tasks per thread a thread costs more to start than it saves.
constexpr std::size_t kMinTasksPerThread = 16;

// Threads kept from one parallel_each to the next: starting a thread costs far more than waking
// one. They wait for work until the process ends. One call at a time has them.
class Helpers {
 public:
  static Helpers& get() {
    // Never destroyed: its threads wait on it until the process ends.
    static Helpers* helpers = new Helpers;
    return *helpers;
  }

  // Held by the call that has the helpers.
  std::mutex& call_mutex() { return m_call; }

  // Starts threads until `count` run, on a thread of its own, and returns at once.
  void start_async(std::size_t count) {
    {
      std::lock_guard lock(m_mutex);
      if (m_started >= count) return;
      ++m_started;  // the starter, which becomes a helper once it has started the others
    }
    try {
      std::thread([this, count] {
        start(count);
        serve();
      }).detach();
    } catch (const std::system_error&) {
      std::lock_guard lock(m_mutex);
      --m_started;
    }
  }

  // Runs `work` on the calling thread and on up to `wanted` helpers, which join as they come up,
  // and returns when every helper that joined has finished it. The caller must hold call_mutex.
  void run(std::size_t wanted, const std::function<void()>& work) {
    start(wanted);
    {
      std::lock_guard lock(m_mutex);
      m_work = &work;
      m_open = wanted;
    }
    m_wake.notify_all();
    work();
    std::unique_lock lock(m_mutex);
    m_open = 0;
    m_done.wait(lock, [&] { return m_running == 0; });
    m_work = nullptr;
  }

 private:
  Helpers() = default;

  // Starts threads until `count` run (or are being started), or one cannot be started.
  void start(std::size_t count) {
    for (;;) {
      {
        std::lock_guard lock(m_mutex);
        if (m_started >= count) break;
        ++m_started;
      }
      try {
        std::thread([this] { serve(); }).detach();
      } catch (const std::system_error&) {
        std::lock_guard lock(m_mutex);
        --m_started;  // the threads already running share the work
        return;
      }
    }
  }

  [[noreturn]] void serve() {
    std::unique_lock lock(m_mutex);
    for (;;) {
      m_wake.wait(lock, [&] { return m_open > 0; });
      --m_open;
      ++m_running;
      const auto* work = m_work;
      lock.unlock();
      (*work)();
      lock.lock();
      if (--m_running == 0) m_done.notify_all();
    }
  }

  std::mutex m_call;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_done;
  const std::function<void()>* m_work = nullptr;
  // Helpers the current call still takes, and helpers running its work.
  std::size_t m_open = 0;
  std::size_t m_running = 0;
  // Threads started or being started.
  std::size_t m_started = 0;
};

// Runs `work` on the calling thread and `count` threads started for this call alone.
void run_on_new_threads(std::size_t count, const std::function<void()>& work) {
  std::vector<std::thread> extra;
  for (std::size_t t = 0; t < count; ++t) {
    try {
      extra.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // the threads already running and this one share the work
    }
  }
  work();
  for (auto& thread : extra) thread.join();
}

}  // namespace

std::size_t default_parallelism() {
  const std::size_t cores = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(cores, 1, 4);
}

void prepare_parallel_each() {
  if (default_parallelism() > 1) Helpers::get().start_async(default_parallelism() - 1);
}

void parallel_each(std::size_t count, const std::function<void(std::size_t)>& task, std::size_t threads) {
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

  if (threads > 1) {
    // Another call that has the kept threads (one running at the same time, or this call's own
    // caller) leaves this one threads of its own.
    auto& helpers = Helpers::get();
    std::unique_lock call(helpers.call_mutex(), std::try_to_lock);
    if (call) {
      helpers.run(threads - 1, work);
    } else {
      run_on_new_threads(threads - 1, work);
    }
  } else {
    work();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vyr
