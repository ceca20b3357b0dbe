// Unnamed temporary files: a file with no name in any directory, so that nothing is left behind
// however the process ends (the kernel frees it with its last descriptor).
#pragma once

#include <filesystem>

#include "util/environment.hpp"
#include "util/unique_fd.hpp"

namespace vyr {

// The directory for temporary files: TMPDIR when it names an absolute path, else /tmp.
std::filesystem::path temp_dir_of(const Environment& env);

// A new empty file in `dir`, open for reading and writing, mode 0600, that has no name: made
// with O_TMPFILE, or (where the file system lacks it) created under a random name and unlinked
// at once. Throws an io_error with the context "failed to create a temporary file in {dir}".
UniqueFd open_unnamed_temp_file(const std::filesystem::path& dir);

}  // namespace vyr
