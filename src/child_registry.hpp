// Every child of vyr is entered in one process-wide registry while it runs, so that the
// termination path can stop them all: SIGINT, a grace period, then SIGKILL. A long-running or
// detached child (the dev server, the compiler's lock-file run, the extractors) leads a process
// group of its own and is signalled as a group; a child that shares the terminal (a coding
// agent, an installer) stays in vyr's group, where Ctrl-C reaches it too, and is signalled alone.
//
// Signals go to a group with kill(2) on the negative group id. A registered child is never
// reaped while the registry may still signal it, so its id cannot be handed to an unrelated
// process under us.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <map>
#include <vector>

#include "child.hpp"

namespace vyr {

// How long a stopped group gets to end after SIGINT, and how often it is checked meanwhile.
struct GroupStopTimings {
  std::chrono::milliseconds grace{1000};
  std::chrono::milliseconds probe_interval{100};
};

// Where a registered child runs: in a process group of its own, or in vyr's group.
enum class ChildGroup { Own, Shared };

struct RegisteredChild {
  pid_t id;  // the group id of an Own child, the process id of a Shared one
  ChildGroup group;
  bool operator==(const RegisteredChild&) const = default;
};

class ChildRegistry {
 public:
  ChildRegistry() = default;
  ChildRegistry(const ChildRegistry&) = delete;
  ChildRegistry& operator=(const ChildRegistry&) = delete;

  // Starts the command (as the leader of a new process group for ChildGroup::Own) and enters
  // it, both under the registry lock so that a shutdown sees either no child or a registered
  // one. When the registry is already shutting down, the new child is killed at once (SIGKILL)
  // and not entered. Throws Error whose root cause is the IoError of the start.
  Child spawn_registered(const ChildCommand& command, ChildGroup group = ChildGroup::Own);

  // Enters a group started elsewhere; when shutting down, kills it at once (SIGKILL) instead.
  // Returns pgid.
  pid_t register_group(pid_t pgid);
  // Removes the child registered under id; an id that is not there is ignored.
  void unregister_group(pid_t id);

  // Sets shutting_down (never cleared) and returns the registered children in ascending id order.
  std::vector<RegisteredChild> begin_shutdown();
  // The shutdown has sent its last signal; registered children may be reaped again.
  void end_shutdown_signals();

  bool shutting_down() const;
  // The ids of every registered child (see RegisteredChild::id), ascending.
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
  std::map<pid_t, ChildGroup> m_children;
};

// The process-wide registry.
ChildRegistry& child_registry();

// spawn_registered / register_group / unregister_group on the process-wide registry.
Child spawn_registered(const ChildCommand& command, ChildGroup group = ChildGroup::Own);
pid_t register_child_group(pid_t pgid);
void unregister_child(pid_t pgid);

// kill(-pgid, signal); the outcome is ignored (a group already gone is no error).
void signal_process_group(pid_t pgid, int signal);

// Sends `signal` to a registered child: to its whole group, or to the process alone.
void signal_registered(const RegisteredChild& child, int signal);

// Whether the process is alive and not a zombie.
bool process_alive(pid_t pid);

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
// registered child, waits up to `grace` (rechecking every probe_interval, and ending early
// once none is alive), then sends SIGKILL to every one.
void kill_registered_groups(ChildRegistry& registry = child_registry(), GroupStopTimings timings = {});

}  // namespace vyr
