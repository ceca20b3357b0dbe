// Files that a channel manifest names, such as app icons: paths relative to the project's
// channels/ directory that may not leave it or pass through a symbolic link.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vyr::deploy {

// Returns `path` unchanged when it is a plain relative path: not empty, no backslash, no empty
// segment (so no leading or trailing "/" and no "//"), no "." or ".." segment. Otherwise
// throws Error "{label} must be a path relative to channels/".
std::string_view check_channel_relative_path(std::string_view path, std::string_view label);

// The canonical path of the regular file `relative_path` inside <project_root>/channels/.
// channels/ must be a real directory, no step of the path may be a symbolic link, the file
// must stay inside channels/ and be at most `max_bytes` long ("{label} must be at most 1 MB").
// Throws Error whose message names `label`; I/O failures keep the system's error as the cause.
std::filesystem::path read_channel_file(const std::filesystem::path& project_root, std::string_view relative_path,
                                        std::string_view label, std::uintmax_t max_bytes);

}  // namespace vyr::deploy
