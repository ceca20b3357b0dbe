// Runs test code inside a user namespace of its own, as a rootless container runs vyr.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace vyr::test {

// Runs `fn` in a child process that has entered a new user namespace mapping only this process's
// user and group (to root inside it), and returns what `fn` returned; none when no user
// namespace can be made here (the test is then skipped). Every other user and group reads as
// unmapped inside: owners as the overflow id, ACL entries as -1. A throw from `fn` or a crash of
// the child is returned as text starting with "child: ".
std::optional<std::string> in_user_namespace(const std::function<std::string()>& fn);

}  // namespace vyr::test
