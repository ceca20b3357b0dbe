// An unbounded queue between threads with a closed state on either side: the sender closes it
// when it will send no more (the receiver then drains what is queued and sees Closed), the
// receiver closes it when it will take no more (send then reports false).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace vyr {

template <class T>
class Mailbox {
 public:
  enum class Status { Value, TimedOut, Closed };

  struct Received {
    Status status = Status::TimedOut;
    std::optional<T> value;
  };

  // Queues the value; false (and the value is dropped) once either side has closed.
  bool send(T value) {
    {
      std::lock_guard lock(m_mutex);
      if (m_closed_by_sender || m_closed_by_receiver) return false;
      m_queue.push_back(std::move(value));
    }
    m_changed.notify_one();
    return true;
  }

  // The next value, waiting until `deadline`; Closed once the sender has closed and nothing is
  // left queued.
  template <class Clock, class Duration>
  Received receive_until(std::chrono::time_point<Clock, Duration> deadline) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_until(lock, deadline, [&] { return !m_queue.empty() || m_closed_by_sender; });
    return take_locked();
  }

  // The next value, waiting as long as it takes.
  Received receive() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return !m_queue.empty() || m_closed_by_sender; });
    return take_locked();
  }

  void close_sending() {
    {
      std::lock_guard lock(m_mutex);
      m_closed_by_sender = true;
    }
    m_changed.notify_all();
  }

  void close_receiving() {
    std::lock_guard lock(m_mutex);
    m_closed_by_receiver = true;
    m_queue.clear();
  }

  bool receiver_closed() const {
    std::lock_guard lock(m_mutex);
    return m_closed_by_receiver;
  }

 private:
  Received take_locked() {
    if (!m_queue.empty()) {
      Received r{Status::Value, std::move(m_queue.front())};
      m_queue.pop_front();
      return r;
    }
    return {m_closed_by_sender ? Status::Closed : Status::TimedOut, std::nullopt};
  }

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<T> m_queue;
  bool m_closed_by_sender = false;
  bool m_closed_by_receiver = false;
};

}  // namespace vyr
