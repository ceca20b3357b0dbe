/*
 * Builds, starts, watches and stops the local dev server for a compiled project in `.vyr/dev`.
 * dev_server_args picks the runner (uv for Python, npx otherwise) with pinned tool versions, and
 * turns the options into flags and a local URL. dev_server_command adds a job count and the
 * child's environment. It takes platform values from the staged `.env` where the process
 * environment leaves them blank, and writes the chosen channel URL back into that file.
 * spawn_dev_server starts the server as a registered child in a process group of its own.
 * check_dev_server and stop_dev_server end that group, and check_dev_port_free tries to bind the
 * port itself.
 */
#include "dev/dev_server.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>

#include <fmt/format.h>

#include "compile/managed_runtime.hpp"
#include "dev/env_staging.hpp"
#include "env.hpp"
#include "quillmere/env_file_update.hpp"
#include "util/text.hpp"
#include "util/unique_fd.hpp"

namespace fs = std::filesystem;

namespace vyr::dev {
namespace {

// Both an absent name and a value that non_blank rejects give none.
std::optional<std::string> staged_value(const DotenvMap& staged, const char* name) {
  auto it = staged.find(name);
  return it == staged.end() ? std::nullopt : non_blank(it->second);
}

// One leading '+' is accepted, then decimal digits must fill the rest. For example, "+4" gives 4,
// while "", "+", "4x" and "-1" fail as invalid digits. A value above 2^64-1 fails as too large.
std::uint64_t parse_jobs(const std::string& text) {
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    std::string why = ec == std::errc::result_out_of_range ? "number too large to fit in target type"
                                                           : "invalid digit found in string";
    throw error_msg(why).context("N_JOBS_PER_WORKER must be a non-negative integer");
  }
  return value;
}

// Whether binding a listening socket to the address fails because the address is in use. Reuse
// of addresses is asked for, as servers do, so that connections of an earlier server that are
// still closing do not count.
bool address_in_use(const addrinfo& address) {
  // A socket that cannot be created counts as free. errno is read right after bind, so a
  // successful bind or a failure for another reason both give false.
  UniqueFd fd(::socket(address.ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  return ::bind(fd.get(), address.ai_addr, address.ai_addrlen) != 0 && errno == EADDRINUSE;
}

// Only whole whitespace-separated words match, so "--preserve-symlinks=x" or a longer word
// containing the flag does not count.
bool has_word(std::string_view text, std::string_view word) {
  for (const auto& part : split_white_space(text)) {
    if (part == word) return true;
  }
  return false;
}

}  // namespace

fs::path dev_build_dir(const fs::path& root) { return root / ".vyr" / "dev"; }

std::string dev_server_url(const DevServerOptions& options) {
  std::uint16_t port = options.port.value_or(kDefaultDevPort);
  std::string host = options.hostname ? std::string(trim_ascii(*options.hostname)) : "";
  if (host.empty() || host == "0.0.0.0" || host == "::") host = "localhost";
  if (host.find(':') != std::string::npos && !host.starts_with('[')) return fmt::format("http://[{}]:{}", host, port);
  return fmt::format("http://{}:{}", host, port);
}

DevServerInvocation dev_server_args(compile::ProjectLanguage language, const DevServerOptions& options,
                                    const Environment& env) {
  DevServerInvocation out;
  if (language == compile::ProjectLanguage::Python) {
    out.program = "uv";
    out.args = {"run",
                "--with",
                fmt::format("{}{}", "tessarine-cli[inmem]", ">=0.4.36"),
                "--with",
                fmt::format("tessarine-api=={}", compile::runhall_api_version(env)),
                "--with",
                fmt::format("tessarine-runtime-inmem=={}", "0.36.0rc9"),
                "tessarine",
                "dev"};
  } else {
    out.program = "npx";
    out.args = {"--yes", fmt::format("{}@{}", "@orvane/tessarine-cli", "^1.5.1"), "dev"};
  }
  // Only options that were set become flags, so the server otherwise keeps its own defaults.
  // local_url still assumes kDefaultDevPort when no port is given.
  if (options.port) {
    out.args.push_back("--port");
    out.args.push_back(std::to_string(*options.port));
  }
  if (options.hostname) {
    out.args.push_back("--host");
    out.args.push_back(*options.hostname);
  }
  if (options.no_browser) out.args.push_back("--no-browser");
  if (options.no_reload) out.args.push_back("--no-reload");
  if (options.tunnel) out.args.push_back("--tunnel");
  out.local_url = dev_server_url(options);
  return out;
}

ChildCommand dev_server_command(const DevServerInvocation& invocation, compile::ProjectLanguage language,
                                const fs::path& build_dir, const Environment& env) {
  const fs::path staged_path = build_dir / ".env";
  ChildCommand command;
  command.program = invocation.program;
  command.args = invocation.args;
  command.cwd = build_dir;
  Environment child_env = env;

  DotenvMap staged = load_dotenv(staged_path);
  // An exported N_JOBS_PER_WORKER wins over the staged one. A bad value throws before anything is
  // spawned, and the parsed number is passed on, so "+8" reaches the server as "8".
  auto jobs = non_blank(env.get("N_JOBS_PER_WORKER"));
  if (!jobs) jobs = staged_value(staged, "N_JOBS_PER_WORKER");
  if (jobs) {
    command.args.push_back("--n-jobs-per-worker");
    command.args.push_back(std::to_string(parse_jobs(*jobs)));
  }

  staged = load_dotenv(staged_path);
  // These three come from the staged file only where the process environment has no non-blank
  // value. The principal id below, in contrast, is taken from the staged file whenever it is
  // staged.
  for (const char* name : {"QUILLMERE_API_KEY", "QUILLMERE_ENDPOINT", "QUILLMERE_WORKSPACE_ID"}) {
    if (non_blank(env.get(name))) continue;
    if (auto value = staged_value(staged, name)) child_env = child_env.with(name, *value);
  }
  if (auto principal = staged_value(staged, "VYR_SEALWICK_PRINCIPAL_ID")) {
    child_env = child_env.with("VYR_SEALWICK_PRINCIPAL_ID", *principal);
  }
  if (!non_blank(env.get("VYR_PUBLIC_API_URL"))) {
    if (auto value = staged_value(staged, "VYR_PUBLIC_API_URL")) child_env = child_env.with("VYR_PUBLIC_API_URL", *value);
  }

  staged = load_dotenv(staged_path);
  // Order of choice: exported VYR_CHANNEL_API_URL, staged VYR_CHANNEL_API_URL, exported
  // TESSARINE_API_URL, staged TESSARINE_API_URL, then the local server URL. The winner is written
  // into the staged file and given to the child.
  std::optional<std::string> channel = non_blank(env.get("VYR_CHANNEL_API_URL"));
  if (!channel) channel = staged_value(staged, "VYR_CHANNEL_API_URL");
  if (!channel) channel = non_blank(env.get("TESSARINE_API_URL"));
  if (!channel) channel = staged_value(staged, "TESSARINE_API_URL");
  std::string channel_url = channel.value_or(invocation.local_url);
  quillmere::upsert_env_var(staged_path, "VYR_CHANNEL_API_URL", channel_url, kStagedFile);
  child_env = child_env.with("VYR_CHANNEL_API_URL", channel_url);

  child_env = child_env.with("VYR_LOCAL_DEV", "1");

  // For example, with NODE_OPTIONS unset or blank the child gets "--preserve-symlinks".
  // "--max-old-space-size=4096" becomes "--max-old-space-size=4096 --preserve-symlinks", and a
  // value that already holds the word is passed unchanged.
  if (language == compile::ProjectLanguage::TypeScript) {
    auto current = env.get("NODE_OPTIONS");
    std::string value = "--preserve-symlinks";
    if (current && has_word(*current, "--preserve-symlinks")) {
      value = *current;
    } else if (current && !trim_ascii(*current).empty()) {
      value = *current + " --preserve-symlinks";
    }
    child_env = child_env.with("NODE_OPTIONS", value);
  }
  command.env = std::move(child_env);
  return command;
}

DevServerProcess spawn_registered_server(const ChildCommand& command) {
  Child child = child_registry().spawn_registered(command, ChildGroup::Own);
  // ChildGroup::Own starts the child in a group of its own, and its pid is kept as that group's
  // id.
  pid_t pgid = child.pid();
  return DevServerProcess{std::move(child), pgid};
}

Error tool_launch_error(compile::ProjectLanguage language, const std::string& program, Error cause) {
  auto* io = cause.find<IoError>();
  // Only a not-found launch failure is replaced by advice naming the runner to install. Any other
  // cause keeps its chain under a "failed to launch" context.
  if (io && io->kind() == IoKind::NotFound) {
    if (language == compile::ProjectLanguage::Python) {
      return error_msg(
          "could not find `uv`. Install uv to let `vyr dev` resolve the Python Tessarine dev server "
          "(`tessarine-cli[inmem]`) from the compiled build");
    }
    return error_msg("could not find `npx`. Install Node.js (which bundles npx) to run the Tessarine dev server");
  }
  return std::move(cause).context(fmt::format("failed to launch `{}`", program));
}

DevServerProcess spawn_dev_server(const DevServerInvocation& invocation, compile::ProjectLanguage language,
                                  const fs::path& build_dir, const Environment& env) {
  ChildCommand command = dev_server_command(invocation, language, build_dir, env);
  try {
    return spawn_registered_server(command);
  } catch (Error& e) {
    throw tool_launch_error(language, invocation.program, std::move(e));
  }
}

DevServerState check_dev_server(DevServerProcess& server, const InterruptFlag& flag, GroupStopTimings timings) {
  // While the server runs and no interrupt is set, nothing happens. Otherwise the group is
  // stopped, and Exited versus Stopped tells whether the server had ended before this call stopped
  // it.
  if (!server.child.has_exited() && !flag.is_set()) return {};
  auto status = stop_dev_server(server, timings);
  if (status) return {DevServerState::Kind::Exited, *status};
  return {DevServerState::Kind::Stopped, {}};
}

std::optional<ExitStatus> stop_dev_server(DevServerProcess& server, GroupStopTimings timings) {
  // Sampled before terminating, so an exit caused by terminate_child is reported as Stopped rather
  // than as the server's own exit.
  bool exited_before = server.child.reaped() || server.child.has_exited();
  // The group is signalled even when its leader has ended: whatever the server left running in
  // it must not outlive it.
  if (!server.child.reaped()) {
    terminate_child(server.child, timings);
  }
  ExitStatus status = server.child.wait();
  if (exited_before) return status;
  return std::nullopt;
}

std::optional<Error> dev_server_exit_error(const DevServerState& state) {
  if (state.kind != DevServerState::Kind::Exited) return std::nullopt;
  // A signal is reported before any code is looked at. Code 0 gives no error; any other code names
  // the status.
  if (state.status.signal != 0) {
    return categorized_error(ErrorCategory::Toolchain, "tessarine dev was terminated by a signal");
  }
  if (state.status.code == 0) return std::nullopt;
  return categorized_error(ErrorCategory::Toolchain, fmt::format("tessarine dev exited with status {}", state.status.code));
}

void check_dev_port_free(const DevServerOptions& options) {
  const std::uint16_t port = options.port.value_or(kDefaultDevPort);
  std::string host = options.hostname ? std::string(trim_white_space(*options.hostname)) : std::string();
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty() || host == "localhost") host = "127.0.0.1";
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  // A host that getaddrinfo cannot resolve skips the check instead of failing.
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return;
  bool in_use = false;
  // Stops at the first resolved address found in use.
  for (const addrinfo* a = found; a && !in_use; a = a->ai_next) in_use = address_in_use(*a);
  ::freeaddrinfo(found);
  if (in_use) {
    // The remark about the default port appears only when --port was not given.
    throw user_input_error(fmt::format(
        "port {} is already in use{}: stop what listens on it, or start the dev server on another port with --port",
        port, options.port ? "" : " (the dev server's default)"));
  }
}

}  // namespace vyr::dev
