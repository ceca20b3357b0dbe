// Whether a new copy of a file, made by this process, can keep exactly the owner, group, access
// ACL and mode that the file has: the question that decides whether a user's file may be
// replaced at all. A copy that could not keep them would give the file away (to another group,
// to the id a rootless container maps its "nobody" to) or lose what its ACL allows and forbids.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct stat;

namespace vyr {

// Why a new file that this process makes in the directory `dir` (as fstat shows it) could not be
// given exactly the owner, group, access ACL and mode of the file `file`, whose access ACL is
// `acl` as its extended attribute holds it ("" for none); none where it could. It could not where:
// - outside the first user namespace, the owner, the group or an ACL entry is an id the namespace
//   cannot map, or the overflow id that every such id shows as, so that two different ids read
//   alike (a namespace whose maps cannot be read counts as such);
// - the owner is another user and this process may not give a file away (CAP_CHOWN) and then set
//   its mode and ACL (CAP_FOWNER);
// - the group is not one of this process's groups, may not be given (CAP_CHOWN) and is not the
//   one the set-group-id directory gives a new file; or the file is set-group-id for such a group
//   and this process may not keep that bit (CAP_FSETID).
// The text names the first cause found ("its owner is another user (2000), so a new copy made by
// this user could not keep it").
std::optional<std::string> why_a_new_copy_cannot_keep(const struct ::stat& dir, const struct ::stat& file,
                                                      std::string_view acl);

}  // namespace vyr
