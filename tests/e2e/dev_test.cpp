// `vyr dev` end to end on the stand-in Tessarine dev server: the server comes up on the compiled
// build, edits are rebuilt or synced without a restart, a changed .env restages and restarts it,
// schedules become crons on it, and neither Ctrl-C nor SIGTERM leaves a process behind.
#include <fcntl.h>
#include <signal.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "child.hpp"
#include "child_registry.hpp"
#include "pipe_reader.hpp"
#include "support/eventually.hpp"
#include "compile/recipe_digest.hpp"
#include "deploy/resource_names.hpp"
#include "dev/dev_bake.hpp"
#include "env.hpp"
#include "support/fake_sandboxes.hpp"
#include "support/fake_sealwick.hpp"
#include "support/fake_server.hpp"
#include "support/run_vyr.hpp"
#include "support/temp_dir.hpp"
#include "util/json.hpp"
#include "util/unique_fd.hpp"

namespace vyr::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class DevE2E : public ::testing::Test {
 protected:
  DevE2E() : project(tmp / "project"), log(tmp / "tessarine.log"), port(closed_local_port()) {
    fs::copy(fixtures_dir() / "projects/py-basic", project, fs::copy_options::recursive);
  }

  void use_project(const std::string& fixture) {
    fs::remove_all(project);
    fs::copy(fixtures_dir() / "projects" / fixture, project, fs::copy_options::recursive);
  }

  void start(const std::string& mode = "", std::vector<std::string> extra = {},
             const std::map<std::string, std::string>& vars = {}) {
    ChildCommand command;
    command.program = vyr_binary().string();
    command.args = {"dev", "--port", std::to_string(port), "--no-browser"};
    if (!wrapper.empty()) {
      command.args.insert(command.args.begin(), command.program);
      command.args.insert(command.args.begin(), wrapper.begin() + 1, wrapper.end());
      command.program = wrapper.front();
    }
    command.args.insert(command.args.end(), extra.begin(), extra.end());
    command.cwd = project;
    command.env = Environment::from_process()
                      .with("PATH", (fixtures_dir() / "bin-tessarine").string() + ":/usr/bin:/bin")
                      .with("VYR_TELEMETRY_DISABLED", "1")
                      .with("VYR_STATE_DIR", (tmp / "state").string())
                      .with("VYR_INSTALL_CHANNEL", "pypi")
                      .with("VYR_BUNDLED_RUNTIME_PATH", (fixtures_dir() / "runtime-pypi").string())
                      .with("VYR_TEST_TESSARINE_LOG", log.string())
                      .with("VYR_TEST_TESSARINE_MODE", mode)
                      .without("QUILLMERE_API_KEY");
    for (const auto& [name, value] : vars) command.env = command.env.with(name, value);
    command.stdin_stream = Stdio::null();
    command.stdout_stream = command.stderr_stream = Stdio::pipe();
    UniqueFd err_fd;
    if (stderr_to_file) {
      err_fd.reset(::open(err_log().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
      ASSERT_TRUE(err_fd);
      command.stderr_stream = Stdio::to_fd(err_fd.get());
    }
    vyr.emplace(spawn(command));
    out.emplace(vyr->take_stdout());
    if (!stderr_to_file) err.emplace(vyr->take_stderr());
  }
  // Where standard error goes when stderr_to_file is set, so that a test can wait for a line.
  fs::path err_log() const { return tmp / "vyr-stderr.log"; }
  bool stderr_says(std::string_view text) { return read_text(err_log()).find(text) != std::string::npos; }

  std::vector<Json> events(const std::string& kind) {
    std::vector<Json> found;
    std::ifstream in(log);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty()) continue;
      Json record = Json::parse(line, nullptr, false);
      if (!record.is_discarded() && record.value("event", "") == kind) found.push_back(record);
    }
    return found;
  }
  std::vector<Json> requests(const std::string& method, const std::string& path) {
    std::vector<Json> found;
    for (auto& r : events("request")) {
      if (r["method"] == method && r["path"] == path) found.push_back(r);
    }
    return found;
  }
  bool wait_for(const std::string& kind, std::size_t count) {
    return eventually([&] { return events(kind).size() >= count; }, 30s);
  }
  std::string finish_stderr() { return stderr_to_file ? read_text(err_log()) : err->join(); }
  // Schedules need an identity declaration.
  void add_schedule() {
    fs::copy_file(fixtures_dir() / "projects/build-py/identity.py", project / "identity.py");
    fs::create_directories(project / "schedules");
    fs::copy_file(fixtures_dir() / "projects/build-py/schedules/daily.py", project / "schedules/daily.py");
  }

