// A signal that ends `vyr` leaves none of its children running: the npm lock run and the
// Python extractors are stopped with it, however the signal arrives.
#include <gtest/gtest.h>
#include <signal.h>

#include "child.hpp"
#include "child_registry.hpp"
#include "pipe_reader.hpp"
#include "support/eventually.hpp"
#include "support/run_vyr.hpp"
#include "support/temp_dir.hpp"

namespace vyr::test {
namespace {

namespace fs = std::filesystem;
using test::eventually;

// A stand-in tool that answers `--version` at once when `probe_answers`, and otherwise records
// its pid and waits to be stopped (an ordinary process: SIGINT ends it).
void write_stalling_tool(const TempDir& tmp, const std::string& name, bool probe_answers) {
  std::string script = "#!/bin/sh\n";
  if (probe_answers) script += "if [ \"$1\" = --version ]; then echo 3.12.0; exit 0; fi\n";
  script += "echo $$ > \"$STALL_PID_FILE.tmp\" && mv \"$STALL_PID_FILE.tmp\" \"$STALL_PID_FILE\"\nexec sleep 600\n";
  tmp.write_executable("bin/" + name, script);
}

TEST(Termination, NoChildOutlivesASignalThatEndsVyr) {
  struct Case {
    const char* name;
    const char* fixture;
    const char* channel;
    const char* tool;
    bool probe_answers;  // false: the tool stalls on `--version` too
    int signal;
    ExitStatus want;
  };
  const std::vector<Case> cases = {
      {"npm lock run, SIGTERM", "build-ts", "npm", "npm", false, SIGTERM, {143, 0}},
      {"npm lock run, SIGHUP", "build-ts", "npm", "npm", false, SIGHUP, {129, 0}},
      // The lock run watches Ctrl-C: the build stops it and ends as interrupted.
      {"npm lock run, SIGINT from another process", "build-ts", "npm", "npm", false, SIGINT, {130, 0}},
      {"Python extractor, SIGTERM", "build-py", "pypi", "python3", true, SIGTERM, {143, 0}},
      {"Python extractor, SIGINT from another process", "build-py", "pypi", "python3", true, SIGINT, {-1, SIGINT}},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    auto project = tmp / "project";
    fs::copy(fixtures_dir() / "projects" / c.fixture, project, fs::copy_options::recursive);
    write_stalling_tool(tmp, c.tool, c.probe_answers);
    auto pid_file = tmp / "stalled.pid";

    ChildCommand command;
    command.program = vyr_binary().string();
    command.args = {"build"};
    command.cwd = project;
    command.env = Environment::from_process()
                      .with("PATH", (tmp / "bin").string() + ":" + (fixtures_dir() / "bin").string() + ":/usr/bin:/bin")
                      .with("VYR_TELEMETRY_DISABLED", "1")
                      .with("VYR_INSTALL_CHANNEL", c.channel)
                      .with("VYR_BUNDLED_RUNTIME_PATH",
                            (fixtures_dir() / (std::string(c.channel) == "npm" ? "runtime-npm" : "runtime-pypi")).string())
                      .with("STALL_PID_FILE", pid_file.string());
    command.stdin_stream = Stdio::null();
    command.stdout_stream = command.stderr_stream = Stdio::pipe();
    Child vyr = spawn(command);
    PipeReader out(vyr.take_stdout());
    PipeReader err(vyr.take_stderr());

    ASSERT_TRUE(eventually([&] { return fs::exists(pid_file); }, std::chrono::seconds(20))) << c.name;
    pid_t stalled = std::stoi(read_text(pid_file));
    ASSERT_TRUE(process_alive(stalled)) << c.name;

    ASSERT_EQ(::kill(vyr.pid(), c.signal), 0);
    EXPECT_EQ(vyr.wait(), c.want) << c.name;
    EXPECT_EQ(out.join(), "") << c.name;
    EXPECT_EQ(err.join(), "") << c.name;
    EXPECT_TRUE(eventually([&] { return !process_alive(stalled); })) << c.name << ": the child outlived vyr";
    if (process_alive(stalled)) ::kill(stalled, SIGKILL);
  }
}

}  // namespace
}  // namespace vyr::test
