#include "compile/lock_file.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "child_registry.hpp"
#include "compile/build_dir.hpp"
#include "compile/local_packages.hpp"
#include "compile/manifest_io.hpp"
#include "toolchain.hpp"
#include "util/error.hpp"
#include "util/file_io.hpp"

namespace vyr::compile {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLockRecord = ".vyr-lock-input";

std::string seconds_text(std::chrono::milliseconds limit) {
  return fmt::format("{:g}", std::chrono::duration<double>(limit).count());
}

// Anything but a regular file at the lock step's own output names is removed before the step
// reads or writes them: npm writes its lock through a link at its name, and the record would be
// read through one (and a FIFO there would hold the read).
void remove_non_regular_outputs(const fs::path& build_dir) {
  for (auto name : {std::string_view("package-lock.json"), kLockRecord}) {
    const auto path = build_dir / name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) continue;
    remove_tree_no_follow(path);
  }
}

using SteadyClock = std::chrono::steady_clock;

// The child's two output pipes, read on the waiting thread between its checks, so that a child
// filling one pipe never blocks on it; reader threads of their own could be refused under a
// tight process limit. Only the end of each stream is kept (OutputTail).
class OutputPipes {
 public:
  OutputPipes(UniqueFd out, UniqueFd err) {
    m_pipes[0].fd = std::move(out);
    m_pipes[1].fd = std::move(err);
  }

  // Whether both pipes have ended (every writer closed them).
  bool ended() const { return !m_pipes[0].fd && !m_pipes[1].fd; }

  // Waits up to `wait_ms` for output and takes what came; just waits once both pipes have ended.
  void pump(int wait_ms) {
    std::array<pollfd, 2> fds{};
    std::array<Pipe*, 2> polled{};
    nfds_t count = 0;
    for (auto& pipe : m_pipes) {
      if (!pipe.fd) continue;
      fds[count] = {pipe.fd.get(), POLLIN, 0};
      polled[count++] = &pipe;
    }
    if (count == 0) {
      if (wait_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
      return;
    }
    if (::poll(fds.data(), count, wait_ms) <= 0) return;  // a signal or the time: the caller checks again
    char buffer[65536];
    for (nfds_t i = 0; i < count; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(polled[i]->fd.get(), buffer, sizeof buffer);
      if (got > 0) {
        polled[i]->output.keep(std::string_view(buffer, static_cast<std::size_t>(got)));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        polled[i]->fd.reset();
      }
    }
  }

  // Reads until both pipes end or `until` passes, whichever comes first.
  void drain_until(SteadyClock::time_point until) {
    while (!ended()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - SteadyClock::now());
      if (left.count() <= 0) return;
      pump(static_cast<int>(left.count()));
    }
  }

  // How the child ended with what was kept of its output, taken out of the pipes.
  ChildResult result(const ExitStatus& status) {
    ChildResult result;
    result.exit_code = status.code;
    result.signal = status.signal;
    result.out = std::move(m_pipes[0].output.bytes);
    result.out_cut = m_pipes[0].output.cut;
    result.err = std::move(m_pipes[1].output.bytes);
    result.err_cut = m_pipes[1].output.cut;
    return result;
  }

 private:
  struct Pipe {
    UniqueFd fd;
    OutputTail output;
  };
  std::array<Pipe, 2> m_pipes;
};

}  // namespace

std::string lock_input(const fs::path& build_dir) {
  std::string input = read_manifest_text(build_dir / "package.json");
  for (const auto& manifest : list_local_package_dirs(build_dir, "package.json")) {
    input += path_to_slash_string(manifest);
    input += read_manifest_text(build_dir / manifest);
  }
  return input;
}

bool refresh_lock_file(const fs::path& build_dir, const Environment& env, const LockRunSettings& settings) {
  remove_non_regular_outputs(build_dir);
  if (!is_regular_file_no_follow(build_dir / "package.json")) return false;
  auto input = lock_input(build_dir);
  if (is_regular_file_no_follow(build_dir / "package-lock.json") &&
      is_regular_file_no_follow(build_dir / kLockRecord)) {
    auto recorded = try_read_file(build_dir / kLockRecord);
    if (recorded && *recorded == input) return true;
  }

  ChildCommand command = npm_command(env);
  command.args = {"install", "--package-lock-only", "--include=optional"};
  command.cwd = build_dir;
  command.stdin_stream = Stdio::null();
  command.stdout_stream = Stdio::pipe();
  command.stderr_stream = Stdio::pipe();
  auto display = fmt::format("{} install --package-lock-only --include=optional", npm_name(env));
  auto run_failure = [&](Error e) { return std::move(e).context(fmt::format("failed to run {}", display)); };

  InterruptFlag* interrupt = settings.interrupt;
  if (!interrupt) {
    try {
      interrupt = &ctrl_c_flag();
    } catch (const Error&) {
      // Without the flag, Ctrl-C keeps its default and ends vyr; the run still has its time limit.
    }
  }

  std::optional<Child> spawned;
  try {
    spawned.emplace(spawn_registered(command));
  } catch (Error& e) {
    throw run_failure(std::move(e).context("failed to spawn subprocess"));
  }
  Child& child = *spawned;
  OutputPipes pipes(child.take_stdout(), child.take_stderr());

  const auto deadline = SteadyClock::now() + settings.time_limit;
  // npm stays unreaped until its pipes end as well, so that its group id stays its own: a child
  // it left behind holding them is stopped with the group at the time limit or on Ctrl-C, as a
  // hanging npm is.
  bool exited = false;
  // Checks start 1 ms apart and back off to the poll interval, so a quick npm run is noticed
  // at once while a long one still costs only one check per interval.
  auto pause = std::min(std::chrono::milliseconds(1), settings.poll_interval);
  for (;;) {
    if (!exited) {
      try {
        exited = child.has_exited();
      } catch (Error& e) {
        unregister_child(child.pid());
        throw run_failure(std::move(e).context("failed while waiting for subprocess"));
      }
    }
    if (exited && pipes.ended()) break;
    const auto now = SteadyClock::now();
    const bool interrupted = interrupt && interrupt->is_set();
    if (interrupted || now >= deadline) {
      try {
        terminate_child(child, settings.stop);
      } catch (const Error&) {
        // Stopping is best effort; the wait below reaps it either way.
      }
      unregister_child(child.pid());
      try {
        child.wait();
      } catch (const Error&) {
      }
      // The output is discarded; what is already there is read for a moment at most, since a
      // child that left the group (setsid) can hold the pipes open for ever.
      pipes.drain_until(SteadyClock::now() + settings.poll_interval);
      if (interrupted) throw run_failure(interrupted_error());
      throw run_failure(error_msg(fmt::format("subprocess timed out after {}s", seconds_text(settings.time_limit))));
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    pipes.pump(static_cast<int>(std::min(pause, left).count()));
    pause = std::min(pause * 2, settings.poll_interval);
  }
  ExitStatus status;
  try {
    status = child.wait();
  } catch (Error& e) {
    unregister_child(child.pid());
    throw run_failure(std::move(e).context("failed while waiting for subprocess"));
  }
  unregister_child(child.pid());
  if (!status.success()) throw error_msg(child_failure_text(display, pipes.result(status)));

  auto record = build_dir / kLockRecord;
  try {
    write_file_replacing(record, input);
  } catch (Error& e) {
    throw std::move(e).context(fmt::format("failed to write {}", shown_path(record)));
  }
  return true;
}

}  // namespace vyr::compile