  TempDir tmp;
  fs::path project;
  fs::path log;
  int port;
  bool stderr_to_file = false;
  // A program that runs vyr, with its arguments before vyr's (unshare, say); none runs vyr itself.
  std::vector<std::string> wrapper;
  std::optional<Child> vyr;
  std::optional<PipeReader> out, err;
};

TEST_F(DevE2E, EditsRebuildSyncOrRestartAndCtrlCLeavesNothingBehind) {
  add_schedule();
  const fs::path uv_log = tmp / "uv.log";
  start("", {}, {{"VYR_TEST_UV_LOG", uv_log.string()}});
  ASSERT_TRUE(wait_for("listening", 1)) << read_text(log);
  auto first = events("start")[0];
  pid_t server_group = first["pgid"].get<int>();
  EXPECT_EQ(first["pid"], first["pgid"]) << "the server leads a process group of its own";
  EXPECT_EQ(first["cwd"], (project / ".vyr/dev").string());
  EXPECT_EQ(first["env"]["VYR_LOCAL_DEV"], "1");
  EXPECT_EQ(first["options"]["port"], port);
  EXPECT_TRUE(first["options"]["no_browser"].get<bool>());

  // The schedule becomes a cron, with the staged handoff secret.
  ASSERT_TRUE(eventually([&] { return !requests("POST", "/runs/crons").empty(); }, 30s));
  auto cron = requests("POST", "/runs/crons")[0];
  EXPECT_EQ(cron["body"]["assistant_id"], "py-basic");
  EXPECT_EQ(cron["user_id"], "vyr:local-dev");
  EXPECT_EQ(cron["handoff_secret"].get<std::string>().size(), 64u);

  // A new tool file in a new directory: an incremental rebuild, the server keeps running.
  write_text(project / "tools/helpers/search.py", "def search(q):\n    return q\n");
  EXPECT_TRUE(eventually([&] { return fs::exists(project / ".vyr/dev/tools/helpers/search.py"); }, 30s));
  write_text(project / "tools/helpers/search.py", "def search(q):\n    return q.upper()\n");
  EXPECT_TRUE(eventually([&] { return read_text(project / ".vyr/dev/tools/helpers/search.py").find("upper") != std::string::npos; }, 30s));

  // instructions.md: a context re-sync that pokes the server's reload.
  std::size_t reloads = events("reload").size();
  write_text(project / "instructions.md", "Answer in one sentence.\n");
  EXPECT_TRUE(eventually([&] {
    return read_text(project / ".vyr/__quirehold__/instructions.md").find("one sentence") != std::string::npos;
  }, 30s));
  EXPECT_TRUE(wait_for("reload", reloads + 1));
  EXPECT_EQ(events("start").size(), 1u) << "code and context changes do not restart the server";

  // .env: restaged into .vyr/dev/.env, server restarted.
  write_text(project / ".env", "GREETING=\"hello # world\"\n");
  ASSERT_TRUE(wait_for("listening", 2)) << read_text(log);
  EXPECT_EQ(events("start").size(), 2u);
  EXPECT_NE(read_text(project / ".vyr/dev/.env").find("GREETING"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return !process_group_alive(server_group); })) << "the old server is gone";
  // The new server gets its crons again.
  EXPECT_TRUE(eventually([&] { return requests("POST", "/runs/crons").size() >= 2; }, 30s));

  pid_t group = events("start")[1]["pgid"].get<int>();
  ASSERT_EQ(::kill(vyr->pid(), SIGINT), 0);
  EXPECT_EQ(vyr->wait(), (ExitStatus{0, 0}));
  EXPECT_TRUE(eventually([&] { return !process_group_alive(group); }));
  std::string text = finish_stderr();
  EXPECT_NE(text.find("Starting Tessarine dev server…"), std::string::npos) << text;
  // The command is shown as it can be pasted into a shell.
  EXPECT_NE(text.find("uv run --with 'tessarine-cli[inmem]>=0.4.36' --with tessarine-api=="), std::string::npos)
      << text;
  EXPECT_NE(text.find("Restarting Tessarine server for updated .env"), std::string::npos) << text;
  EXPECT_NE(text.find("Synced instructions/skills → .vyr/__quirehold__"), std::string::npos) << text;
  EXPECT_NE(text.find("Reconciled 1 schedule(s) on the local dev server"), std::string::npos) << text;
  // The managed dependencies were synced at the start; the rebuilds found the stamp matching.
  EXPECT_EQ(read_text(uv_log), "sync " + (fs::canonical(project) / ".vyr/dev").string() + "\n");
  EXPECT_NE(text.find("Synced Python dependencies into .vyr/dev"), std::string::npos) << text;
}

