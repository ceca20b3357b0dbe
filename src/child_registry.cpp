/*
 * Keeps a mutex-guarded map from id to ChildGroup, which spawning, registering and reaping all
 * change under that lock. kill_registered_groups sets the shutdown flag and copies the map through
 * begin_shutdown, sends SIGINT, and polls liveness until the grace runs out. It then sends SIGKILL
 * and calls end_shutdown_signals. Until that last call, reap_member refuses to reap or blocks, so
 * no signalled id can be reused by another process. Liveness reads /proc/<pid>/stat so that
 * zombies do not count as alive.
 */
#include "child_registry.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "util/unique_fd.hpp"

namespace vyr {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Whether the process with this /proc entry is not a zombie and, with a pgid, belongs to it.
bool live_member_of(const char* pid_dir, std::optional<pid_t> pgid) {
  std::string path = std::string("/proc/") + pid_dir + "/stat";
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  char buf[512];
  ssize_t got = ::read(fd.get(), buf, sizeof buf - 1);
  if (got <= 0) return false;
  buf[got] = '\0';
  // "pid (comm) state ppid pgrp ..."; comm may hold anything, so parse after the last ')'.
  std::string_view stat(buf, static_cast<std::size_t>(got));
  // The last ')' is used because comm may itself contain ')'; for "12 (a) b) S 1 12 ..." the state
  // is still found correctly.
  auto close = stat.rfind(')');
  // The state sits two bytes past ')', after one space, so that byte must exist.
  if (close == std::string_view::npos || close + 2 >= stat.size()) return false;
  char state = stat[close + 2];
  // The cursor starts just after the state; each strtol skips the leading space, so " 1 12" yields
  // ppid 1 and then pgrp 12.
  char* cursor = buf + close + 3;
  std::strtol(cursor, &cursor, 10);  // ppid
  long group = std::strtol(cursor, &cursor, 10);
  // Zombie ('Z') and dead ('X') processes count as gone; with no pgid, any group matches.
  return (!pgid || group == *pgid) && state != 'Z' && state != 'X';
}

}  // namespace

Child ChildRegistry::spawn_registered(const ChildCommand& command, ChildGroup group) {
  std::lock_guard lock(m_mutex);
  Child child = spawn_child(command, group == ChildGroup::Own);
  // During shutdown the child is killed but not entered, and m_registry stays null, so it is
  // reaped without waiting for the shutdown.
  if (m_shutting_down) {
    signal_registered({child.pid(), group}, SIGKILL);
  } else {
    m_children.emplace(child.pid(), group);
    child.m_registry = this;
  }
  return child;
}

pid_t ChildRegistry::register_group(pid_t pgid) {
  {
    std::lock_guard lock(m_mutex);
    if (!m_shutting_down) {
      m_children.emplace(pgid, ChildGroup::Own);
      return pgid;
    }
  }
  signal_process_group(pgid, SIGKILL);
  return pgid;
}

void ChildRegistry::unregister_group(pid_t id) {
  std::lock_guard lock(m_mutex);
  m_children.erase(id);
}

std::vector<RegisteredChild> ChildRegistry::begin_shutdown() {
  std::lock_guard lock(m_mutex);
  m_shutting_down = true;
  std::vector<RegisteredChild> children;
  for (const auto& [id, group] : m_children) children.push_back({id, group});
  return children;
}

void ChildRegistry::end_shutdown_signals() {
  {
    std::lock_guard lock(m_mutex);
    m_signals_done = true;
  }
  m_signals_done_changed.notify_all();
}

bool ChildRegistry::shutting_down() const {
  std::lock_guard lock(m_mutex);
  return m_shutting_down;
}

std::vector<pid_t> ChildRegistry::groups() const {
  std::lock_guard lock(m_mutex);
  std::vector<pid_t> ids;
  for (const auto& entry : m_children) ids.push_back(entry.first);
  return ids;
}

