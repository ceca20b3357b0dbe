/*
 * Runs a test function in a forked child that first changes identity: it enters a new user
 * namespace, becomes another uid and gid, or gets a mount namespace with an empty /proc. The
 * function's text result returns to the caller over a pipe. run_in_child carries the handshake.
 * The child runs enter and reports the result, then waits until the parent has run its optional
 * outside step, such as writing id maps, and has said go. Only then does it run fn and send the
 * text. The public functions differ only in their enter and outside steps, and return nullopt when
 * that setup fails.
 */
#include "support/user_namespace.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string_view>

namespace vyr::test {

namespace {

// Succeeds only when the whole text goes in through one write call, with no retry.
bool write_proc_file(const std::string& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool done = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return done;
}

// Loops over partial writes and retries writes cut short by a signal (EINTR).
bool write_all_to(int fd, std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

// The child's answer on the pipe: one byte saying whether it became what it was to be, then,
// once the parent let it go on, one byte saying what follows, then the text.
constexpr char kEntered = 'E', kGoOn = 'G', kReturned = 'R', kNotHere = 'N';

// Runs `fn` in a child process once `enter` (run in the child) made it what it is to be, and
// `outside` (run in this process with the child's pid, when given) did what only a process
// outside can do. None when either could not.
std::optional<std::string> run_in_child(const std::function<bool()>& enter, const std::function<bool(pid_t)>& outside,
                                        const std::function<std::string()>& fn) {
  // answer_pipe carries the child's bytes to the parent; go_pipe carries the parent's single go
  // byte to the child.
  int answer_pipe[2], go_pipe[2];
  if (::pipe2(answer_pipe, O_CLOEXEC) != 0) return "child: pipe failed";
  if (::pipe2(go_pipe, O_CLOEXEC) != 0) {
    ::close(answer_pipe[0]);
    ::close(answer_pipe[1]);
    return "child: pipe failed";
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    for (int fd : {answer_pipe[0], answer_pipe[1], go_pipe[0], go_pipe[1]}) ::close(fd);
    return "child: fork failed";
  }
  if (pid == 0) {
    ::close(answer_pipe[0]);
    ::close(go_pipe[1]);
    // A failed enter sends N and exits, which the parent turns into nullopt.
    if (!enter()) {
      write_all_to(answer_pipe[1], std::string(1, kNotHere));
      ::_exit(0);
    }
    write_all_to(answer_pipe[1], std::string(1, kEntered));
    char go = 0;
    // If the parent closes go_pipe without writing, read returns 0 and go stays 0, so the answer
    // below stays N.
    while (::read(go_pipe[0], &go, 1) < 0 && errno == EINTR) {
    }
    std::string answer(1, kNotHere);
    if (go == kGoOn) {
      try {
        // char + std::string yields a string, so the answer is R followed by fn's text.
        answer = kReturned + fn();
      } catch (const std::exception& e) {
        answer = std::string(1, kReturned) + "child: " + e.what();
      } catch (...) {
        answer = std::string(1, kReturned) + "child: unknown exception";
      }
    }
    write_all_to(answer_pipe[1], answer);
    ::_exit(0);
  }
  ::close(answer_pipe[1]);
  ::close(go_pipe[0]);
  std::string answer;
  char buf[4096];
  bool let_go = false;
  // Reads until EOF, which comes only when the child exits, because the parent closed its own copy
  // of the write end above.
  for (ssize_t n; (n = ::read(answer_pipe[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
    // The first byte decides. Once E arrives the child is blocked on go_pipe, so outside (for
    // example, writing the child's id maps) finishes before fn runs.
    if (!let_go && answer[0] == kEntered) {
      let_go = true;
      const bool done = !outside || outside(pid);
      write_all_to(go_pipe[1], std::string(1, done ? kGoOn : kNotHere));
      ::close(go_pipe[1]);
      go_pipe[1] = -1;
    }
  }
  ::close(answer_pipe[0]);
  // Still open only when the child never sent E.
  if (go_pipe[1] >= 0) ::close(go_pipe[1]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Example: "ERabc" gives "abc", "N" and "EN" give nullopt, and "" means the child ended before
  // reporting.
  if (answer.empty()) return "child: ended without an answer (status " + std::to_string(status) + ")";
  if (answer[0] == kNotHere) return std::nullopt;
  if (answer.size() < 2) return "child: ended without an answer (status " + std::to_string(status) + ")";
  if (answer[1] == kNotHere) return std::nullopt;
  return answer.substr(2);
}

// This process's effective group and `groups`, as the supplementary groups of a child.
bool hold_groups(std::vector<gid_t> groups) {
  if (groups.empty()) return true;
  // setgroups replaces the whole list, so the effective group is added to keep it as well.
  groups.push_back(::getegid());
  return ::setgroups(groups.size(), groups.data()) == 0;
}

}  // namespace

std::optional<std::string> in_user_namespace(const std::function<std::string()>& fn) {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  return run_in_child(
      [&] {
        // setgroups must be set to "deny" before a process without privilege may write gid_map.
        // For uid 1000 the map is "0 1000 1", so root inside is this user.
        return ::unshare(CLONE_NEWUSER) == 0 && write_proc_file("/proc/self/setgroups", "deny") &&
               write_proc_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
               write_proc_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
      },
      nullptr, fn);
}

std::optional<std::string> in_rootless_user_namespace(const std::function<std::string()>& fn,
                                                      const std::vector<gid_t>& groups) {
  if (::geteuid() != 0) return std::nullopt;
  // Example for uid 0: the uid map becomes "0 0 1\n1 100000 65536\n".
  const std::string tail = "\n1 " + std::to_string(kRootlessFirst) + " " + std::to_string(kRootlessCount) + "\n";
  const std::string uid_map = "0 " + std::to_string(::geteuid()) + " 1" + tail;
  const std::string gid_map = "0 " + std::to_string(::getegid()) + " 1" + tail;
  // Groups are set outside, while still root, before unshare moves the child into the namespace.
  return run_in_child([&] { return hold_groups(groups) && ::unshare(CLONE_NEWUSER) == 0; },
                      [&](pid_t pid) {
                        // The parent writes both maps into the child's /proc entry while the child
                        // waits for the go byte.
                        const std::string proc = "/proc/" + std::to_string(pid);
                        return write_proc_file(proc + "/uid_map", uid_map) &&
                               write_proc_file(proc + "/gid_map", gid_map);
                      },
                      fn);
}

std::optional<std::string> as_user(uid_t uid, gid_t gid, const std::vector<gid_t>& groups,
                                   const std::function<std::string()>& fn) {
  if (::geteuid() != 0) return std::nullopt;
  return run_in_child(
      [&] {
        // Groups and gid are changed before uid, because after setresuid drops root the child may
        // no longer change them.
        return ::setgroups(groups.size(), groups.data()) == 0 && ::setresgid(gid, gid, gid) == 0 &&
               ::setresuid(uid, uid, uid) == 0;
      },
      nullptr, fn);
}

std::optional<std::string> without_proc(const std::function<std::string()>& fn) {
  if (::geteuid() != 0) return std::nullopt;
  return run_in_child(
      [] {
        // Making / recursively private keeps the tmpfs mounted over /proc from spreading to other
        // mount namespaces.
        return ::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount("none", "/proc", "tmpfs", 0, nullptr) == 0;
      },
      nullptr, fn);
}

}  // namespace vyr::test
