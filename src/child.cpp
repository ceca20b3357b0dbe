/*
 * Starts child processes with posix_spawn, waits for them, and runs a command to its end with its
 * output captured. spawn_child finds the program on PATH, wires each standard stream (inherited,
 * /dev/null, a pipe or a given descriptor), resets signal dispositions and the mask, and can put
 * the child in a process group of its own; the Child it returns owns the parent's pipe ends. Child
 * first waits with WNOWAIT and leaves the reaping to its registry when it has one, so the group id
 * can still be signalled until then. run_captured spawns in a group of its own, drives stdin and
 * both outputs with poll, and enforces its time-out and the Ctrl-C flag by signalling the whole
 * group.
 */
#include "child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "child_registry.hpp"
#include "util/error.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vyr {

namespace {

constexpr const char* kBuildArtifactsToken = "VYR_BUILD_ARTIFACTS_TOKEN";

struct PipePair {
  UniqueFd read_end, write_end;
};

PipePair make_pipe() {
  int fd[2];
  // O_CLOEXEC keeps the parent's ends out of every exec. The child's end still reaches the child
  // because dup2 onto 0, 1 or 2 clears that flag on the copy.
  if (::pipe2(fd, O_CLOEXEC) != 0) throw io_error(errno).context("failed to create a pipe");
  return {UniqueFd(fd[0]), UniqueFd(fd[1])};
}

bool is_executable_file(const std::filesystem::path& p) {
  struct stat st {};
  // Excludes directories and non-executable files; stat follows symlinks.
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// Takes an errno-style number, either ENOENT for a missing program or the code that posix_spawn
// returns.
Error start_error(int errno_value) {
  return Error(std::make_shared<IoError>(io_kind_from_errno(errno_value), os_error_text(errno_value), errno_value));
}

// RAII for the posix_spawn attribute objects.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  // Not copyable, because a copy would destroy the same attribute objects twice.
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// Wires child descriptor `target` as asked; a pipe's parent end goes to parent_end.
// Pipe ends that stay with the child are kept alive in child_ends until the spawn is done.
void wire_stream(SpawnSetup& setup, const Stdio& stdio, int target, UniqueFd& parent_end,
                 std::vector<UniqueFd>& child_ends) {
  switch (stdio.kind) {
    case Stdio::Kind::Inherit:
      break;
    case Stdio::Kind::Null:
      posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
      break;
    case Stdio::Kind::Pipe: {
      auto pipe = make_pipe();
      if (target == 0) {
        posix_spawn_file_actions_adddup2(&setup.actions, pipe.read_end.get(), target);
        parent_end = std::move(pipe.write_end);
        child_ends.push_back(std::move(pipe.read_end));
      } else {
        posix_spawn_file_actions_adddup2(&setup.actions, pipe.write_end.get(), target);
        parent_end = std::move(pipe.read_end);
        child_ends.push_back(std::move(pipe.write_end));
      }
      break;
    }
    case Stdio::Kind::Fd:
      // `stdio.fd` is duplicated into the child but not owned or closed here.
      posix_spawn_file_actions_adddup2(&setup.actions, stdio.fd, target);
      break;
  }
}

ExitStatus wait_child(pid_t pid) {
  int status = 0;
  // Retries when a signal interrupts the wait; any other failure throws.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw io_error(errno).context("failed to wait for a child process");
  }
  return ExitStatus::from_wait_status(status);
}

}  // namespace

std::string describe_exit(const ExitStatus& status) {
  // A non-negative code means a normal exit; otherwise the signal is reported.
  if (status.code >= 0) return "exit status: " + std::to_string(status.code);
  return "signal: " + std::to_string(status.signal);
}

void OutputTail::keep(std::string_view more) {
  bytes.append(more);
  // Dropped in large steps, so that a stream that never stops costs little to follow.
  if (bytes.size() > 2 * kKeptOutputBytes) {
    bytes.erase(0, bytes.size() - kKeptOutputBytes);
    cut = true;
  }
}

