/*
 * Tests the dev server launcher. It covers the URL built from host and port, the busy-port check,
 * the argument lists for each language, the environment, working directory and staged .env of the
 * child command, and the mapping of an exit state to an error. The process tests start /bin/sh
 * scripts that leave a background sleep running and write its pid to a file. They then check that
 * check_dev_server stops the whole process group, that left-behind processes end, and that the
 * child registry is emptied. The last test checks the hint given when the tool is not on PATH.
 */
#include "dev/dev_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <csignal>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "env.hpp"
#include "support/error_text.hpp"
#include "support/eventually.hpp"
#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"
#include "util/unique_fd.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace vyr::dev {
namespace {

using compile::ProjectLanguage;

TEST(DevServerUrl, Table) {
  struct Case {
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    const char* url;
  } cases[] = {
      {std::nullopt, std::nullopt, "http://localhost:2024"},
      {"0.0.0.0", 8123, "http://localhost:8123"},
      {" :: ", std::nullopt, "http://localhost:2024"},
      {"::1", std::nullopt, "http://[::1]:2024"},
      {"[::1]", std::nullopt, "http://[::1]:2024"},
      {"  example.test ", 9, "http://example.test:9"},
  };
  for (const auto& c : cases) {
    DevServerOptions o;
    o.hostname = c.host;
    o.port = c.port;
    EXPECT_EQ(dev_server_url(o), c.url) << c.host.value_or("<none>");
  }
}

// A socket listening on `host` at an ephemeral port, for as long as it lives.
struct Listener {
  UniqueFd fd;
  // Binding with port 0 lets the system choose a free port. getsockname reads the chosen port
  // back, and ntohs turns it from network order.
  std::uint16_t port = 0;
  explicit Listener(const char* host) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    ::inet_pton(AF_INET, host, &addr.sin_addr);
    fd = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd.get(), 1), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
};

TEST(CheckDevPortFree, ABusyPortIsNamedWithTheOptionThatChangesIt) {
  // Both listeners stay open for the whole test, so their ports remain busy.
  Listener loopback("127.0.0.1");
  Listener wildcard("0.0.0.0");
  struct Case {
    const char* name;
    std::optional<std::string> host;
    std::uint16_t port;
  };
  // A wildcard listener also holds the port for the loopback check. A host given with blanks is
  // trimmed, and a wildcard host collides with the loopback listener's port.
  const Case cases[] = {
      {"no host", std::nullopt, loopback.port},
      {"localhost", "localhost", loopback.port},
      {"a wildcard listener also holds the loopback address", std::nullopt, wildcard.port},
      {"the host as given, with blanks", " 0.0.0.0 ", loopback.port},
  };
  for (const auto& c : cases) {
    DevServerOptions o;
    o.hostname = c.host;
    o.port = c.port;
    EXPECT_EQ(test::error_text([&] { check_dev_port_free(o); }),
              fmt::format("port {} is already in use: stop what listens on it, or start the dev server on another "
                          "port with --port",
                          c.port))
        << c.name;
  }
}

TEST(CheckDevPortFree, AFreePortPasses) {
  DevServerOptions o;
  // A port reported as closed is expected to pass the check.
  o.port = static_cast<std::uint16_t>(test::closed_local_port());
  EXPECT_NO_THROW(check_dev_port_free(o));
}

TEST(DevServerArgs, BothLanguagesWithEveryOptionInOrder) {
  DevServerOptions o;
  o.hostname = "0.0.0.0";
  o.port = 8123;
  o.no_browser = o.no_reload = o.tunnel = true;
  auto ts = dev_server_args(ProjectLanguage::TypeScript, o, Environment{});
  EXPECT_EQ(ts.program, "npx");
  // The TypeScript arguments come in a fixed order: port, host, then the three flags.
  EXPECT_EQ(ts.args, (std::vector<std::string>{"--yes", "@orvane/tessarine-cli@^1.5.1", "dev", "--port", "8123",
                                               "--host", "0.0.0.0", "--no-browser", "--no-reload", "--tunnel"}));
  EXPECT_EQ(ts.local_url, "http://localhost:8123");

  auto py = dev_server_args(ProjectLanguage::Python, DevServerOptions{}, Environment{});
  EXPECT_EQ(py.program, "uv");
  // Only the Python argument slots that carry package pins and the command are checked. The
  // tessarine-api pin is checked only by prefix.
  ASSERT_EQ(py.args.size(), 9u);
  EXPECT_EQ(py.args[2], "tessarine-cli[inmem]>=0.4.36");
  EXPECT_TRUE(py.args[4].starts_with("tessarine-api==")) << py.args[4];
  EXPECT_EQ(py.args[6], "tessarine-runtime-inmem==0.36.0rc9");
  EXPECT_EQ(py.args[8], "dev");
}

