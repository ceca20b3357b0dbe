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

// The helper binary (see support/bin) started with `args`, its output read as it comes.
struct Helper {
  Child child;
  PipeReader out;
  PipeReader err;

  explicit Helper(std::vector<std::string> args) : child(start(std::move(args))), out(child.take_stdout()),
                                                   err(child.take_stderr()) {}

  static Child start(std::vector<std::string> args) {
    ChildCommand command;
    command.program = test::termination_helper_binary();
    command.args = std::move(args);
    command.env = Environment::from_process();
    command.stdin_stream = Stdio::null();
    command.stdout_stream = Stdio::pipe();
    command.stderr_stream = Stdio::pipe();
    return spawn(command);
  }
};

bool written(const std::filesystem::path& file) { return test::read_text(file).find('\n') != std::string::npos; }

// The helper installs the handler with a 300 ms grace period.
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
    std::vector<std::string> args = {(dir / "ready").string()};
    if (c.with_group) args.push_back((dir / "group").string());
    Helper run(args);
    auto& helper = run.child;
    ASSERT_TRUE(eventually([&] { return written(dir / "ready") && (!c.with_group || written(dir / "group")); }))
        << c.name;
    pid_t group = c.with_group ? std::stoi(test::read_text(dir / "group")) : 0;

    auto start = SteadyClock::now();
    ASSERT_EQ(::kill(helper.pid(), c.signal), 0);
    EXPECT_EQ(helper.wait(), (ExitStatus{c.want_status, 0})) << c.name;
    auto elapsed = SteadyClock::now() - start;
    EXPECT_EQ(run.out.join(), "") << c.name;
    EXPECT_EQ(run.err.join(), "") << c.name;
    if (c.with_group) {
      EXPECT_GE(elapsed, 300ms) << c.name;
      EXPECT_TRUE(eventually([&] { return !process_group_alive(group); })) << c.name;
    } else {
      EXPECT_LT(elapsed, 2s) << c.name;
    }
  }
}

// vyr blocks the signals at start-up but starts the thread only with a command: a signal that
// comes in between waits for the thread, or, when the run ends in the parser, ends it there.
TEST(TerminationHandler, ASignalBeforeTheThreadStartsIsNotLost) {
  struct Case {
    const char* mode;
    int signal;
    ExitStatus want;
  };
  const std::vector<Case> cases = {
      {"thread", SIGTERM, {143, 0}},
      {"thread", SIGHUP, {129, 0}},
      {"pending", SIGTERM, {143, 0}},
      {"pending", SIGINT, {-1, SIGINT}},
      {"pending", 0, {0, 0}},  // no signal: the run ends as it would
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    Helper run({"--late", (dir / "ready").string(), (dir / "go").string(), c.mode});
    ASSERT_TRUE(eventually([&] { return written(dir / "ready"); })) << c.mode;
    // Delivered (pending, as the helper blocks it) before kill returns; signal 0 sends nothing.
    ASSERT_EQ(::kill(run.child.pid(), c.signal), 0);
    test::write_text(dir / "go", "");
    EXPECT_EQ(run.child.wait(), c.want) << c.mode << " " << c.signal;
    EXPECT_EQ(run.out.join(), "") << c.mode;
    EXPECT_EQ(run.err.join(), "") << c.mode;
  }
}

// A signal that comes while a file is being replaced (nearly always, as the helper does nothing
// else) must not leave the temporary file, which holds the whole new content, beside it.
TEST(TerminationHandler, ASignalDuringAReplaceLeavesNoTemporaryFile) {
  struct Case {
    int signal;
    ExitStatus want;
  };
  const Case cases[] = {{SIGTERM, {143, 0}}, {SIGHUP, {129, 0}}, {SIGINT, {-1, SIGINT}}};
  for (const auto& c : cases) {
    test::TempDir dir;
    const auto project = dir / "project";
    std::filesystem::create_directories(project);
    Helper run({"--rewrite", (dir / "ready").string(), (project / ".env").string()});
    ASSERT_TRUE(eventually([&] { return written(dir / "ready"); })) << c.signal;
    ASSERT_EQ(::kill(run.child.pid(), c.signal), 0);
    EXPECT_EQ(run.child.wait(), c.want) << c.signal;
    EXPECT_EQ(run.err.join(), "") << c.signal;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(project)) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{".env"}) << c.signal;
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