std::string child_failure_text(std::string_view display, const ChildResult& result) {
  auto message = fmt::format("{} failed ({})", display, describe_exit(result.status()));
  // stderr is preferred whenever it holds non-whitespace text; otherwise stdout is used. The
  // output may not be valid UTF-8, hence the lossy conversion.
  const bool from_err = !trim_ascii(result.err).empty();
  const std::string excerpt =
      from_err ? output_excerpt(result.err, result.err_cut) : output_excerpt(result.out, result.out_cut);
  if (excerpt.empty()) return message;
  message += ":\n";
  message += utf8_lossy(excerpt);
  return message;
}

ExitStatus ExitStatus::from_wait_status(int status) {
  ExitStatus result;
  // Only one of `code` and `signal` is set; a status that is neither an exit nor a signal sets
  // neither.
  if (WIFEXITED(status)) {
    result.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

// The source is left with pid -1 and no registry, so its destructor does nothing.
Child::Child(Child&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)),
      m_leads_group(other.m_leads_group),
      m_registry(std::exchange(other.m_registry, nullptr)),
      m_status(other.m_status),
      m_stdin(std::move(other.m_stdin)),
      m_stdout(std::move(other.m_stdout)),
      m_stderr(std::move(other.m_stderr)) {}

Child::~Child() {
  if (m_pid <= 0 || reaped()) return;
  try {
    // A child still running is killed, with its whole group when it leads one, and then reaped.
    // Errors are swallowed because a destructor must not throw.
    if (!has_exited()) ::kill(m_leads_group ? -m_pid : m_pid, SIGKILL);
    wait();
  } catch (...) {
    // Nothing more can be done for a child that cannot be waited for.
  }
}

bool Child::has_exited() {
  if (reaped()) return true;
  siginfo_t info{};
  // WNOWAIT leaves the child waitable. With WNOHANG a running child returns 0 and leaves si_pid
  // zero, hence the pid comparison.
  while (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) throw io_error(errno).context("failed to query a child process");
  }
  return info.si_pid == m_pid;
}

ExitStatus Child::reap_now() {
  m_status = wait_child(m_pid);
  return *m_status;
}

std::optional<ExitStatus> Child::reap_exited(bool block) {
  // With a registry, the registry reaps and so decides when the pid and group id are released;
  // otherwise waitpid reaps at once.
  if (m_registry) return m_registry->reap_member(*this, block);
  return reap_now();
}

std::optional<ExitStatus> Child::try_wait() {
  if (m_status) return m_status;
  if (!has_exited()) return std::nullopt;
  return reap_exited(false);
}

ExitStatus Child::wait() {
  if (m_status) return *m_status;
  // Wait for the exit without reaping, so the registry decides when the group id is released.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) throw io_error(errno).context("failed to wait for a child process");
  }
  // The dereference relies on a blocking reap returning a status.
  return *reap_exited(true);
}

