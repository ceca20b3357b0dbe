// Paths of the evaluation workspace below a project root: checked and made one component at
// a time, never through a symbolic link, and generated files that may only replace regular
// files. A project is outside input: `.vyr` or `evals` may be links planted to send writes
// elsewhere.
#pragma once

#include <filesystem>

namespace vyr::eval {

// `relative` must not begin with "/" ("workspace path must be relative: {}") and may hold plain
// names only ("workspace path has an invalid component: {}"). Walking from `root`, each prefix
// that exists must be a real directory: "workspace path must not be a symlink: {}" or
// "workspace path is not a directory: {}" (naming the prefix); the first missing prefix ends
// the check. Throws Error; "failed to inspect {}" when a prefix cannot be inspected.
void check_workspace_path(const std::filesystem::path& root, const std::filesystem::path& relative);

// check_workspace_path, then every missing component made (never following a link, even one
// planted after the check). Returns root/relative. Throws Error: the messages above, or
// "failed to create {}".
std::filesystem::path ensure_workspace_dir(const std::filesystem::path& root, const std::filesystem::path& relative);

// Passes when nothing is at `path` or it is a regular file. Throws Error "generated file must
// not be a symlink: {}", "generated file is not a regular file: {}" or "failed to inspect {}".
void guard_generated_file(const std::filesystem::path& path);

// Whether `path` itself (not following a link) is a regular file; false also when nothing is
// there. Throws Error "failed to inspect {}" for any other inspection failure.
bool is_regular_file_checked(const std::filesystem::path& path);

}  // namespace vyr::eval