class DevServerCommand : public ::testing::Test {
 protected:
  // Every command uses the same invocation, whose only argument is "dev", and the temp dir as
  // project root.
  ChildCommand command(ProjectLanguage language, const Environment& env) {
    DevServerInvocation inv{"npx", {"dev"}, "http://localhost:2024"};
    return dev_server_command(inv, language, tmp.path(), env);
  }
  // Drops the leading "dev" so only the added arguments remain.
  std::vector<std::string> extra_args(const ChildCommand& c) { return {c.args.begin() + 1, c.args.end()}; }
  test::TempDir tmp;
};

TEST_F(DevServerCommand, JobsPerWorker) {
  struct Case {
    std::optional<std::string> shell, staged;
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {" ", "", {}, ""},
      {" 4 ", std::nullopt, {"--n-jobs-per-worker", "4"}, ""},
      {std::nullopt, "007", {"--n-jobs-per-worker", "7"}, ""},
      {"+3", "9", {"--n-jobs-per-worker", "3"}, ""},
      {"-1", std::nullopt, {}, "N_JOBS_PER_WORKER must be a non-negative integer: invalid digit found in string"},
      {std::nullopt, "many", {}, "N_JOBS_PER_WORKER must be a non-negative integer: invalid digit found in string"},
  };
  for (const auto& c : cases) {
    fs::remove(tmp / ".env");
    if (c.staged) tmp.write(".env", "N_JOBS_PER_WORKER=" + *c.staged + "\n");
    Environment env = c.shell ? Environment{{{"N_JOBS_PER_WORKER", *c.shell}}} : Environment{};
    if (!c.error.empty()) {
      EXPECT_EQ(test::error_text([&] { command(ProjectLanguage::Python, env); }), c.error);
      continue;
    }
    EXPECT_EQ(extra_args(command(ProjectLanguage::Python, env)), c.args);
  }
}

TEST_F(DevServerCommand, StagedValuesAndShellValues) {
  tmp.write(".env",
            "QUILLMERE_API_KEY=staged-key\nVYR_SEALWICK_PRINCIPAL_ID=staged-principal\n"
            "QUILLMERE_ENDPOINT=https://staged.test\nVYR_PUBLIC_API_URL=https://pub.test\n");
  Environment env{{{"QUILLMERE_API_KEY", "shell-key"},
                   {"VYR_SEALWICK_PRINCIPAL_ID", "shell-principal"},
                   {"VYR_CHANNEL_API_URL", "http://channel.test"},
                   {"KEEP", "me"}}};
  // The shell's key is kept over the staged one, while the staged endpoint, principal and public
  // URL are used. Unrelated variables such as KEEP pass through, and VYR_LOCAL_DEV is set to 1.
  auto c = command(ProjectLanguage::Python, env);
  // The shell's key is inherited, the staged principal wins over the shell's.
  EXPECT_EQ(c.env.get("QUILLMERE_API_KEY"), "shell-key");
  EXPECT_EQ(c.env.get("VYR_SEALWICK_PRINCIPAL_ID"), "staged-principal");
  EXPECT_EQ(c.env.get("QUILLMERE_ENDPOINT"), "https://staged.test");
  EXPECT_EQ(c.env.get("VYR_PUBLIC_API_URL"), "https://pub.test");
  EXPECT_EQ(c.env.get("VYR_CHANNEL_API_URL"), "http://channel.test");
  EXPECT_EQ(c.env.get("VYR_LOCAL_DEV"), "1");
  EXPECT_EQ(c.env.get("KEEP"), "me");
  EXPECT_EQ(c.env.get("NODE_OPTIONS"), std::nullopt);  // Python leaves it alone
  EXPECT_EQ(c.cwd, tmp.path());
  // The channel URL from the shell is also written into the staged .env.
  EXPECT_EQ(load_dotenv(tmp / ".env").at("VYR_CHANNEL_API_URL"), "http://channel.test");
}

TEST_F(DevServerCommand, ChannelUrlFallsBackToTheLocalUrl) {
  // With no channel URL given, the invocation's local URL is used and written to the staged .env.
  auto c = command(ProjectLanguage::TypeScript, Environment{});
  EXPECT_EQ(c.env.get("VYR_CHANNEL_API_URL"), "http://localhost:2024");
  EXPECT_EQ(load_dotenv(tmp / ".env").at("VYR_CHANNEL_API_URL"), "http://localhost:2024");
}

