/*
 * Opens or creates a directory path below a root, one component at a time. Each step uses openat
 * on the previous step's descriptor with O_NOFOLLOW, so no later component is ever reached through
 * a symbolic link. The three entry points differ only in how the root descriptor is obtained and
 * whether missing directories are made; all share walk_chain. Errors name a path built up
 * alongside the walk, starting from the caller's root name.
 */
#include "util/directory_chain.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

#include "util/file_io.hpp"

namespace vyr {

namespace fs = std::filesystem;

namespace {

// O_PATH gives a descriptor meant only as an anchor for openat, and O_DIRECTORY makes any
// non-directory fail to open.
constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

enum class MissingDirs { Make, Refuse };

// Why `name` in `dir` could not be opened as a directory, as the error to throw.
Error open_failure(int dir, const fs::path& name, const fs::path& shown, int open_errno, MissingDirs missing) {
  // Looks at the name itself, not its target, to give a link or a non-directory its own message.
  // If even this look-up fails, the errno from the open is reported.
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return symlink_refused(shown);
    if (!S_ISDIR(st.st_mode)) return error_msg(fmt::format("{} exists and is not a directory", shown_path(shown)));
  }
  // The verb follows the mode, not the step that failed: in Make mode a failed open of an existing
  // entry still reads "create".
  const char* verb = missing == MissingDirs::Make ? "create" : "open";
  return io_error(open_errno).context(fmt::format("failed to {} {}", verb, shown_path(shown)));
}

}  // namespace

Error symlink_refused(const fs::path& link) {
  return error_msg(fmt::format(
      "refusing to write through the symbolic link {}: vyr writes its output only into real directories. "
      "Remove the link and run the command again.",
      shown_path(link)));
}

void refuse_symlink(const fs::path& path) {
  struct stat st {};
  // Only the last component is checked. A path that cannot be examined at all, a missing one for
  // example, throws nothing.
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) throw symlink_refused(path);
}

namespace {

// Walks `relative` down from the open directory `dir`, which errors name as `root`.
UniqueFd walk_chain(UniqueFd dir, const fs::path& root, const fs::path& relative, MissingDirs missing) {
  fs::path shown = root;
  for (const auto& part : relative) {
    // Iterating a path with a trailing slash yields an empty last element, so empty and "." parts
    // are skipped.
    if (part.empty() || part == ".") continue;
    // The check happens as each part is reached, so for "a/../b" the directory a is already opened
    // or made before the throw.
    if (part == ".." || part.has_root_directory()) {
      throw error_msg(fmt::format("{} leaves {}", shown_path(relative), shown_path(root)));
    }
    shown /= part;
    UniqueFd next(::openat(dir.get(), part.c_str(), kDirFlags | O_NOFOLLOW));
    if (!next && errno == ENOENT && missing == MissingDirs::Make) {
      // EEXIST is accepted because another process may have made the entry after the failed open.
      // The reopen still uses O_NOFOLLOW, so a link that appeared there is refused.
      if (::mkdirat(dir.get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
        throw io_error(errno).context(fmt::format("failed to create {}", shown_path(shown)));
      }
      next.reset(::openat(dir.get(), part.c_str(), kDirFlags | O_NOFOLLOW));
    }
    // errno here comes from the most recent failed call: the first openat, or the reopen after
    // mkdirat.
    if (!next) throw open_failure(dir.get(), part, shown, errno, missing);
    dir = std::move(next);
  }
  return dir;
}

}  // namespace

UniqueFd make_directory_chain(const fs::path& root, const fs::path& relative) {
  // An empty root stands for the current directory.
  UniqueFd dir(::open(root.empty() ? "." : root.c_str(), kDirFlags));
  if (!dir) throw io_error(errno).context(fmt::format("failed to open {}", shown_path(root)));
  return walk_chain(std::move(dir), root, relative, MissingDirs::Make);
}

UniqueFd make_directory_chain(int root_fd, const fs::path& shown_root, const fs::path& relative) {
  // Opening "." gives the walk a descriptor of its own, so root_fd itself is neither moved nor
  // closed.
  UniqueFd dir(::openat(root_fd, ".", kDirFlags));
  if (!dir) throw io_error(errno).context(fmt::format("failed to open {}", shown_path(shown_root)));
  return walk_chain(std::move(dir), shown_root, relative, MissingDirs::Make);
}

UniqueFd open_directory_chain(int root_fd, const fs::path& shown_root, const fs::path& relative) {
  UniqueFd dir(::openat(root_fd, ".", kDirFlags));
  if (!dir) throw io_error(errno).context(fmt::format("failed to open {}", shown_path(shown_root)));
  // Same walk as make_directory_chain, but in Refuse mode nothing is created.
  return walk_chain(std::move(dir), shown_root, relative, MissingDirs::Refuse);
}

}  // namespace vyr
