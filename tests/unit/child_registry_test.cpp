#include "child_registry.hpp"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "util/text.hpp"

namespace vyr {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using test::eventually;

ChildCommand sh_command(std::string script) {
  ChildCommand command;
  command.program = "/bin/sh";
  command.args = {"-c", std::move(script)};
  command.env = Environment(std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}});
  command.stdin_stream = command.stdout_stream = Stdio::null();
  return command;
}

// A group whose every member ignores SIGINT (the trap is inherited through exec).
const char* kIgnoresInt = "trap '' INT; sleep 30 & exec sleep 30";
// A group whose leader ends on SIGINT but leaves a member behind that ignores it.
const char* kLeavesMember = "(trap '' INT; exec sleep 30) & exec sleep 30";

// Waits until the shell has set up its trap and started its members.
void let_start(const Child& child) {
  ASSERT_TRUE(eventually([&] {
    auto cmdline = test::read_text("/proc/" + std::to_string(child.pid()) + "/cmdline");
    return cmdline.rfind("sleep", 0) == 0;  // the leader has exec'd sleep
  }));
  std::this_thread::sleep_for(20ms);  // the background member's own exec
}

TEST(ProcessGroupAlive, ZombiesDoNotCount) {
  ChildRegistry registry;
  Child running = registry.spawn_registered(sh_command("exec sleep 30"));
  Child exited = registry.spawn_registered(sh_command("exit 0"));
  ASSERT_TRUE(eventually([&] { return exited.has_exited(); }));
  EXPECT_TRUE(process_group_alive(running.pid()));
  EXPECT_EQ(::kill(-exited.pid(), 0), 0) << "the unreaped leader still holds the group id";
  EXPECT_FALSE(process_group_alive(exited.pid()));
  pid_t reaped = exited.pid();
  exited.wait();
  EXPECT_FALSE(process_group_alive(reaped));
}

TEST(ChildRegistry, ReapingARegisteredChildRemovesItsGroup) {
  ChildRegistry registry;
  Child child = registry.spawn_registered(sh_command("exit 5"));
  EXPECT_EQ(registry.groups(), std::vector<pid_t>{child.pid()});
  EXPECT_EQ(::getpgid(child.pid()), child.pid());
  EXPECT_EQ(child.wait(), (ExitStatus{5, 0}));
  EXPECT_TRUE(registry.groups().empty());
  // Explicit unregistering of an unknown id is harmless.
  registry.unregister_group(child.pid());
}

TEST(ChildRegistry, EveryStartedChildIsRegisteredWhileItRuns) {
  // spawn(): in our own process group (it may share the terminal), registered by its pid.
  Child shared = spawn(sh_command("exec sleep 30"));
  EXPECT_EQ(::getpgid(shared.pid()), ::getpgrp());
  auto ids = child_registry().groups();
  EXPECT_NE(std::find(ids.begin(), ids.end(), shared.pid()), ids.end());
  ::kill(shared.pid(), SIGKILL);
  pid_t id = shared.pid();
  shared.wait();
  ids = child_registry().groups();
  EXPECT_EQ(std::find(ids.begin(), ids.end(), id), ids.end());

  // run_captured(): a group of its own.
  auto captured = sh_command("read -r pid _ _ _ pgid _ < /proc/$$/stat; echo $pid $pgid");
  auto result = run_captured(captured);
  auto space = result.out.find(' ');
  ASSERT_NE(space, std::string::npos) << result.out << result.err;
  EXPECT_EQ(result.out.substr(0, space) + "\n", result.out.substr(space + 1));
}

TEST(KillRegisteredGroups, ChildInOurGroupIsSignalledAlone) {
  ChildRegistry registry;
  Child shared = registry.spawn_registered(sh_command("exec sleep 30"), ChildGroup::Shared);
  let_start(shared);
  auto start = SteadyClock::now();
  // Were SIGINT sent to the group, this test process would end with it.
  kill_registered_groups(registry, {5000ms, 20ms});
  EXPECT_LT(SteadyClock::now() - start, 2s);
  EXPECT_EQ(shared.wait(), (ExitStatus{-1, SIGINT}));
}

TEST(ChildRegistry, LeaderIsNotReapedWhileShutdownSignalsGroups) {
  ChildRegistry registry;
  Child child = registry.spawn_registered(sh_command("exit 0"));
  registry.begin_shutdown();
  ASSERT_TRUE(eventually([&] { return child.has_exited(); }));
  // The group may still be signalled, so its id must stay taken.
  EXPECT_EQ(child.try_wait(), std::nullopt);
  EXPECT_EQ(::kill(-child.pid(), 0), 0);
  registry.end_shutdown_signals();
  EXPECT_EQ(child.try_wait(), (ExitStatus{0, 0}));
}

TEST(ChildRegistry, ChildStartedAfterShutdownBeganIsKilledAtOnce) {
  ChildRegistry registry;
  kill_registered_groups(registry, {50ms, 10ms});
  auto start = SteadyClock::now();
  Child child = registry.spawn_registered(sh_command(kIgnoresInt));
  EXPECT_TRUE(registry.groups().empty());
  EXPECT_EQ(child.wait(), (ExitStatus{-1, SIGKILL}));
  EXPECT_LT(SteadyClock::now() - start, 2s);

  // Groups started elsewhere and registered late get the same treatment.
  auto own_group = sh_command("");
  own_group.program = "setsid";  // not a group leader when started, so it execs in place
  own_group.args = {"sleep", "30"};
  Child other = spawn(own_group);
  ASSERT_TRUE(eventually([&] { return ::getpgid(other.pid()) == other.pid(); }));
  registry.register_group(other.pid());
  EXPECT_EQ(other.wait(), (ExitStatus{-1, SIGKILL}));
  EXPECT_TRUE(registry.groups().empty());
}

