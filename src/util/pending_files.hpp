// Temporary files that stand in for a file until they are renamed over it. Each one is created
// and recorded under one process-wide lock, and renamed or removed and forgotten under the same
// lock, so that a process that ends on a signal can remove the ones still in flight first
// (remove_pending_files_for_exit): none is left beside the file it was to replace.
#pragma once

#include <string>
#include <string_view>

namespace vyr {

// A fresh name for a temporary file beside `path` (a path as text), unique in this process:
// hidden, and for a hidden file its own name followed by ".vyr-tmp-PID-N" (`.env` gives
// `.env.vyr-tmp-…`, which ignore rules written for `.env.*` cover), else ".NAME.vyr-tmp-PID-N".
std::string pending_file_name(std::string_view path);

// Creates `temp` with open(2) and O_CREAT | O_EXCL | O_CLOEXEC added to `flags`, with `mode`,
// and records it. Returns the descriptor, or -errno when it could not be created.
int create_pending_file(const std::string& temp, int flags, unsigned mode);

// Renames the recorded `temp` over `dest` and forgets it. Returns 0, or the errno of the rename
// (the file is then still there and recorded: discard it).
int publish_pending_file(const std::string& temp, const std::string& dest);

// Removes the recorded `temp` and forgets it.
void discard_pending_file(const std::string& temp);

// Removes every recorded file and keeps the lock for good, so that none appears after it; for
// the path that ends the process on a signal, right before it ends it. Allocates nothing. Blocks
// only while another thread creates, renames or removes one of them.
void remove_pending_files_for_exit();

}  // namespace vyr
