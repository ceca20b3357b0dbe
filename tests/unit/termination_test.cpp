#include "termination.hpp"

#include <signal.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "pipe_reader.hpp"
#include "support/build_paths.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace vyr {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using test::eventually;

// The helper installs the handler with a 300 ms grace period (see support/bin).
TEST(TerminationHandler, SignalEndsTheRunSilentlyWith128PlusSignal) {
  struct Case {
    const char* name;
    int signal;
    bool with_group;
    int want_status;
  };
  const std::vector<Case> cases = {
      {"SIGTERM, no children", SIGTERM, false, 143},
      {"SIGHUP, no children", SIGHUP, false, 129},
      {"SIGTERM with a registered group that ignores SIGINT", SIGTERM, true, 143},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    ChildCommand command;
    command.program = test::termination_helper_binary();
    command.args = {(dir / "ready").string()};
    if (c.with_group) command.args.push_back((dir / "group").string());
    command.env = Environment::from_process();
    command.stdin_stream = Stdio::null();
    command.stdout_stream = Stdio::pipe();
    command.stderr_stream = Stdio::pipe();
    Child helper = spawn(command);
    PipeReader out(helper.take_stdout());
    PipeReader err(helper.take_stderr());
    auto written = [](const std::filesystem::path& file) { return test::read_text(file).find('\n') != std::string::npos; };
    ASSERT_TRUE(eventually([&] { return written(dir / "ready") && (!c.with_group || written(dir / "group")); }))
        << c.name;
    pid_t group = c.with_group ? std::stoi(test::read_text(dir / "group")) : 0;

    auto start = SteadyClock::now();
    ASSERT_EQ(::kill(helper.pid(), c.signal), 0);
    EXPECT_EQ(helper.wait(), (ExitStatus{c.want_status, 0})) << c.name;
    auto elapsed = SteadyClock::now() - start;
    EXPECT_EQ(out.join(), "") << c.name;
    EXPECT_EQ(err.join(), "") << c.name;
    if (c.with_group) {
      EXPECT_GE(elapsed, 300ms) << c.name;
      EXPECT_TRUE(eventually([&] { return !process_group_alive(group); })) << c.name;
    } else {
      EXPECT_LT(elapsed, 2s) << c.name;
    }
  }
}

TEST(TerminationHandler, NothingToWaitForWithoutATermination) {
  EXPECT_FALSE(terminating());
  auto start = SteadyClock::now();
  // A first sleep before looking at the flag would show as the whole 10 s probe interval.
  wait_while_terminating(10s);
  EXPECT_LT(SteadyClock::now() - start, 5s);
}

}  // namespace
}  // namespace vyr