TEST_F(DevE2E, SigtermEndsVyrAndTheServerWith143) {
  start();
  ASSERT_TRUE(wait_for("listening", 1)) << read_text(log);
  pid_t group = events("start")[0]["pgid"].get<int>();
  write_text(project / "agent.py", read_text(project / "agent.py") + "\n# edited\n");
  ASSERT_EQ(::kill(vyr->pid(), SIGTERM), 0);
  EXPECT_EQ(vyr->wait(), (ExitStatus{143, 0}));
  EXPECT_TRUE(eventually([&] { return !process_group_alive(group); }));
}

// A .env that links out of the project is not written through; the key from the shell serves
// the run all the same, and one line says why the file was left as it was.
TEST_F(DevE2E, AKeyFromTheShellStartsTheServerWhereTheEnvLinksOutside) {
  const auto outside = tmp.write("secrets/app.env", "GREETING=hi\n");
  fs::remove(project / ".env");
  fs::create_symlink(outside, project / ".env");
  start("", {}, {{"QUILLMERE_API_KEY", "shell-key-1"}});
  ASSERT_TRUE(wait_for("listening", 1)) << read_text(log);
  EXPECT_EQ(load_dotenv(project / ".vyr/dev/.env").at("QUILLMERE_API_KEY"), "shell-key-1");
  ASSERT_EQ(::kill(vyr->pid(), SIGINT), 0);
  EXPECT_EQ(vyr->wait(), (ExitStatus{0, 0}));
  const std::string text = finish_stderr();
  EXPECT_NE(text.find("QUILLMERE_API_KEY from the shell was not stored in " + (project / ".env").string() +
                      ": it is a symbolic link that does not lead to a regular file inside the project"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("error:"), std::string::npos) << text;
  EXPECT_EQ(read_text(outside), "GREETING=hi\n");
  EXPECT_EQ(fs::read_symlink(project / ".env"), outside);
}

// Whether this machine lets `unshare` make a user namespace, as a rootless container runs vyr.
bool user_namespaces_work() {
  ChildCommand probe;
  probe.program = "unshare";
  probe.args = {"-U", "--map-root-user", "true"};
  probe.env = Environment().with("PATH", "/usr/bin:/bin");
  probe.timeout = 10s;
  try {
    return run_captured(probe).exit_code == 0;
  } catch (const Error&) {
    return false;
  }
}

// Ends every process that works in `dir` or below it: what a vyr killed with SIGKILL leaves
// running (a server it started, a tool it ran).
void kill_processes_working_in(const fs::path& dir) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const fs::path cwd = fs::read_symlink(entry.path() / "cwd", ec);
    if (ec) continue;
    const auto [end, _] = std::mismatch(dir.begin(), dir.end(), cwd.begin(), cwd.end());
    if (end == dir.end()) ::kill(std::stoi(name), SIGKILL);
  }
}

