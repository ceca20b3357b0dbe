// Runs test code as vyr runs for other users: inside a user namespace of its own, as a rootless
// container runs it, or as another user outside any namespace.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vyr::test {

// Runs `fn` in a child process that has entered a new user namespace mapping only this process's
// user and group (to root inside it), and returns what `fn` returned; none when no user
// namespace can be made here (the test is then skipped). Every other user and group reads as
// unmapped inside: owners as the overflow id, ACL entries as -1. A throw from `fn` or a crash of
// the child is returned as text starting with "child: ".
std::optional<std::string> in_user_namespace(const std::function<std::string()>& fn);

// Where the usual rootless map sends ids 1 to 65536 inside (kRootlessFirst and on), as the
// subordinate ids a rootless container engine gives a user.
inline constexpr unsigned kRootlessFirst = 100000;
inline constexpr unsigned kRootlessCount = 65536;

// The same as in_user_namespace, with the map a rootless container engine writes from outside:
// 0 inside is this process's user (and group), 1 to 65536 are kRootlessFirst and on. The id that
// every unmapped id shows as inside (65534) is then mapped too, to kRootlessFirst + 65533. The
// child holds `groups` as its supplementary groups outside, as a user in a team's group does.
// None where this process may not write such a map (only root may) or no namespace can be made.
std::optional<std::string> in_rootless_user_namespace(const std::function<std::string()>& fn,
                                                      const std::vector<gid_t>& groups = {});

// Runs `fn` in a child process that is user `uid` with group `gid` and the supplementary groups
// `groups`, without capabilities, outside any namespace. None when this process may not become
// another user (only root may).
std::optional<std::string> as_user(uid_t uid, gid_t gid, const std::vector<gid_t>& groups,
                                   const std::function<std::string()>& fn);

// Runs `fn` in a child process whose /proc is an empty folder (a mount namespace of its own), as
// in a chroot or a container without /proc: no id map can be read. None when this process may not
// make one (only root may).
std::optional<std::string> without_proc(const std::function<std::string()>& fn);

}  // namespace vyr::test
