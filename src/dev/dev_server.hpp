// The local Tessarine dev server as a child of vyr: its command line and local URL, its
// environment from the staged `.env` of the dev build, and its process, which leads a process
// group of its own, is entered in the child registry, and is stopped with SIGINT and then
// SIGKILL to the whole group.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "child.hpp"
#include "child_registry.hpp"
#include "compile/project_layout.hpp"
#include "interrupt.hpp"
#include "util/environment.hpp"
#include "util/error.hpp"

namespace vyr::dev {

struct DevServerOptions {
  std::filesystem::path path = ".";
  std::optional<std::string> hostname;
  std::optional<std::uint16_t> port;
  bool no_browser = false;
  bool no_reload = false;
  bool tunnel = false;
  bool no_schedules = false;
};

struct DevServerInvocation {
  std::string program;
  std::vector<std::string> args;
  std::string local_url;
};

// A running server. Destroying it without stop_dev_server still ends the group (a child is
// never left behind), but only stop_dev_server reports how it ended.
struct DevServerProcess {
  Child child;
  pid_t pgid;
};

// Ended by itself (with its status), or stopped by vyr.
struct DevServerState {
  enum class Kind { Running, Exited, Stopped };
  Kind kind = Kind::Running;
  ExitStatus status;
};

// The port of the dev server when none is given.
inline constexpr std::uint16_t kDefaultDevPort = 2024;

// <root>/.vyr/dev
std::filesystem::path dev_build_dir(const std::filesystem::path& root);

// "http://{host}:{port}", the host bracketed when it is an IPv6 address; localhost for no host
// or a wildcard one, port 2024 unless given.
std::string dev_server_url(const DevServerOptions& options);

// Fails with a UserInput error naming the port and --port when something already listens where
// the server would: the port (2024 unless given) on the host, or on 127.0.0.1 for no host or
// "localhost". A host that does not resolve, or an address that cannot be tried, is left for the
// server itself to report.
void check_dev_port_free(const DevServerOptions& options);

// uv (Python) or npx (TypeScript) with the server's arguments. Throws the runtime API version's
// error (Python).
DevServerInvocation dev_server_args(compile::ProjectLanguage language, const DevServerOptions& options,
                                    const Environment& env);

// The child command: the invocation run in the dev build directory with `env` and the values
// of the staged `.env` the server needs. Writes VYR_CHANNEL_API_URL into the staged file.
// Throws for a bad N_JOBS_PER_WORKER or a failed write.
ChildCommand dev_server_command(const DevServerInvocation& invocation, compile::ProjectLanguage language,
                                const std::filesystem::path& dev_build_dir, const Environment& env);

// Starts the command as the leader of a new process group, entered in the child registry.
DevServerProcess spawn_registered_server(const ChildCommand& command);

// dev_server_command, then spawn_registered_server; a start failure becomes tool_launch_error.
DevServerProcess spawn_dev_server(const DevServerInvocation& invocation, compile::ProjectLanguage language,
                                  const std::filesystem::path& dev_build_dir, const Environment& env);

// The install hint for a missing uv or npx; any other start failure under "failed to launch `{}`".
Error tool_launch_error(compile::ProjectLanguage language, const std::string& program, Error cause);

// Running while the server runs and the flag is clear; otherwise the server is stopped and the
// result says whether it had ended by itself. Throws when the child cannot be queried.
DevServerState check_dev_server(DevServerProcess& server, const InterruptFlag& flag,
                                GroupStopTimings timings = {});

// SIGINT to the group, up to the grace period, SIGKILL to the group, then waits for the server.
// Returns its status when it had already ended before the stop, else none.
std::optional<ExitStatus> stop_dev_server(DevServerProcess& server, GroupStopTimings timings = {});

// Nothing for a stop or exit status 0; else the Toolchain error "tessarine dev was terminated by a
// signal" or "tessarine dev exited with status {}".
std::optional<Error> dev_server_exit_error(const DevServerState& state);

}  // namespace vyr::dev
