// Every child process of vyr is started here: explicit environment and working
// directory, chosen wiring of the standard streams, and in the child the default
// disposition of every signal with an empty signal mask (so signals that vyr blocks or
// ignores, SIGTERM and SIGHUP among them, behave normally there). The build-artifacts
// token never reaches a child.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "interrupt.hpp"
#include "util/environment.hpp"
#include "util/unique_fd.hpp"

namespace vyr {

class ChildRegistry;

// How much of an output stream run_captured() keeps.
enum class OutputKept {
  // Every byte, for output the caller reads.
  All,
  // Only its end (OutputTail), for output that only a failure message shows.
  Tail,
};

// How one standard stream of a child is wired.
struct Stdio {
  enum class Kind { Inherit, Null, Pipe, Fd };
  Kind kind = Kind::Inherit;
  int fd = -1;  // for Kind::Fd; the caller keeps owning it

  // The same stream as vyr's own (the terminal, as a rule).
  static Stdio inherit() { return {Kind::Inherit, -1}; }
  // The null device.
  static Stdio null() { return {Kind::Null, -1}; }
  // A pipe whose other end the Child holds (take_stdin/take_stdout/take_stderr).
  static Stdio pipe() { return {Kind::Pipe, -1}; }
  // A duplicate of an open descriptor, such as a log file.
  static Stdio to_fd(int fd) { return {Kind::Fd, fd}; }
};

struct ChildCommand {
  // Looked up on the PATH of `env` when it holds no slash.
  std::string program;
  std::vector<std::string> args;
  // The child's whole environment (VYR_BUILD_ARTIFACTS_TOKEN is always left out).
  Environment env;
  std::optional<std::filesystem::path> cwd;

  // Wiring used by spawn() and spawn_registered(); run_captured() ignores it.
  Stdio stdin_stream = Stdio::inherit();
  Stdio stdout_stream = Stdio::inherit();
  Stdio stderr_stream = Stdio::inherit();

  // For run_captured(): written to the child's standard input, which is then closed;
  // none gives /dev/null.
  std::optional<std::string> stdin_data;
  // For run_captured(): the child is killed (SIGKILL to its process group) once this runs out.
  std::optional<std::chrono::milliseconds> timeout;
  // For run_captured(): how much of standard output and of standard error is kept.
  OutputKept stdout_kept = OutputKept::All;
  OutputKept stderr_kept = OutputKept::All;
  // For run_captured(): Ctrl-C as a flag. Once it is set, the child's group gets SIGINT and,
  // when it is still there after interrupt_grace, SIGKILL; run_captured then throws
  // interrupted_error(). Null: the process-wide flag, once a command has installed it.
  const InterruptFlag* interrupt = nullptr;
  std::chrono::milliseconds interrupt_grace{1000};

  // Lets VYR_BUILD_ARTIFACTS_TOKEN through; only for running vyr itself under test.
  bool pass_build_artifacts_token = false;
};

// How a child ended.
struct ExitStatus {
  // Exit code, or -1 when a signal ended the child.
  int code = -1;
  // Signal number that ended the child, or 0.
  int signal = 0;

  bool success() const { return code == 0; }
  static ExitStatus from_wait_status(int status);
  bool operator==(const ExitStatus&) const = default;
};

// "exit status: {code}" or "signal: {number}", for messages about a child that ended.
std::string describe_exit(const ExitStatus& status);

// What is kept of the bytes read from one output stream of a child: the last ones. Past twice
// kKeptOutputBytes, all but the last kKeptOutputBytes are dropped, so following a stream that
// never stops costs little time and memory; what is left is enough for the tail a failure shows.
inline constexpr std::size_t kKeptOutputBytes = 64 * 1024;
struct OutputTail {
  std::string bytes;
  // Whether earlier bytes were dropped.
  bool cut = false;