TEST_F(DevServerCommand, NodeOptions) {
  struct Case {
    std::optional<std::string> in;
    const char* out;
  } cases[] = {
      {std::nullopt, "--preserve-symlinks"},
      {"  ", "--preserve-symlinks"},
      {"--max-old-space-size=4096", "--max-old-space-size=4096 --preserve-symlinks"},
      {"--inspect --preserve-symlinks --trace-warnings", "--inspect --preserve-symlinks --trace-warnings"},
  };
  for (const auto& c : cases) {
    Environment env = c.in ? Environment{{{"NODE_OPTIONS", *c.in}}} : Environment{};
    EXPECT_EQ(command(ProjectLanguage::TypeScript, env).env.get("NODE_OPTIONS"), c.out);
  }
}

TEST(DevServerExitError, Table) {
  using K = DevServerState::Kind;
  // A stop, or an exit with status 0, is not an error. Status 3 is a toolchain error that names
  // the status. A signal gives a message that names no signal.
  EXPECT_EQ(dev_server_exit_error({K::Stopped, {}}), std::nullopt);
  EXPECT_EQ(dev_server_exit_error({K::Exited, {0, 0}}), std::nullopt);
  auto three = dev_server_exit_error({K::Exited, {3, 0}});
  ASSERT_TRUE(three);
  EXPECT_EQ(three->chain_text(), "tessarine dev exited with status 3");
  EXPECT_EQ(classify_error_chain(*three), ErrorCategory::Toolchain);
  auto killed = dev_server_exit_error({K::Exited, {-1, SIGKILL}});
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->chain_text(), "tessarine dev was terminated by a signal");
}

// Runs the script with /bin/sh -c in the test process's own environment.
ChildCommand shell(const std::string& script) {
  ChildCommand c;
  c.program = "/bin/sh";
  c.args = {"-c", script};
  c.env = Environment::from_process();
  return c;
}

TEST(DevServerProcessTest, CtrlCStopsTheWholeGroupEvenAChildThatIgnoresSigint) {
  test::TempDir tmp;
  auto pidfile = tmp / "grandchild";
  // The shell ignores SIGINT, leaves a background sleep running and writes its pid to the file.
  // The server leads its own group, which is the group the registry records.
  auto server = spawn_registered_server(
      shell("trap '' INT; sleep 30 & echo $! > " + pidfile.string() + "; wait"));
  EXPECT_EQ(server.pgid, server.child.pid());
  ASSERT_TRUE(test::eventually([&] { return !test::read_text(pidfile).empty(); }));
  InterruptFlag flag;
  // With the flag unset the server is still running. Once the flag is set, the next check reports
  // Stopped, the whole group ends and the registry empties.
  EXPECT_EQ(check_dev_server(server, flag, {50ms, 10ms}).kind, DevServerState::Kind::Running);
  EXPECT_EQ(child_registry().groups(), std::vector<pid_t>{server.pgid});
  flag.set();
  auto state = check_dev_server(server, flag, {50ms, 10ms});
  EXPECT_EQ(state.kind, DevServerState::Kind::Stopped);
  EXPECT_TRUE(test::eventually([&] { return !process_group_alive(server.pgid); }));
  EXPECT_TRUE(child_registry().groups().empty());
}

TEST(DevServerProcessTest, AServerThatExitedReportsItsStatusAndItsGroupIsStillStopped) {
  test::TempDir tmp;
  auto pidfile = tmp / "left-behind";
  // The shell exits with 3 and leaves its sleep behind. Checking reports the exit code, and the
  // left-behind sleep is stopped too.
  auto server = spawn_registered_server(shell("sleep 30 & echo $! > " + pidfile.string() + "; exit 3"));
  ASSERT_TRUE(test::eventually([&] { return server.child.has_exited(); }));
  pid_t left = std::stoi(test::read_text(pidfile));
  InterruptFlag flag;
  auto state = check_dev_server(server, flag, {50ms, 10ms});
  EXPECT_EQ(state.kind, DevServerState::Kind::Exited);
  EXPECT_EQ(state.status.code, 3);
  EXPECT_TRUE(test::eventually([&] { return !process_alive(left); }));
}

TEST(DevServerProcessTest, MissingToolGivesTheInstallHint) {
  test::TempDir tmp;
  // PATH holds only the empty temp dir, so neither uv nor npx can be found. The error must begin
  // with the name of the missing tool.
  Environment env{{{"PATH", tmp.path().string()}}};
  for (auto language : {ProjectLanguage::Python, ProjectLanguage::TypeScript}) {
    auto inv = dev_server_args(language, {}, env);
    std::string text = test::error_text([&] { spawn_dev_server(inv, language, tmp.path(), env); });
    EXPECT_TRUE(text.starts_with(language == ProjectLanguage::Python ? "could not find `uv`." : "could not find `npx`."))
        << text;
  }
}

}  // namespace
}  // namespace vyr::dev
