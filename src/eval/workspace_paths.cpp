/*
 * Checks and creates workspace directories under a project root without ever passing through a
 * symbolic link, and vets the spot where a file is about to be generated. check_workspace_path
 * does a lexical check first and then an lstat walk over each prefix. ensure_workspace_dir runs
 * that check before make_directory_chain, and runs it again when the creation fails.
 */
#include "eval/workspace_paths.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "util/directory_chain.hpp"
#include "util/error.hpp"
#include "util/file_io.hpp"

namespace vyr::eval {

namespace fs = std::filesystem;

void check_workspace_path(const fs::path& root, const fs::path& relative) {
  if (relative.has_root_directory()) {
    throw error_msg(fmt::format("workspace path must be relative: {}", shown_path(relative)));
  }
  for (const auto& part : relative) {
    // Rejecting "." and ".." here keeps the walk inside root: "evals/../x" fails before any lstat.
    if (part.empty() || part == "." || part == "..") {
      throw error_msg(fmt::format("workspace path has an invalid component: {}", shown_path(relative)));
    }
  }
  fs::path prefix = root;
  for (const auto& part : relative) {
    prefix /= part;
    struct stat st {};
    if (::lstat(prefix.c_str(), &st) != 0) {
      // Nothing can exist below a missing prefix, so the remaining components are left for
      // creation.
      if (errno == ENOENT) return;
      throw io_error(errno).context(fmt::format("failed to inspect {}", shown_path(prefix)));
    }
    if (S_ISLNK(st.st_mode)) {
      throw error_msg(fmt::format("workspace path must not be a symlink: {}", shown_path(prefix)));
    }
    if (!S_ISDIR(st.st_mode)) {
      throw error_msg(fmt::format("workspace path is not a directory: {}", shown_path(prefix)));
    }
  }
}

fs::path ensure_workspace_dir(const fs::path& root, const fs::path& relative) {
  check_workspace_path(root, relative);
  try {
    make_directory_chain(root, relative);
  } catch (const Error&) {
    // A component that became a link or a file since the check is named as the check names it.
    check_workspace_path(root, relative);
    // Reached only when the second check passes; the original creation error is rethrown
    // unchanged.
    throw;
  }
  return root / relative;
}

void guard_generated_file(const fs::path& path) {
  struct stat st {};
  // lstat, so a link at `path` is reported as a link rather than followed to its target.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    throw io_error(errno).context(fmt::format("failed to inspect {}", shown_path(path)));
  }
  if (S_ISLNK(st.st_mode)) throw error_msg(fmt::format("generated file must not be a symlink: {}", shown_path(path)));
  if (!S_ISREG(st.st_mode)) {
    throw error_msg(fmt::format("generated file is not a regular file: {}", shown_path(path)));
  }
}

bool is_regular_file_checked(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    throw io_error(errno).context(fmt::format("failed to inspect {}", shown_path(path)));
  }
  // A directory, a link or any other kind gives false; only inspection errors other than ENOENT
  // throw.
  return S_ISREG(st.st_mode);
}

}  // namespace vyr::eval
