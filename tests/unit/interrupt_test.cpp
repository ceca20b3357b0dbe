#include "interrupt.hpp"

#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <thread>

#include <gtest/gtest.h>

#include "support/error_text.hpp"
#include "util/error.hpp"

namespace vyr {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// The handler is process-wide and permanent, so these run in a child each (gtest's death-test
// machinery). The child starts the test program afresh ("threadsafe" style): a forked copy would
// inherit a handler that earlier tests of the same process installed. A failed check prints why
// and exits with 1.
#define CHECK_OR_EXIT(cond)                                       \
  do {                                                            \
    if (!(cond)) {                                                \
      std::cerr << "check failed: " #cond << std::endl;           \
      _exit(1);                                                   \
    }                                                             \
  } while (0)

void sigint_sets_the_flag() {
  InterruptFlag& flag = ctrl_c_flag();
  CHECK_OR_EXIT(&ctrl_c_flag() == &flag);
  CHECK_OR_EXIT(installed_ctrl_c_flag() == &flag);
  CHECK_OR_EXIT(!flag.is_set());
  ::kill(::getpid(), SIGINT);
  for (int i = 0; i < 200 && !flag.is_set(); ++i) usleep(5000);
  CHECK_OR_EXIT(flag.is_set());
  ::kill(::getpid(), SIGINT);  // still alive after a second one
  _exit(0);
}

TEST(CtrlCFlag, SigintSetsTheFlagInsteadOfEndingTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(sigint_sets_the_flag(), testing::ExitedWithCode(0), "");
}

// A wait ends on a Ctrl-C that comes while it lasts, not on one that came before it.
void a_wait_ends_on_the_next_ctrl_c() {
  auto before_any = ctrl_c_from_now();
  InterruptFlag& flag = ctrl_c_flag();
  CHECK_OR_EXIT(!before_any());
  ::kill(::getpid(), SIGINT);
  for (int i = 0; i < 200 && !flag.is_set(); ++i) usleep(5000);
  CHECK_OR_EXIT(before_any());
  auto after_one = ctrl_c_from_now();
  CHECK_OR_EXIT(!after_one());
  ::kill(::getpid(), SIGINT);
  for (int i = 0; i < 200 && !after_one(); ++i) usleep(5000);
  CHECK_OR_EXIT(after_one());
  _exit(0);
}

TEST(CtrlCFlag, AWaitEndsOnTheNextCtrlCOnly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(a_wait_ends_on_the_next_ctrl_c(), testing::ExitedWithCode(0), "");
}

void foreign_handler(int) {}

std::string installation_error() {
  return test::error_text([] { ctrl_c_flag(); });
}

void failed_installation_is_remembered() {
  ::signal(SIGINT, foreign_handler);
  auto first = installation_error();
  CHECK_OR_EXIT(first == "failed to install Ctrl-C handler: another SIGINT handler is already installed");
  ::signal(SIGINT, SIG_DFL);  // even with the obstacle gone, the first answer stands
  CHECK_OR_EXIT(installation_error() == first);
  _exit(0);
}

TEST(CtrlCFlag, FailedInstallationGivesTheSameErrorEveryTime) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(failed_installation_is_remembered(), testing::ExitedWithCode(0), "");
}

TEST(SleepUnlessInterrupted, ReturnsAsSoonAsTheFlagIsSeen) {
  InterruptFlag flag;
  auto start = SteadyClock::now();
  sleep_unless_interrupted(flag, 120ms);
  EXPECT_GE(SteadyClock::now() - start, 120ms);

  std::thread setter([&] {
    std::this_thread::sleep_for(60ms);
    flag.set();
  });
  start = SteadyClock::now();
  sleep_unless_interrupted(flag, 10s);
  auto woke_after = SteadyClock::now() - start;
  setter.join();
  EXPECT_GE(woke_after, 60ms);
  EXPECT_LT(woke_after, 5s);  // a flag not looked at between slices shows as the whole 10 s

  start = SteadyClock::now();
  // Already set: no sleep at all. With one slice as long as the whole wait, a first sleep before
  // looking at the flag would show as 10 s.
  sleep_unless_interrupted(flag, 10s, 10s);
  EXPECT_LT(SteadyClock::now() - start, 5s);
}

}  // namespace
}  // namespace vyr
