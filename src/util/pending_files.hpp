// Temporary files that stand in for a file until they are renamed over it. Each one is created
// and recorded under one process-wide lock, and renamed or removed and forgotten under the same
// lock, so that a process that ends on a signal can remove the ones still in flight first
// (remove_pending_files_for_exit): none is left beside the file it was to replace.
#pragma once

#include <fcntl.h>

#include <string>
#include <string_view>

namespace vyr {

// A fresh name for a temporary file beside `path` (a path as text), unique in this process:
// hidden, and for a hidden file its own name followed by ".vyr-tmp-PID-N" (`.env` gives
// `.env.vyr-tmp-…`, which ignore rules written for `.env.*` cover), else ".NAME.vyr-tmp-PID-N".
// A long name is cut short (at a character's start) so that the whole stays within NAME_MAX.
// Another process, or an earlier one with the same id, may have left a file of that name.
std::string pending_file_name(std::string_view path);

// Creates `temp` in the directory open as `dir_fd` (AT_FDCWD: `temp` is a path) with openat(2)
// and O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC added to `flags`, with `mode`, and records it
// with a descriptor of that directory of its own, so that it is removed from there whatever
// becomes of the directory's path. `temp` must be a name no other pending file has (as
// pending_file_name gives). Returns the descriptor, or -errno when it could not be created.
int create_pending_file(int dir_fd, const std::string& temp, int flags, unsigned mode);
inline int create_pending_file(const std::string& temp, int flags, unsigned mode) {
  return create_pending_file(AT_FDCWD, temp, flags, mode);
}

// Creates a pending file (create_pending_file) named after `base` (pending_file_name), trying
// the next names while one is taken, at most kPendingNameTries of them: a file left behind by a
// process that had the same id never blocks a write. Sets `temp` to the name it got. Returns the
// descriptor, or -errno (-EEXIST when every name tried was taken).
inline constexpr int kPendingNameTries = 100;
int create_pending_file_named_after(int dir_fd, std::string_view base, int flags, unsigned mode, std::string& temp);

// Renames the recorded `temp` over `dest`, both in the directory open as `dir_fd`, and forgets
// it. Returns 0, or the errno of the rename (the file is then still there and recorded: discard
// it).
int publish_pending_file(int dir_fd, const std::string& temp, const std::string& dest);
inline int publish_pending_file(const std::string& temp, const std::string& dest) {
  return publish_pending_file(AT_FDCWD, temp, dest);
}

// Removes the recorded `temp` from the directory open as `dir_fd` and forgets it.
void discard_pending_file(int dir_fd, const std::string& temp);
inline void discard_pending_file(const std::string& temp) { discard_pending_file(AT_FDCWD, temp); }

// Removes every recorded file and keeps the lock for good, so that none appears after it; for
// the path that ends the process on a signal, right before it ends it. Allocates nothing. Blocks
// only while another thread creates, renames or removes one of them.
void remove_pending_files_for_exit();

}  // namespace vyr