// In a user namespace (a rootless container), a project .env whose group the namespace cannot map
// is never written, not even in place: the key from the shell serves the run, one line says why it
// was not stored, and a SIGKILL at any moment of a run leaves the file byte for byte as it was,
// with its owner, group, mode (set-group-id too), inode and second name, and nothing beside it.
TEST_F(DevE2E, InAUserNamespaceAnEnvWhoseGroupCannotBeMappedIsNeverWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root gives a file to another group";
  if (!user_namespaces_work()) GTEST_SKIP() << "no user namespace can be made here";
  std::string text = "GREETING=hi\nQUILLMERE_API_KEY=\nQUILLMERE_GATEWAY_API_KEY=\n";
  for (int i = 0; text.size() < 100'000; ++i) text += "VAR_" + std::to_string(i) + "=" + std::string(40, 'x') + "\n";
  const fs::path env_file = project / ".env";
  write_text(env_file, text);
  ASSERT_EQ(::chown(env_file.c_str(), static_cast<uid_t>(-1), 3000), 0);
  ASSERT_EQ(::chmod(env_file.c_str(), 02640), 0);
  const fs::path other_name = tmp / "shared.env";
  fs::create_hard_link(env_file, other_name);
  struct stat before {};
  ASSERT_EQ(::lstat(env_file.c_str(), &before), 0);
  auto names = [&] {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(project)) found.push_back(entry.path().filename());
    std::sort(found.begin(), found.end());
    return found;
  };
  const auto names_before = names();
  auto expect_unchanged = [&](const std::string& when) {
    SCOPED_TRACE(when);
    EXPECT_TRUE(read_text(env_file) == text) << "the text of .env changed";
    EXPECT_TRUE(read_text(other_name) == text) << "the text of its other name changed";
    struct stat now {};
    ASSERT_EQ(::lstat(env_file.c_str(), &now), 0);
    EXPECT_EQ(std::tuple(now.st_ino, now.st_nlink, now.st_uid, now.st_gid, now.st_mode),
              std::tuple(before.st_ino, before.st_nlink, before.st_uid, before.st_gid, before.st_mode));
    EXPECT_EQ(std::pair(now.st_mtim.tv_sec, now.st_mtim.tv_nsec), std::pair(before.st_mtim.tv_sec, before.st_mtim.tv_nsec));
    auto after = names();
    after.erase(std::remove(after.begin(), after.end(), ".vyr"), after.end());
    EXPECT_EQ(after, names_before);
  };
  wrapper = {"unshare", "-U", "--map-root-user"};
  stderr_to_file = true;
  const std::map<std::string, std::string> shell = {{"QUILLMERE_API_KEY", "shell-key-2"}};

  // A whole run: the server starts with the key, and one line says why .env was left alone.
  const auto started = std::chrono::steady_clock::now();
  start("", {}, shell);
  ASSERT_TRUE(wait_for("listening", 1)) << read_text(log) << finish_stderr();
  const auto whole_run = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(load_dotenv(project / ".vyr/dev/.env").at("QUILLMERE_API_KEY"), "shell-key-2");
  EXPECT_EQ(events("start")[0]["env"]["QUILLMERE_API_KEY"], "shell-key-2");
  ASSERT_EQ(::kill(vyr->pid(), SIGINT), 0);
  EXPECT_EQ(vyr->wait(), (ExitStatus{0, 0}));
  const std::string said = finish_stderr();
  const std::string line = "QUILLMERE_API_KEY from the shell was not stored in " + env_file.string() +
                           ": its group shows as the overflow id 65534 in this user namespace, so a new copy could "
                           "not keep it; it is used for this run only";
  EXPECT_NE(said.find(line), std::string::npos) << said;
  EXPECT_EQ(said.find("error:"), std::string::npos) << said;
  expect_unchanged("a whole run");

  // Runs killed at moments spread over the time a run takes to bring its server up.
  for (int step = 0; step < 8; ++step) {
    fs::remove_all(project / ".vyr");
    start("", {}, shell);
    std::this_thread::sleep_for(whole_run * step / 8);
    ASSERT_EQ(::kill(vyr->pid(), SIGKILL), 0);
    vyr->wait();
    kill_processes_working_in(project);
    out.reset();
    expect_unchanged("killed after " + std::to_string(step) + "/8 of a run");
  }
}