  void keep(std::string_view more);
};

struct ChildResult {
  // Exit code, or -1 when a signal ended the child.
  int exit_code = -1;
  // Signal number that ended the child, or 0.
  int signal = 0;
  bool timed_out = false;
  std::string out;
  std::string err;
  // Whether earlier bytes of a stream kept as OutputKept::Tail were dropped.
  bool out_cut = false;
  bool err_cut = false;

  bool success() const { return exit_code == 0; }
  ExitStatus status() const { return {exit_code, signal}; }
};

// "{display} failed ({how the child ended})", then ":", a line feed and what it said: the
// bounded tail (output_excerpt) of its standard error, or of its standard output when that is
// blank, in lossy UTF-8. Nothing more when both are blank. Other control characters are left
// for the printer of the message to escape.
std::string child_failure_text(std::string_view display, const ChildResult& result);

// A started child process. Move-only. A child still running when its Child is destroyed
// is killed (its whole group when it leads one) and reaped, so none is left behind.
class Child {
 public:
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) = delete;
  Child(const Child&) = delete;
  ~Child();

  pid_t pid() const { return m_pid; }
  // Whether the child leads a process group of its own (its group id is its pid).
  bool leads_group() const { return m_leads_group; }
  // Whether it has been reaped (its exit status is known).
  bool reaped() const { return m_status.has_value(); }

  // The parent's ends of the pipes asked for with Stdio::pipe(); empty otherwise or once taken.
  UniqueFd take_stdin() { return std::move(m_stdin); }
  UniqueFd take_stdout() { return std::move(m_stdout); }
  UniqueFd take_stderr() { return std::move(m_stderr); }

  // Whether the child has exited, without blocking and without reaping it, so that its
  // process group id stays taken. Throws Error when the child cannot be queried.
  bool has_exited();

  // The exit status once the child has exited (reaping it), none while it runs.
  // Never blocks, except that a registered child is not reaped while its registry is
  // signalling groups for shutdown. Throws Error when the child cannot be queried.
  std::optional<ExitStatus> try_wait();

  // Blocks until the child exits and reaps it. Throws Error when the wait fails.
  ExitStatus wait();

 private:
  friend Child spawn_child(const ChildCommand&, bool);
  friend class ChildRegistry;
  Child() = default;
  // Reaps a child known to have exited; none when a registered child must stay unreaped
  // for now (block = false).
  std::optional<ExitStatus> reap_exited(bool block);
  // waitpid on a child known to have exited; records and returns its status.
  ExitStatus reap_now();

  pid_t m_pid = -1;
  bool m_leads_group = false;
  // The registry the group was entered in; it must not be reaped while that registry
  // may still signal the group.
  ChildRegistry* m_registry = nullptr;
  std::optional<ExitStatus> m_status;
  UniqueFd m_stdin, m_stdout, m_stderr;
};

// Starts the command with the stream wiring of `command`, in vyr's own process group (so it
// may use the terminal, and Ctrl-C reaches it), entered in the child registry until it is
// reaped. Throws Error whose root cause is the IoError of the start (kind NotFound when the
// program does not exist).
Child spawn(const ChildCommand& command);

// The full path of `program` on the PATH of env (or program itself when it has a slash
// and is executable); none when not found.
std::optional<std::filesystem::path> resolve_program(const std::string& program, const Environment& env);

// Runs the command to completion, capturing both output streams (each kept as stdout_kept and
// stderr_kept say, so bounded while it is read for OutputKept::Tail); the child leads a process
// group of its own and is in the child registry while it runs, so Ctrl-C at the terminal does
// not reach it: the interrupt flag stops it (see ChildCommand::interrupt).
// Throws Error (an IoError of kind NotFound when the program is missing) when it cannot start,
// and interrupted_error() when the flag was set before it started or while it ran.
ChildResult run_captured(const ChildCommand& command);

// Shared with the child registry: starts the command, as the leader of a new process group
// when new_group is set.
Child spawn_child(const ChildCommand& command, bool new_group);

}  // namespace vyr