std::optional<ExitStatus> ChildRegistry::reap_member(Child& child, bool block) {
  std::unique_lock lock(m_mutex);
  if (m_shutting_down && !m_signals_done) {
    if (!block) return std::nullopt;
    m_signals_done_changed.wait(lock, [this] { return m_signals_done; });
  }
  // Erasing and reaping under one lock means begin_shutdown never copies an id whose process has
  // already been reaped.
  m_children.erase(child.pid());
  // The child has exited, so this returns at once; holding the lock keeps a shutdown
  // from copying the id between its removal and the reaping.
  return child.reap_now();
}

ChildRegistry& child_registry() {
  // A function-local static, built once on first use.
  static ChildRegistry registry;
  return registry;
}

Child spawn_registered(const ChildCommand& command, ChildGroup group) {
  return child_registry().spawn_registered(command, group);
}
pid_t register_child_group(pid_t pgid) { return child_registry().register_group(pgid); }
void unregister_child(pid_t pgid) { child_registry().unregister_group(pgid); }

void signal_process_group(pid_t pgid, int signal) {
  // The guard matters because kill(-0) would signal vyr's own group.
  if (pgid > 0) ::kill(-pgid, signal);
}

void signal_registered(const RegisteredChild& child, int signal) {
  if (child.group == ChildGroup::Own) {
    signal_process_group(child.id, signal);
  } else if (child.id > 0) {
    ::kill(child.id, signal);
  }
}

bool process_alive(pid_t pid) {
  if (pid <= 0) return false;
  // Any error other than ESRCH, such as EPERM, means the process exists.
  if (::kill(pid, 0) != 0) return errno != ESRCH;
  return live_member_of(std::to_string(pid).c_str(), std::nullopt);
}

bool process_group_alive(pid_t pgid) {
  if (pgid <= 0) return false;
  if (::kill(-pgid, 0) != 0) return errno != ESRCH;
  DIR* proc = ::opendir("/proc");
  // When /proc cannot be read, the answer from kill stands: the group is present.
  if (!proc) return true;
  bool alive = false;
  while (auto* entry = ::readdir(proc)) {
    // Only entries whose names start with a digit are processes.
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    if (live_member_of(entry->d_name, pgid)) {
      alive = true;
      break;
    }
  }
  ::closedir(proc);
  return alive;
}

void terminate_child(Child& child, GroupStopTimings timings) {
  if (child.reaped()) return;
  auto send = [&](int signal) {
    if (child.leads_group()) {
      signal_process_group(child.pid(), signal);
    } else {
      ::kill(child.pid(), signal);
    }
  };
  send(SIGINT);
  const auto deadline = SteadyClock::now() + timings.grace;
  // has_exited does not reap, so the pid and group id stay reserved for the SIGKILL below.
  while (!child.has_exited()) {
    auto left = deadline - SteadyClock::now();
    if (left <= SteadyClock::duration::zero()) break;
    // With a grace of 1000 ms and a probe interval of 100 ms, the child is checked about ten
    // times.
    std::this_thread::sleep_for(std::min<SteadyClock::duration>(left, timings.probe_interval));
  }
  send(SIGKILL);
}

void kill_registered_groups(ChildRegistry& registry, GroupStopTimings timings) {
  const auto children = registry.begin_shutdown();
  for (const auto& child : children) signal_registered(child, SIGINT);
  auto alive = [](const RegisteredChild& child) {
    return child.group == ChildGroup::Own ? process_group_alive(child.id) : process_alive(child.id);
  };
  const auto deadline = SteadyClock::now() + timings.grace;
  while (SteadyClock::now() < deadline) {
    if (std::none_of(children.begin(), children.end(), alive)) break;
    std::this_thread::sleep_for(timings.probe_interval);
  }
  // Children that are already gone get SIGKILL too; their ids are still unreaped, so they cannot
  // belong to anyone else yet.
  for (const auto& child : children) signal_registered(child, SIGKILL);
  registry.end_shutdown_signals();
}

}  // namespace vyr