// In the usual rootless map (0 inside is the user, 1 to 65536 the user's subordinate ids), every
// id outside the map shows as the overflow id 65534, which the map also covers: a new copy of a
// .env with the team's group, or of a teammate's .env, would be given to the id 65534 stands for
// inside. vyr dev leaves such a file exactly as it is, starts the server with the key from the
// shell and says why once; the user's own file is stored as anywhere else.
TEST_F(DevE2E, InTheRootlessMapAnEnvOfTheTeamIsNeverGivenAway) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root writes a rootless map and gives files to other users";
  struct Case {
    const char* name;
    uid_t owner;
    gid_t group;
    unsigned mode;
    const char* why;  // "" where the key is stored
  };
  const Case cases[] = {
      {"the user's file with the team's group", 0, 3000, 0640,
       "its group shows as the overflow id 65534 in this user namespace, so a new copy could not keep it"},
      {"a teammate's file", 2000, 3000, 0660,
       "its owner shows as the overflow id 65534 in this user namespace, so a new copy could not keep it"},
      {"the user's own file", 0, 0, 0640, ""},
  };
  wrapper = {rootless_map_binary().string(), "--groups", "3000"};
  stderr_to_file = true;
  const fs::path env_file = project / ".env";
  const std::string text = "GREETING=hi\nQUILLMERE_API_KEY=\nQUILLMERE_GATEWAY_API_KEY=\n";
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = "shell-key-rootless-" + std::to_string(++row);
    fs::remove_all(project / ".vyr");
    write_text(env_file, text);
    ASSERT_EQ(::chown(env_file.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(env_file.c_str(), c.mode), 0);
    struct stat before {};
    ASSERT_EQ(::lstat(env_file.c_str(), &before), 0);
    start("", {}, {{"QUILLMERE_API_KEY", key}});
    if (!wait_for("listening", 1)) {
      const std::string said = finish_stderr();
      if (said.find("vyr_test_rootless_map: unshare") != std::string::npos) {
        GTEST_SKIP() << "no user namespace can be made here";
      }
      FAIL() << said << read_text(log);
    }
    EXPECT_EQ(events("start")[0]["env"]["QUILLMERE_API_KEY"], key);
    ASSERT_EQ(::kill(vyr->pid(), SIGINT), 0);
    EXPECT_EQ(vyr->wait(), (ExitStatus{0, 0}));
    const std::string said = finish_stderr();
    EXPECT_EQ(said.find("error:"), std::string::npos) << said;
    struct stat after {};
    ASSERT_EQ(::lstat(env_file.c_str(), &after), 0);
    EXPECT_EQ(std::tuple(after.st_uid, after.st_gid, after.st_mode),
              std::tuple(before.st_uid, before.st_gid, before.st_mode));
    if (*c.why == '\0') {
      EXPECT_EQ(load_dotenv(env_file).at("QUILLMERE_API_KEY"), key);
      EXPECT_EQ(said.find("was not stored"), std::string::npos) << said;
    } else {
      const std::string line = "QUILLMERE_API_KEY from the shell was not stored in " + env_file.string() + ": " +
                               c.why + "; it is used for this run only";
      const std::size_t at = said.find(line);
      EXPECT_NE(at, std::string::npos) << said;
      EXPECT_EQ(said.find("was not stored", at + line.size()), std::string::npos) << "said once: " << said;
      EXPECT_TRUE(read_text(env_file) == text) << "the text of .env changed";
      EXPECT_EQ(after.st_ino, before.st_ino);
    }
    fs::remove(log);
  }
}