TEST(KillRegisteredGroups, GroupIgnoringSigintIsKilledAfterTheGracePeriod) {
  ChildRegistry registry;
  Child stubborn = registry.spawn_registered(sh_command(kIgnoresInt));
  Child polite = registry.spawn_registered(sh_command("exec sleep 30"));
  let_start(stubborn);
  let_start(polite);
  auto start = SteadyClock::now();
  kill_registered_groups(registry, {400ms, 20ms});
  auto elapsed = SteadyClock::now() - start;
  EXPECT_GE(elapsed, 400ms);
  EXPECT_LT(elapsed, 3s);
  EXPECT_TRUE(registry.shutting_down());
  EXPECT_EQ(polite.wait(), (ExitStatus{-1, SIGINT}));
  EXPECT_EQ(stubborn.wait(), (ExitStatus{-1, SIGKILL}));
  EXPECT_TRUE(eventually([&] { return !process_group_alive(stubborn.pid()); }));
}

TEST(KillRegisteredGroups, GroupsThatEndOnSigintEndTheWaitEarly) {
  ChildRegistry registry;
  Child first = registry.spawn_registered(sh_command("exec sleep 30"));
  Child second = registry.spawn_registered(sh_command("exec sleep 30"));
  let_start(first);
  let_start(second);
  auto start = SteadyClock::now();
  // Nobody reaps the leaders meanwhile: their zombies must not keep the wait going.
  kill_registered_groups(registry, {5000ms, 20ms});
  EXPECT_LT(SteadyClock::now() - start, 2s);
  EXPECT_EQ(first.wait(), (ExitStatus{-1, SIGINT}));
  EXPECT_EQ(second.wait(), (ExitStatus{-1, SIGINT}));
}

TEST(TerminateChild, SigintThenSigkillForWhatIsLeft) {
  struct Case {
    const char* name;
    const char* script;
    GroupStopTimings timings;
    ExitStatus want;
    std::chrono::milliseconds at_least, below;
  };
  const std::vector<Case> cases = {
      {"leader ignoring SIGINT waits out the grace period", kIgnoresInt, {300ms, 20ms}, {-1, SIGKILL}, 300ms, 3000ms},
      {"leader ending on SIGINT ends the wait early", kLeavesMember, {5000ms, 20ms}, {-1, SIGINT}, 0ms, 2000ms},
  };
  for (const auto& c : cases) {
    ChildRegistry registry;
    Child child = registry.spawn_registered(sh_command(c.script));
    let_start(child);
    auto start = SteadyClock::now();
    terminate_child(child, c.timings);
    auto elapsed = SteadyClock::now() - start;
    EXPECT_GE(elapsed, c.at_least) << c.name;
    EXPECT_LT(elapsed, c.below) << c.name;
    EXPECT_FALSE(child.reaped()) << c.name;
    // SIGKILL went to the whole group, so no member survives the leader.
    EXPECT_TRUE(eventually([&] { return !process_group_alive(child.pid()); })) << c.name;
    EXPECT_EQ(child.wait(), c.want) << c.name;
    EXPECT_TRUE(registry.groups().empty()) << c.name;
  }
}

// Whether the process has been sent SIGKILL: it is gone, a zombie, or has the signal pending
// (a sent SIGKILL shows at once, before the process gets to run).
bool sent_sigkill(const std::string& pid) {
  std::istringstream status(test::read_text("/proc/" + pid + "/status"));
  bool seen = false;
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("State:", 0) == 0) {
      seen = true;
      if (line.find_first_of("ZX", 6) != std::string::npos) return true;
    }
    if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
      if (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGKILL - 1))) return true;
    }
  }
  return !seen;
}

TEST(TerminateChild, DoesNothingForAReapedChild) {
  // Once the leader is reaped its id may name something else: here the group it left behind,
  // with a member that outlives it. Signalling that id would reach the member.
  test::TempDir dir;
  ChildRegistry registry;
  Child child = registry.spawn_registered(sh_command("sleep 30 & echo $! > " + (dir / "member").string()));
  EXPECT_EQ(child.wait(), (ExitStatus{0, 0}));
  const pid_t group = child.pid();
  const std::string member(trim_ascii(test::read_text(dir / "member")));
  ASSERT_TRUE(process_group_alive(group));
  ASSERT_FALSE(sent_sigkill(member));
  auto start = SteadyClock::now();
  terminate_child(child, {5000ms, 20ms});
  EXPECT_LT(SteadyClock::now() - start, 2s);
  EXPECT_FALSE(sent_sigkill(member));
  signal_process_group(group, SIGKILL);
  EXPECT_TRUE(sent_sigkill(member));
  EXPECT_TRUE(eventually([&] { return !process_group_alive(group); }));
}

}  // namespace
}  // namespace vyr
