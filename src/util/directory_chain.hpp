// Directories below a trusted root, opened or made one component at a time without following
// symbolic links, so that a link planted in a tree (a project that ships an output directory
// as a link, say) can never send a write somewhere else.
#pragma once

#include <filesystem>

#include "util/error.hpp"
#include "util/unique_fd.hpp"

namespace vyr {

// Opens `root`/`relative`, walking `relative` one component at a time with O_NOFOLLOW and making
// each missing directory (mode 0777 before the file-creation mask). `root` itself is trusted and
// may be reached through links; `relative` must not hold "..". Returns an O_PATH descriptor of the
// last directory, usable with openat(2) for a write that must not leave it.
// Throws Error: symlink_refused(link) for a symbolic link on the way; "{} exists and is not a
// directory" for another non-directory; an io_error with "failed to create {}" otherwise.
UniqueFd make_directory_chain(const std::filesystem::path& root, const std::filesystem::path& relative);
// The same below an open directory `root_fd`, which errors name as `shown_root`.
UniqueFd make_directory_chain(int root_fd, const std::filesystem::path& shown_root,
                              const std::filesystem::path& relative);

// Opens `relative` below the open directory `root_fd` as make_directory_chain does, but makes
// nothing: a missing directory on the way throws an io_error (ENOENT) with "failed to open {}".
UniqueFd open_directory_chain(int root_fd, const std::filesystem::path& shown_root,
                              const std::filesystem::path& relative);

// Throws symlink_refused(path) when `path` itself is a symbolic link (its parents are followed).
void refuse_symlink(const std::filesystem::path& path);

// The error for a symbolic link that a write would have gone through, naming the link.
Error symlink_refused(const std::filesystem::path& link);

}  // namespace vyr
