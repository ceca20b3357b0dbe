// Children that run in process groups of their own (the dev server, the compiler's
// lock-file run) are entered in one process-wide registry, so that the termination path
// can stop them all: SIGINT, a grace period, then SIGKILL.
//
// Signals go to a group with kill(2) on the negative group id. A registered child's leader
// is never reaped while the group may still be signalled, so its group id cannot be
// handed to an unrelated process under us.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "child.hpp"

namespace vyr {

// How long a stopped group gets to end after SIGINT, and how often it is checked meanwhile.
struct GroupStopTimings {
  std::chrono::milliseconds grace{1000};
  std::chrono::milliseconds probe_interval{100};
};

class ChildRegistry {
 public:
  ChildRegistry() = default;
  ChildRegistry(const ChildRegistry&) = delete;
  ChildRegistry& operator=(const ChildRegistry&) = delete;

  // Starts the command as the leader of a new process group and enters the group, both under
  // the registry lock so that a shutdown sees either no child or a registered one. When the
  // registry is already shutting down, the new group is killed at once and not entered.
  // Throws Error whose root cause is the IoError of the start.
  Child spawn_registered(const ChildCommand& command);

  // Enters a group started elsewhere; when shutting down, kills it at once (SIGKILL) instead.
  // Returns pgid.
  pid_t register_group(pid_t pgid);
  // Removes pgid; an id that is not there is ignored.
  void unregister_group(pid_t pgid);

  // Sets shutting_down (never cleared) and returns the registered ids in ascending order.
  std::vector<pid_t> begin_shutdown();
  // The shutdown has sent its last signal; registered children may be reaped again.
  void end_shutdown_signals();

  bool shutting_down() const;
  std::vector<pid_t> groups() const;

 private:
  friend class Child;
  // Reaps a registered child that has exited, removing its group first. While a shutdown is
  // signalling groups it waits for that to end (block) or returns none (!block).
  std::optional<ExitStatus> reap_member(Child& child, bool block);

  mutable std::mutex m_mutex;
  std::condition_variable m_signals_done_changed;
  bool m_shutting_down = false;
  bool m_signals_done = false;
  std::set<pid_t> m_groups;
};

// The process-wide registry.
ChildRegistry& child_registry();

// spawn_registered / register_group / unregister_group on the process-wide registry.
Child spawn_registered(const ChildCommand& command);
pid_t register_child_group(pid_t pgid);
void unregister_child(pid_t pgid);

// kill(-pgid, signal); the outcome is ignored (a group already gone is no error).
void signal_process_group(pid_t pgid, int signal);

// Whether the group still has a live member. kill(-pgid, 0) answers first; when it reports
// the group present, members that are only zombies (an exited leader not yet reaped, say)
// do not count.
bool process_group_alive(pid_t pgid);

// Stops one registered child's group: SIGINT, then up to `grace` for the child to exit
// (checked without reaping every probe_interval at most), then SIGKILL to the group
// even when the leader is gone, so nothing it left behind survives. Does nothing for a
// child already reaped. Throws Error only when the child cannot be queried. The caller
// still reaps the child.
void terminate_child(Child& child, GroupStopTimings timings = {});

// The termination path over a whole registry: marks it shutting down, sends SIGINT to every
// registered group, waits up to `grace` (rechecking every probe_interval, and ending early
// once no group is alive), then sends SIGKILL to every group.
void kill_registered_groups(ChildRegistry& registry = child_registry(), GroupStopTimings timings = {});

}  // namespace vyr
