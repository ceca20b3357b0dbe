// Which user and group ids this process's user namespace maps. Inside a user namespace (a
// rootless container) the owner, group or ACL entry of a user outside it reads back as an id
// that names nobody here (the overflow id for an owner or group, -1 in an ACL entry), so two
// such ids that read alike may stand for two different users.
#pragma once

#include <sys/types.h>

namespace vyr {

// Whether `id`, as a file's owner or an ACL entry reads, names a user of this namespace. Every
// id but -1 counts as mapped where the process's map cannot be read.
bool uid_is_mapped(uid_t id);
// The same for a group.
bool gid_is_mapped(gid_t id);

}  // namespace vyr