TEST_F(DevE2E, ABusyPortIsReportedBeforeAnythingIsCompiled) {
  FakeServer holder;  // listens on 127.0.0.1
  port = holder.port();
  start();
  EXPECT_EQ(vyr->wait(), (ExitStatus{1, 0}));
  std::string text = finish_stderr();
  EXPECT_NE(text.find("error: port " + std::to_string(port) +
                      " is already in use: stop what listens on it, or start the dev server on another port with --port"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("Compiling project"), std::string::npos) << text;
  EXPECT_TRUE(events("start").empty()) << "no server starts";
}

// A TypeScript project on the stand-in npm, whose calls can be made to hang.
class DevTypeScriptE2E : public DevE2E {
 protected:
  DevTypeScriptE2E() { use_project("ts-basic"); }
  ~DevTypeScriptE2E() override {
    // A failed test must not leave a hanging npm behind.
    if (auto pid = npm_pid()) ::kill(*pid, SIGKILL);
  }

  void start_ts(std::map<std::string, std::string> vars = {}) {
    vars.merge(std::map<std::string, std::string>{
        {"PATH", (fixtures_dir() / "bin-tessarine").string() + ":" + (fixtures_dir() / "bin").string() + ":/usr/bin:/bin"},
        {"VYR_INSTALL_CHANNEL", "npm"},
        {"VYR_BUNDLED_RUNTIME_PATH", (fixtures_dir() / "runtime-npm").string()},
        {"VYR_TEST_NPM_PIDFILE", pidfile.string()},
        {"VYR_TEST_NPM_HANG_INSTALL", hang.string()}});
    start("", {}, vars);
  }
  std::optional<pid_t> npm_pid() const {
    std::string text = read_text(pidfile);
    if (text.empty()) return std::nullopt;
    return static_cast<pid_t>(std::stoi(text));
  }
  // The last npm call sleeps, as a long install or lock run does.
  bool npm_sleeping() const {
    auto pid = npm_pid();
    return pid && read_text("/proc/" + std::to_string(*pid) + "/cmdline").rfind("sleep", 0) == 0;
  }
  // SIGINT as Ctrl-C sends it; the status once vyr has ended, or none when it did not end soon.
  std::optional<ExitStatus> ctrl_c() {
    EXPECT_EQ(::kill(vyr->pid(), SIGINT), 0);
    if (eventually([&] { return vyr->has_exited(); }, 10s)) return vyr->wait();
    // Still waiting for npm: end npm, so that vyr and the test can end.
    if (auto pid = npm_pid()) ::kill(*pid, SIGKILL);
    vyr->wait();
    return std::nullopt;
  }

  fs::path pidfile = tmp / "npm.pid";
  fs::path hang = tmp / "hang-install";
};

TEST_F(DevTypeScriptE2E, CtrlCDuringTheFirstCompileIsACancellation) {
  start_ts({{"VYR_TEST_NPM_MODE", "hang"}});
  ASSERT_TRUE(eventually([&] { return npm_sleeping(); }, 30s)) << "the compile's npm run never started";
  pid_t npm = *npm_pid();
  EXPECT_EQ(ctrl_c(), (ExitStatus{130, 0}));
  std::string text = finish_stderr();
  EXPECT_EQ(text.find("Could not compile the project"), std::string::npos) << text;
  EXPECT_EQ(text.find("error:"), std::string::npos) << text;
  EXPECT_TRUE(eventually([&] { return !process_alive(npm); })) << "npm is stopped with vyr";
  EXPECT_TRUE(events("start").empty()) << "no server starts";
}

TEST_F(DevTypeScriptE2E, CtrlCDuringARebuildsInstallStopsItAtOnce) {
  start_ts();
  ASSERT_TRUE(wait_for("listening", 1)) << read_text(log);
  pid_t server_group = events("start")[0]["pgid"].get<int>();
  // A new dependency: the rebuild installs, and the install takes long.
  write_text(hang, "");
  auto manifest = Json::parse(read_text(project / "package.json"));
  manifest["dependencies"]["left-pad"] = "1.3.0";
  write_text(project / "package.json", manifest.dump(2) + "\n");
  ASSERT_TRUE(eventually([&] { return npm_sleeping(); }, 30s)) << "the rebuild's install never started";
  pid_t npm = *npm_pid();
  EXPECT_EQ(ctrl_c(), (ExitStatus{0, 0})) << "vyr waited for the install";
  EXPECT_TRUE(eventually([&] { return !process_alive(npm); })) << "the install is stopped";
  EXPECT_TRUE(eventually([&] { return !process_group_alive(server_group); })) << "the server is stopped";
  std::string text = finish_stderr();
  EXPECT_EQ(text.find("Compile/sync failed"), std::string::npos) << text;
  EXPECT_EQ(text.find("error:"), std::string::npos) << text;
}

TEST_F(DevE2E, ServerThatCrashesAtStartFailsTheCommand) {
  start("crash");
  EXPECT_EQ(vyr->wait(), (ExitStatus{1, 0}));
  std::string text = finish_stderr();
  EXPECT_NE(text.find("error: tessarine dev exited with status 3"), std::string::npos) << text;
}

TEST_F(DevE2E, AHostnameWithControlCharactersIsShownEscaped) {
  start("crash", {"--hostname", "h\x1b[31m\nerror: FAKE"});
  EXPECT_EQ(vyr->wait(), (ExitStatus{1, 0}));
  std::string text = finish_stderr();
  const std::string port_text = std::to_string(port);
  EXPECT_NE(text.find("Injected local VYR_PUBLIC_API_URL=http://[h\\x1b[31m\\x0aerror: FAKE]:" + port_text),
            std::string::npos)
      << text;
  // The server's command line still pastes back as the same argument.
  EXPECT_NE(text.find(" --host $'h\\x1b[31m\\x0aerror: FAKE' "), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_EQ(text.find("\nerror: FAKE"), std::string::npos) << text;
}

TEST_F(DevE2E, ServerWithoutCronSupportGivesOneWarning) {
  add_schedule();
  stderr_to_file = true;
  start("no-crons");
  ASSERT_TRUE(wait_for("listening", 1)) << read_text(log);
  // The warning follows the answer to /info: Ctrl-C sent on the request alone could come first.
  EXPECT_TRUE(eventually([&] { return stderr_says("Schedules are not active locally"); }, 30s));
  ASSERT_EQ(::kill(vyr->pid(), SIGINT), 0);
  EXPECT_EQ(vyr->wait(), (ExitStatus{0, 0}));
  std::string text = finish_stderr();
  EXPECT_NE(text.find("Schedules are not active locally"), std::string::npos) << text;
  EXPECT_TRUE(requests("POST", "/runs/crons/search").empty());
}

// The platform half of a start: the developer principal is resolved and the declared connections
// are checked; one missing stops `vyr dev` before the server starts.
TEST_F(DevE2E, MissingConnectionStopsTheStartAfterThePrincipalIsStaged) {
  use_project("emit-py");
  FakeServer server;
  write_text(project / ".env", "QUILLMERE_API_KEY=pat-1\nQUILLMERE_ENDPOINT=" + server.base_url() +
                                   "\nQUILLMERE_WORKSPACE_ID=ws-1\n");
  server.on("GET", "/api/v1/auth").reply(Answer::json(200, R"({"qm_user_id":"u-1","tenant_id":"ws-1"})"));
  server.on("POST", "/api/v1/sealwick/principals").reply(Answer::json(200, R"({"principal":{"id":"p-1"}})"));
  FakeSealwick sealwick(server, "/api");
  sealwick.connections().reply(sealwick_page({connection_json(kConnectionA, "crm", "secret")}));
  // The emit installs the managed runtime from the machine's own wheels, offline.
  start("", {}, {{"VYR_BUNDLED_RUNTIME_PATH", (source_dir() / "managed-runtime/pypi").string()},
                 {"PIP_NO_INDEX", "1"},
                 {"PIP_FIND_LINKS", "/usr/share/python-wheels"},
                 {"PIP_NO_DEPS", "1"},
                 {"PIP_NO_CACHE_DIR", "1"}});
  EXPECT_EQ(vyr->wait(), (ExitStatus{1, 0}));
  std::string text = finish_stderr();
  EXPECT_NE(text.find("weather-api"), std::string::npos) << text;
  EXPECT_TRUE(events("start").empty()) << "no server starts";
  auto staged = load_dotenv(project / ".vyr/dev/.env");
  EXPECT_EQ(staged["VYR_SEALWICK_PRINCIPAL_ID"], "p-1");
  EXPECT_EQ(server.requests_to("POST", "/api/v1/sealwick/principals")[0].json()["subject"], "u-1");
}

// A sandbox recipe is baked on the first start and reused on the next, under the developer's
// own owner name.
TEST_F(DevE2E, RecipeSnapshotIsBakedOnceAndReusedOnTheNextStart) {
  FakeServer server;
  write_text(project / "sandbox/__init__.py",
             "from managed_cindrals import define_sandbox\n\nsandbox = define_sandbox(docker_image=\"python:3.12-slim\")\n");
  write_text(project / ".env", "QUILLMERE_API_KEY=key-1\nQUILLMERE_ENDPOINT=" + server.base_url() + "\n");
  const std::string owner = dev::dev_owner_name("key-1", fs::canonical(project), "py-basic");
  const std::string name = deploy::recipe_snapshot_name(
      owner, compile::recipe_digest("", std::nullopt, std::nullopt, std::string("python:3.12-slim"), std::nullopt));
  Json ready = sandboxes::snapshot("s1", name, "ready");
  server.on("GET", sandboxes::kSnapshotsPath).reply(sandboxes::snapshot_page({})).reply_always(sandboxes::snapshot_page({ready}));
  server.on("POST", sandboxes::kSnapshotsPath).reply(Answer::json_of(200, sandboxes::snapshot("s1", name, "pending")));
  server.on("GET", std::string(sandboxes::kSnapshotsPath) + "/s1").reply_always(Answer::json_of(200, ready));

  for (const char* expected : {"Baked recipe snapshot '", "Reusing ready recipe snapshot '"}) {
    SCOPED_TRACE(expected);
    std::size_t started = events("listening").size();
    start();
    ASSERT_TRUE(wait_for("listening", started + 1)) << read_text(log);
    ASSERT_EQ(::kill(vyr->pid(), SIGINT), 0);
    EXPECT_EQ(vyr->wait(), (ExitStatus{0, 0}));
    std::string text = finish_stderr();
    EXPECT_NE(text.find(expected + name + "'"), std::string::npos) << text;
    auto staged = load_dotenv(project / ".vyr/dev/.env");
    EXPECT_EQ(staged["VYR_SANDBOX_RECIPE_SNAPSHOT"], name);
    EXPECT_EQ(staged["VYR_DEPLOYMENT_NAME"], owner);
    EXPECT_EQ(staged["VYR_SANDBOX_API_ENDPOINT"], server.base_url() + "/v2/sandboxes");
  }
  EXPECT_EQ(server.requests_to("POST", sandboxes::kSnapshotsPath).size(), 1u);
}

}  // namespace
}  // namespace vyr::test
