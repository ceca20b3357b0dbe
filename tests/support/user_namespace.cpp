#include "support/user_namespace.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string_view>

namespace vyr::test {

namespace {

bool write_proc_file(const char* path, std::string_view text) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool done = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return done;
}

// The child's answer on the pipe: one byte saying what it is, then the text.
constexpr char kReturned = 'R', kNoNamespace = 'N';

}  // namespace

std::optional<std::string> in_user_namespace(const std::function<std::string()>& fn) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return "child: pipe failed";
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return "child: fork failed";
  }
  if (pid == 0) {
    ::close(pipe_fds[0]);
    std::string answer(1, kNoNamespace);
    if (::unshare(CLONE_NEWUSER) == 0 && write_proc_file("/proc/self/setgroups", "deny") &&
        write_proc_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
        write_proc_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      try {
        answer = kReturned + fn();
      } catch (const std::exception& e) {
        answer = std::string(1, kReturned) + "child: " + e.what();
      } catch (...) {
        answer = std::string(1, kReturned) + "child: unknown exception";
      }
    }
    for (std::size_t at = 0; at < answer.size();) {
      const ssize_t n = ::write(pipe_fds[1], answer.data() + at, answer.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (answer.empty()) return "child: ended without an answer (status " + std::to_string(status) + ")";
  if (answer[0] == kNoNamespace) return std::nullopt;
  return answer.substr(1);
}

}  // namespace vyr::test
