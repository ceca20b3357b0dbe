// Runs a program in a user namespace of its own with the map a rootless container engine writes
// from outside: 0 inside is the caller's user and group, 1 to 65536 are 100000 and on (so the
// overflow id 65534 inside is mapped too). A one-line map, as `unshare --map-root-user` makes,
// cannot have a second range: only a process outside the namespace with the right to set ids may
// write one. This program keeps its process id through the exec, so a test's signals reach the
// program it runs.
//   vyr_test_rootless_map [--groups GID,GID...] PROGRAM ARGS...
// --groups adds supplementary groups first (outside), as a user in a team's group has. Exits 125
// when the namespace cannot be made, 127 when the program cannot be run.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool write_file(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool done = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return done;
}

int fail(const char* what) {
  std::fprintf(stderr, "vyr_test_rootless_map: %s: %s\n", what, std::strerror(errno));
  return 125;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  std::vector<gid_t> groups;
  if (argc > 2 && std::strcmp(argv[1], "--groups") == 0) {
    for (char* at = argv[2]; *at != '\0';) {
      char* end = nullptr;
      const unsigned long gid = std::strtoul(at, &end, 10);
      if (end == at || (*end != ',' && *end != '\0')) {
        std::fprintf(stderr, "vyr_test_rootless_map: bad --groups %s\n", argv[2]);
        return 2;
      }
      groups.push_back(static_cast<gid_t>(gid));
      at = *end == ',' ? end + 1 : end;
    }
    first = 3;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: vyr_test_rootless_map [--groups GID,...] PROGRAM ARGS...\n");
    return 2;
  }
  if (!groups.empty()) {
    groups.push_back(::getegid());
    if (::setgroups(groups.size(), groups.data()) != 0) return fail("setgroups");
  }
  const std::string tail = "\n1 100000 65536\n";
  const std::string uid_map = "0 " + std::to_string(::geteuid()) + " 1" + tail;
  const std::string gid_map = "0 " + std::to_string(::getegid()) + " 1" + tail;
  const pid_t self = ::getpid();

  // The writer stays outside: it is forked before this process leaves for the new namespace.
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return fail("pipe");
  const pid_t writer = ::fork();
  if (writer < 0) return fail("fork");
  if (writer == 0) {
    char byte = 0;
    if (::read(ready[0], &byte, 1) != 1) ::_exit(1);
    const std::string proc = "/proc/" + std::to_string(self);
    const bool done = write_file(proc + "/uid_map", uid_map) && write_file(proc + "/gid_map", gid_map);
    ::_exit(done ? 0 : 1);
  }
  const bool unshared = ::unshare(CLONE_NEWUSER) == 0;
  const int unshare_errno = errno;
  if (!unshared) ::kill(writer, SIGKILL);
  else if (::write(ready[1], "u", 1) != 1) return fail("pipe");
  int status = 0;
  while (::waitpid(writer, &status, 0) < 0 && errno == EINTR) {
  }
  if (!unshared) {
    errno = unshare_errno;
    return fail("unshare");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    errno = EPERM;
    return fail("writing the id maps");
  }
  ::execvp(argv[first], argv + first);
  std::fprintf(stderr, "vyr_test_rootless_map: %s: %s\n", argv[first], std::strerror(errno));
  return 127;
}
