/*
 * Tests starting processes through spawn and run_captured. The cases check how a command's
 * environment, working directory and streams reach the child, and what signal state and token
 * variable it inherits. Start failures must map to IoError kinds, and Child must wait and reap
 * correctly. run_captured is checked for feeding stdin, keeping a bounded tail of output, timing
 * out and obeying the interrupt flag; in the kill cases, /proc confirms that the whole process
 * group ended. PipeReader is checked draining two busy pipes without deadlock.
 */
#include "child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "pipe_reader.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"

namespace vyr {
namespace {

// The Environment holds exactly these variables, so a child sees nothing of the test's own
// environment: HOME is unset in the first test.
Environment vars(std::map<std::string, std::string> values) { return Environment(std::move(values)); }

// The program is the bare name "sh", so it is found through the PATH given in env.
ChildCommand shell(std::string script, Environment env = vars({{"PATH", "/usr/bin:/bin"}})) {
  ChildCommand command;
  command.program = "sh";
  command.args = {"-c", std::move(script)};
  command.env = std::move(env);
  return command;
}

TEST(Spawn, WiresEnvironmentDirectoryAndStreams) {
  test::TempDir dir;
  // The script exercises each piece of wiring: the working directory, the environment, stdin
  // through cat, and stderr.
  auto command = shell("pwd; echo \"FOO=$FOO HOME=${HOME-unset}\"; cat; echo oops >&2",
                       vars({{"PATH", "/usr/bin:/bin"}, {"FOO", "bar"}}));
  command.cwd = dir.path();
  command.stdin_stream = Stdio::pipe();
  command.stdout_stream = Stdio::pipe();
  // stderr goes to an existing descriptor rather than a pipe, so take_stderr returns an empty fd.
  UniqueFd log(::open((dir / "log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  command.stderr_stream = Stdio::to_fd(log.get());

  Child child = spawn(command);
  PipeReader out(child.take_stdout());
  UniqueFd in = child.take_stdin();
  ASSERT_TRUE(in);
  EXPECT_FALSE(child.take_stderr());  // not a pipe
  ASSERT_EQ(::write(in.get(), "typed\n", 6), 6);
  // Closing stdin ends cat's input. Without it cat would keep waiting, and wait() would not
  // return.
  in.reset();

  EXPECT_EQ(child.wait(), (ExitStatus{0, 0}));
  // The expected directory is canonicalised so it matches the physical path the shell reports.
  EXPECT_EQ(out.join(), std::filesystem::canonical(dir.path()).string() + "\nFOO=bar HOME=unset\ntyped\n");
  EXPECT_EQ(test::read_text(dir / "log"), "oops\n");
}

// What a child sees of vyr's signal state and of the build-artifacts token.
class ChildSignalState : public testing::Test {
 protected:
  // Puts the test process in vyr's signal state: four signals blocked, and SIGUSR2 and SIGXFSZ
  // ignored. The test can then check that spawned children do not inherit that state. The old mask
  // and handlers are saved for TearDown.
  void SetUp() override {
    sigset_t block;
    sigemptyset(&block);
    for (int s : {SIGTERM, SIGHUP, SIGUSR1, SIGINT}) sigaddset(&block, s);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &m_old_mask), 0);
    m_old_usr2 = std::signal(SIGUSR2, SIG_IGN);  // SIGPIPE is ignored by the test main already
    m_old_xfsz = std::signal(SIGXFSZ, SIG_IGN);  // as vyr ignores it
  }
  void TearDown() override {
    pthread_sigmask(SIG_SETMASK, &m_old_mask, nullptr);
    std::signal(SIGUSR2, m_old_usr2);
    std::signal(SIGXFSZ, m_old_xfsz);
  }

  sigset_t m_old_mask;
  void (*m_old_usr2)(int) = nullptr;
  void (*m_old_xfsz)(int) = nullptr;
};

// "SigBlk:\t<hex>\nSigIgn:\t<hex>\ntoken=<value>\n" as the child printed it.
struct SignalReport {
  // Fields start with every bit set, so a line the child failed to print fails the zero checks.
  unsigned long long blocked = ~0ULL;
  unsigned long long ignored = ~0ULL;
  std::string token;
};

// The masks are read as hex after the 8-character "SigBlk:\t" or "SigIgn:\t" prefix.
SignalReport parse_report(const std::string& text) {
  SignalReport report;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("SigBlk:\t", 0) == 0) report.blocked = std::stoull(line.substr(8), nullptr, 16);
    if (line.rfind("SigIgn:\t", 0) == 0) report.ignored = std::stoull(line.substr(8), nullptr, 16);
    if (line.rfind("token=", 0) == 0) report.token = line.substr(6);
  }
  return report;
}

TEST_F(ChildSignalState, ChildGetsEmptyMaskDefaultDispositionsAndNoToken) {
  // Shell built-ins only: a forked grep could read the mask the shell sets around its fork.
  auto command = shell("while IFS= read -r line; do case \"$line\" in Sig[BI][lg][kn]:*) echo \"$line\";; esac; "
                       "done < /proc/$$/status; echo \"token=${VYR_BUILD_ARTIFACTS_TOKEN-unset}\"",
                       vars({{"PATH", "/usr/bin:/bin"}, {"VYR_BUILD_ARTIFACTS_TOKEN", "secret"}}));
  // glibc's posix_spawn leaves its own reserved signals 32 and 33 ignored in the child; they
  // are not signals that vyr ignores and every glibc program re-arms them as it needs.
  const unsigned long long glibc_reserved = (1ULL << 31) | (1ULL << 32);

  command.stdout_stream = Stdio::pipe();
  Child child = spawn(command);
  PipeReader out(child.take_stdout());
  child.wait();
  const auto spawned = out.join();
  // The same command is run by both launchers, and each must clear the mask, reset ignored signals
  // and drop the token even though env sets it.
  for (const auto& [launcher, text] : {std::pair{"spawn", spawned}, std::pair{"run_captured", run_captured(command).out}}) {
    auto report = parse_report(text);
    EXPECT_EQ(report.blocked, 0u) << launcher << "\n" << text;
    EXPECT_EQ(report.ignored & ~glibc_reserved, 0u) << launcher << "\n" << text;
    EXPECT_EQ(report.token, "unset") << launcher;
  }
}

TEST(Spawn, TokenPassesOnlyWhenAskedFor) {
  auto command = shell("echo \"${VYR_BUILD_ARTIFACTS_TOKEN-unset}\"",
                       vars({{"PATH", "/usr/bin:/bin"}, {"VYR_BUILD_ARTIFACTS_TOKEN", "secret"}}));
  // The token survives only with this flag set.
  command.pass_build_artifacts_token = true;
  EXPECT_EQ(run_captured(command).out, "secret\n");
}

// PATH names only the temp directory, so the bare name cannot be found elsewhere. A missing
// absolute path and a non-executable file also count as NotFound, while a missing working
// directory is Other.
TEST(Spawn, StartFailuresAreIoErrors) {
  test::TempDir dir;
  auto not_executable = dir.write("plain", "#!/bin/sh\n");
  struct Case {
    std::string program;
    std::optional<std::filesystem::path> cwd;
    IoKind kind;
  };
  const std::vector<Case> cases = {
      {"vyr-no-such-program", std::nullopt, IoKind::NotFound},
      {(dir / "missing").string(), std::nullopt, IoKind::NotFound},
      {not_executable.string(), std::nullopt, IoKind::NotFound},
      // A missing working directory must not pass for a missing program.
      {"/bin/sh", dir / "no-such-dir", IoKind::Other},
  };
  for (const auto& c : cases) {
    ChildCommand command;
    command.program = c.program;
    command.env = vars({{"PATH", dir.path().string()}});
    command.cwd = c.cwd;
    try {
      spawn(command);
      ADD_FAILURE() << c.program << " started";
    } catch (const Error& e) {
      // The IoError may sit deeper in the error chain, so it is looked up there.
      const auto* io = e.find<IoError>();
      ASSERT_NE(io, nullptr) << e.chain_text();
      EXPECT_EQ(io->kind(), c.kind) << c.program;
    }
  }
}

// has_exited only looks and leaves the zombie. try_wait then reaps it and keeps the status, so a
// later wait still returns 3.
TEST(Child, HasExitedLeavesTheChildUnreaped) {
  auto command = shell("exit 3");
  command.stdin_stream = command.stdout_stream = Stdio::null();
  Child child = spawn(command);
  ASSERT_TRUE(test::eventually([&] { return child.has_exited(); }));
  EXPECT_FALSE(child.reaped());
  EXPECT_EQ(::kill(child.pid(), 0), 0) << "a zombie still holds the pid";
  EXPECT_EQ(child.try_wait(), (ExitStatus{3, 0}));
  EXPECT_TRUE(child.reaped());
  EXPECT_EQ(child.wait(), (ExitStatus{3, 0}));
}

// The destructor kills and reaps the child: afterwards the pid is gone entirely and kill fails
// with ESRCH, with no zombie left.
TEST(Child, DestroyingARunningChildKillsAndReapsIt) {
  pid_t pid;
  {
    auto command = shell("exec sleep 30");
    Child child = spawn(command);
    pid = child.pid();
    EXPECT_EQ(child.try_wait(), std::nullopt);
  }
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(RunCaptured, FeedsStdinAndCapturesBothStreams) {
  auto command = shell("cat; echo done >&2; exit 4");
  // Because the input is larger than a pipe buffer, run_captured must feed stdin while draining
  // stdout, or cat would block.
  command.stdin_data = std::string(200000, 'x');  // more than a pipe holds
  auto result = run_captured(command);
  EXPECT_EQ(result.out.size(), 200000u);
  EXPECT_EQ(result.err, "done\n");
  EXPECT_EQ(result.exit_code, 4);
  EXPECT_FALSE(result.timed_out);
}

// A stream kept as its tail costs a bounded amount however much the child writes, and what is
// kept is its end.
TEST(RunCaptured, AStreamKeptAsItsTailIsBoundedWhileItIsRead) {
  // 400000 stderr lines far exceed kKeptOutputBytes. The kept tail lies between one and two times
  // that limit and still ends with the final lines.
  auto command = shell("seq -f 'err %.0f' 1 400000 >&2; seq -f 'out %.0f' 1 30000");
  command.stderr_kept = OutputKept::Tail;
  auto result = run_captured(command);
  EXPECT_TRUE(result.err_cut);
  EXPECT_LE(result.err.size(), 2 * kKeptOutputBytes);
  EXPECT_GE(result.err.size(), kKeptOutputBytes);
  EXPECT_TRUE(result.err.ends_with("\nerr 399999\nerr 400000\n"));
  // Standard output is kept whole, as asked.
  EXPECT_FALSE(result.out_cut);
  EXPECT_TRUE(result.out.starts_with("out 1\nout 2\n"));
  EXPECT_TRUE(result.out.ends_with("\nout 30000\n"));

  // Output under the limit is kept whole and not marked cut, even in Tail mode.
  command = shell("echo said; echo more >&2");
  command.stdout_kept = command.stderr_kept = OutputKept::Tail;
  result = run_captured(command);
  EXPECT_EQ(result.out, "said\n");
  EXPECT_EQ(result.err, "more\n");
  EXPECT_FALSE(result.out_cut || result.err_cut);
}

// Each 60000-byte chunk's last byte marks its index. After 1000 chunks the last byte is chunk
// 999's mark, 'a' + 11 = 'l'. The byte 60001 from the end is chunk 998's, 'a' + 10 = 'k'.
TEST(OutputTail, KeepsTheLastBytesWithinABoundedBuffer) {
  OutputTail tail;
  std::string chunk(60000, 'x');
  for (int i = 0; i < 1000; ++i) {
    chunk.back() = static_cast<char>('a' + i % 26);
    tail.keep(chunk);
  }
  EXPECT_TRUE(tail.cut);
  EXPECT_LE(tail.bytes.size(), 2 * kKeptOutputBytes);
  // 60 MB went through it; the buffer never grew past a few times what it keeps.
  EXPECT_LE(tail.bytes.capacity(), 8 * kKeptOutputBytes);
  EXPECT_EQ(tail.bytes.back(), static_cast<char>('a' + 999 % 26));
  EXPECT_EQ(tail.bytes[tail.bytes.size() - 60001], static_cast<char>('a' + 998 % 26));
}

TEST(RunCaptured, TimeOutKillsTheWholeGroup) {
  test::TempDir dir;
  auto member = dir / "member";
  auto command = shell("sleep 30 & echo $! > '" + member.string() + "'; wait");
  // The shell waits on a background sleep. When the 300 ms timeout fires, that member must die
  // too, so the kill reaches the whole group and is reported as SIGKILL.
  command.timeout = std::chrono::milliseconds(300);
  auto start = std::chrono::steady_clock::now();
  auto result = run_captured(command);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.signal, SIGKILL);
  pid_t member_pid = std::stoi(test::read_text(member));
  // The background member was killed with the group (it may linger as a zombie of init).
  EXPECT_TRUE(test::eventually([&] {
    std::string stat = test::read_text("/proc/" + std::to_string(member_pid) + "/stat");
    // An empty stat means the process is gone, and ") Z" marks a zombie. Both count as stopped.
    return stat.empty() || stat.find(") Z") != std::string::npos;
  }));
}

// Ctrl-C reaches a captured child only through the flag: the group is stopped at once, also
// one that ignores SIGINT (after the grace period), and the run ends as interrupted.
TEST(RunCaptured, TheInterruptFlagStopsTheGroup) {
  struct Case {
    const char* name;
    const char* script;
  };
  const Case cases[] = {
      {"a group that ends on SIGINT", "sleep 30 & echo $! > \"$MEMBER\"; exec sleep 30"},
      {"a group that ignores SIGINT", "trap '' INT; sleep 30 & echo $! > \"$MEMBER\"; exec sleep 30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    auto member = dir / "member";
    auto command = shell(c.script, vars({{"PATH", "/usr/bin:/bin"}, {"MEMBER", member.string()}}));
    InterruptFlag flag;
    // The child sees Ctrl-C only through this flag. After the 200 ms grace, a group that ignored
    // SIGINT is killed.
    command.interrupt = &flag;
    command.interrupt_grace = std::chrono::milliseconds(200);
    // The flag is set only once the member has written its pid, so both processes exist when the
    // interrupt arrives.
    std::thread ctrl_c([&] {
      test::eventually([&] { return !test::read_text(member).empty(); });
      flag.set();
    });
    auto start = std::chrono::steady_clock::now();
    try {
      run_captured(command);
      ADD_FAILURE() << "not interrupted";
    } catch (const Error& e) {
      // An interrupted run must surface as a cancellation, not an ordinary failure.
      EXPECT_TRUE(is_cancelled(e)) << e.chain_text();
    }
    ctrl_c.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    pid_t member_pid = std::stoi(test::read_text(member));
    EXPECT_TRUE(test::eventually([&] {
      std::string stat = test::read_text("/proc/" + std::to_string(member_pid) + "/stat");
      return stat.empty() || stat.find(") Z") != std::string::npos;
    })) << "the whole group is stopped";
  }
}

// With the flag already set, nothing starts and the file is never created.
TEST(RunCaptured, AFlagSetBeforehandStartsNothing) {
  test::TempDir dir;
  auto command = shell("touch '" + (dir / "ran").string() + "'");
  InterruptFlag flag;
  flag.set();
  command.interrupt = &flag;
  try {
    run_captured(command);
    ADD_FAILURE() << "not interrupted";
  } catch (const Error& e) {
    EXPECT_TRUE(is_cancelled(e)) << e.chain_text();
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
}

TEST(PipeReader, DrainsTwoBusyPipesWithoutDeadlock) {
  // 1 MiB on each stream: a reader that drained only one pipe at a time would block the child.
  auto command = shell("head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2; head -c 1048576 /dev/zero");
  command.stdout_stream = Stdio::pipe();
  command.stderr_stream = Stdio::pipe();
  Child child = spawn(command);
  PipeReader out(child.take_stdout());
  PipeReader err(child.take_stderr());
  EXPECT_TRUE(child.wait().success());
  EXPECT_EQ(out.join().size(), 2u * 1048576);
  EXPECT_EQ(err.join().size(), 1048576u);
  // An empty descriptor reads as an empty string.
  EXPECT_EQ(read_pipe_to_end(UniqueFd()), "");
}

}  // namespace
}  // namespace vyr
