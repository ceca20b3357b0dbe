// The per-user state directory and the anonymous install identity kept in it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "util/environment.hpp"

namespace vyr {

// The first that is set, valid UTF-8 and non-blank (its value then used untrimmed):
// VYR_STATE_DIR; XDG_STATE_HOME joined with "vyr"; HOME joined with ".local/state/vyr".
// None when none applies.
std::optional<std::filesystem::path> state_dir(const Environment& env);

// Creates dir with its parents. A directory it creates gets mode 0700; one that exists keeps
// its mode (VYR_STATE_DIR may name a shared directory such as /tmp). Throws Error when it cannot
// be created, or when something other than a directory is at the path.
void create_private_dir(const std::filesystem::path& dir);

// Sets the mode of the regular file at `file` to 0600. Throws Error on failure, and for a
// symbolic link (never followed) or anything else that is not a regular file.
void make_file_private(const std::filesystem::path& file);

// The identity in an `install-id` file, in hyphenated lower case. None when the file does not
// exist, is over 4 KB or holds no UUID (after trimming; invalid UTF-8 counts as none). Throws
// Error for any other read failure and for a file that is not regular (never opened to read).
std::optional<std::string> read_install_id(const std::filesystem::path& file);

// The identity in dir/install-id, creating the file (0600, in a 0700 directory) with a new
// random UUID when it holds none. Processes racing to create it agree on one identity.
// Throws Error on I/O failures.
std::string ensure_install_id(const std::filesystem::path& dir);

}  // namespace vyr