std::optional<std::filesystem::path> resolve_program(const std::string& program, const Environment& env) {
  if (program.empty()) return std::nullopt;
  // A name containing '/' is checked as given, relative to the current directory, and PATH is not
  // searched.
  if (program.find('/') != std::string::npos) {
    if (is_executable_file(program)) return std::filesystem::path(program);
    return std::nullopt;
  }
  const std::string path = env.get("PATH").value_or("");
  std::size_t start = 0;
  // An empty PATH segment means ".". "/bin::/usr/bin" tries /bin, . and /usr/bin, and an empty or
  // unset PATH tries only ".".
  while (start <= path.size()) {
    auto end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::filesystem::path dir = end > start ? std::filesystem::path(path.substr(start, end - start))
                                            : std::filesystem::path(".");
    auto candidate = dir / program;
    if (is_executable_file(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

Child spawn_child(const ChildCommand& command, bool new_group) {
  auto resolved = resolve_program(command.program, command.env);
  if (!resolved) throw start_error(ENOENT);
  // The child changes directory before exec, so a relative program path must not depend on it.
  std::error_code ec;
  // Made absolute against the parent's directory; when that fails, the resolved path is kept as it
  // is.
  auto absolute_program = std::filesystem::absolute(*resolved, ec);
  if (!ec) resolved = absolute_program;

  // Checked before spawning, because a missing directory would otherwise fail the spawn with
  // ENOENT and read as a missing program.
  if (command.cwd) {
    std::error_code dir_ec;
    if (!std::filesystem::is_directory(*command.cwd, dir_ec)) {
      // Not NotFound: that kind means the program itself is missing.
      throw Error(std::make_shared<IoError>(IoKind::Other,
                                            fmt::format("working directory {} does not exist", command.cwd->string())));
    }
  }

  Child child;
  SpawnSetup setup;
  std::vector<UniqueFd> child_ends;
  wire_stream(setup, command.stdin_stream, 0, child.m_stdin, child_ends);
  wire_stream(setup, command.stdout_stream, 1, child.m_stdout, child_ends);
  wire_stream(setup, command.stderr_stream, 2, child.m_stderr, child_ends);
  if (command.cwd) posix_spawn_file_actions_addchdir_np(&setup.actions, command.cwd->c_str());

  sigset_t defaults, empty;
  // Every signal that can be reset is returned to its default, and the mask is emptied, so ignored
  // or blocked signals do not carry over. SIGKILL and SIGSTOP cannot be changed.
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  posix_spawnattr_setsigmask(&setup.attr, &empty);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (new_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 makes the child's group id its own pid, which is why -pid signals the whole group.
    posix_spawnattr_setpgroup(&setup.attr, 0);
  }
  posix_spawnattr_setflags(&setup.attr, flags);

  std::vector<std::string> argv_store;
  // argv[0] is the program as given, not the resolved path. The strings in argv_store must outlive
  // posix_spawn.
  argv_store.push_back(command.program);
  argv_store.insert(argv_store.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The build-artifacts token is removed from the child's environment unless the command asks to
  // pass it.
  auto env_store = command.pass_build_artifacts_token ? command.env.to_entries()
                                                      : command.env.without(kBuildArtifactsToken).to_entries();
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, resolved->c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  // posix_spawn returns its error number instead of setting errno.
  if (rc != 0) throw start_error(rc);
  child.m_pid = pid;
  child.m_leads_group = new_group;
  return child;
}

Child spawn(const ChildCommand& command) { return spawn_registered(command, ChildGroup::Shared); }

ChildResult run_captured(const ChildCommand& command) {
  ChildCommand wired = command;
  // stdin is a pipe only when there is data to send; otherwise it is /dev/null.
  wired.stdin_stream = command.stdin_data ? Stdio::pipe() : Stdio::null();
  wired.stdout_stream = Stdio::pipe();
  wired.stderr_stream = Stdio::pipe();
  // Checked early so that a missing program gets NotFound with its name instead of a spawn
  // failure.
  if (!resolve_program(command.program, command.env)) {
    throw io_error(IoKind::NotFound, fmt::format("{}: program not found", command.program));
  }
  // Uses the command's own flag, else the installed Ctrl-C flag. When the flag is already set,
  // nothing is spawned.
  const InterruptFlag* interrupt = command.interrupt ? command.interrupt : installed_ctrl_c_flag();
  if (interrupt && interrupt->is_set()) throw interrupted_error();
  // Its streams are vyr's pipes, so the child needs nothing of the terminal: it gets a group of
  // its own, which a time-out or the termination path stops as a whole.
  Child child = with_context(fmt::format("failed to start {}", command.program),
                             [&] { return spawn_registered(wired, ChildGroup::Own); });
  UniqueFd in = child.take_stdin(), out = child.take_stdout(), err = child.take_stderr();

  ChildResult result;
  OutputTail out_kept, err_kept;
  std::string_view pending_in = command.stdin_data ? std::string_view(*command.stdin_data) : std::string_view();
  if (in) {
    ::fcntl(in.get(), F_SETFL, ::fcntl(in.get(), F_GETFL) | O_NONBLOCK);
    // Empty data closes stdin at once, so the child sees EOF.
    if (pending_in.empty()) in.reset();
  }
  const bool has_deadline = command.timeout.has_value();
  const auto deadline = std::chrono::steady_clock::now() + command.timeout.value_or(std::chrono::milliseconds(0));
  // Set once the flag is seen: when the group gets SIGKILL unless it has ended by then.
  std::optional<std::chrono::steady_clock::time_point> kill_at;
  char buf[65536];
  // The loop ends when both output pipes reach EOF or close, whether or not stdin is finished.
  while (out || err) {
    // SIGINT goes to the group first, and SIGKILL follows once `interrupt_grace` has passed.
    if (interrupt && !kill_at && interrupt->is_set()) {
      ::kill(-child.pid(), SIGINT);
      kill_at = std::chrono::steady_clock::now() + command.interrupt_grace;
    }
    if (kill_at && std::chrono::steady_clock::now() >= *kill_at) break;
    pollfd fds[3];
    int n = 0;
    int idx_out = -1, idx_err = -1, idx_in = -1;
    if (out) { idx_out = n; fds[n++] = {out.get(), POLLIN, 0}; }
    if (err) { idx_err = n; fds[n++] = {err.get(), POLLIN, 0}; }
    if (in) { idx_in = n; fds[n++] = {in.get(), POLLOUT, 0}; }
    int wait_ms = -1;
    if (has_deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        result.timed_out = true;
        // The leader is not reaped yet, so the group id is still ours to signal.
        ::kill(-child.pid(), SIGKILL);
        break;
      }
      // Waits at most one second with a deadline, and 50 ms while a flag is watched. For example,
      // 3200 ms left with a flag gives a 50 ms wait.
      wait_ms = static_cast<int>(std::min<long long>(left.count(), 1000));
    }
    // The flag is looked at between short waits.
    if (interrupt) wait_ms = wait_ms < 0 ? 50 : std::min(wait_ms, 50);
    int ready = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      // Any poll failure other than EINTR ends the loop, and the child is still waited for below.
      break;
    }
    auto drain = [&](int idx, UniqueFd& fd, OutputTail& sink, OutputKept kept) {
      // POLLHUP and POLLERR are read too, so that a read of 0 is seen and the pipe closed.
      if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
      ssize_t got = ::read(fd.get(), buf, sizeof buf);
      if (got > 0) {
        const std::string_view bytes(buf, static_cast<std::size_t>(got));
        // Tail keeps only the bounded end of the output; any other setting keeps all of it.
        if (kept == OutputKept::Tail) {
          sink.keep(bytes);
        } else {
          sink.bytes.append(bytes);
        }
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd.reset();
      }
    };
    drain(idx_out, out, out_kept, command.stdout_kept);
    drain(idx_err, err, err_kept, command.stderr_kept);
    if (idx_in >= 0 && (fds[idx_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t wrote = ::write(in.get(), pending_in.data(), pending_in.size());
      if (wrote > 0) pending_in.remove_prefix(static_cast<std::size_t>(wrote));
      // stdin closes once all data is written or on a write error other than EAGAIN or EINTR.
      if ((wrote < 0 && errno != EAGAIN && errno != EINTR) || pending_in.empty()) in.reset();
    }
  }
  // Closed before waiting, so a child still reading stdin sees EOF instead of blocking forever.
  in.reset();
  // Also what the leader left in its group once it ended; the leader is not reaped yet, so the
  // group id is still ours to signal.
  if (kill_at) ::kill(-child.pid(), SIGKILL);
  // After a time-out the status reflects the SIGKILL, and the result is returned with `timed_out`
  // set. An interrupted run is reaped first and then throws.
  auto status = child.wait();
  if (kill_at) throw interrupted_error();
  result.exit_code = status.code;
  result.signal = status.signal;
  result.out = std::move(out_kept.bytes);
  result.out_cut = out_kept.cut;
  result.err = std::move(err_kept.bytes);
  result.err_cut = err_kept.cut;
  return result;
}

}  // namespace vyr
