// The build directory: the guard that keeps a compile from emptying anything vyr did not
// write, its stamp, and the write helpers every compile step shares.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "util/file_io.hpp"
#include "util/unique_fd.hpp"

namespace vyr::compile {

// Whether a compile starts from an emptied build directory or from the previous output.
enum class BuildKind { Full, Incremental };

// The stamp that marks a directory as vyr's build output.
inline constexpr std::string_view kBuildStampName = ".vyr-build";
inline constexpr std::string_view kBuildStampText =
    "# Written by `vyr`. This directory is generated build output: everything in it\n"
    "# is deleted and rewritten on the next build. Do not keep sources here.\n";

// Relative slash paths of every file a compile wrote or adopted; what the prune keeps.
using WrittenFiles = std::set<std::string>;

// The folder under the project root that holds everything vyr writes into a project.
inline constexpr std::string_view kOutputDirName = ".vyr";

// `project_root`/.vyr/`relative`, made ready for writing: every directory on the way is created
// when missing, and none may be a symbolic link (a project can ship `.vyr` as a link; following
// it would write into the link's target). Throws, naming the link, or "failed to create {}".
std::filesystem::path make_project_output_dir(const std::filesystem::path& project_root,
                                              const std::filesystem::path& relative);

// Refuses a symbolic link where the build would be written: below the project root every
// directory on the way to `build_dir` (made when missing), elsewhere `build_dir` itself.
// Throws, naming the link, or "failed to create {}".
void refuse_links_to_build_dir(const std::filesystem::path& build_dir, const std::filesystem::path& project_root);

// How a compile's copies reach the build directory; prepare_build_dir decides it.
struct OutputPolicy {
  // A full compile, whose build is not finished before tessarine.json is written last, creates
  // a missing file in place. An incremental compile writes every file through a temporary file
  // renamed over its destination, so the dev server running on the build never reads half a file.
  bool create_in_place = false;
  // The build directory held nothing when the compile began: directories and files are most
  // likely missing, so they are created before anything is looked up.
  bool expect_missing = false;
  // The umask, when it alone decides the mode of a new file (the build directory has no default
  // ACL); none when that is not known, and then every new file's mode is set explicitly. A
  // directory inside can have a default ACL of its own: see policy_for_directory.
  std::optional<unsigned> umask;
};

// `policy` for the files created in the directory open as `dir_fd` (-1 when it is not open):
// without the umask when that directory may have a default ACL, which then decides a new file's
// mode instead of the umask.
OutputPolicy policy_for_directory(const OutputPolicy& policy, int dir_fd);

// Makes `build_dir` safe to write and ready: refuses the project directory, a directory that
// holds the project, and a non-empty directory that vyr did not write; creates it and writes
// the stamp. Throws with the user-facing message; a refused directory is left untouched.
// Below the project root no directory on the way to `build_dir` may be a symbolic link, and
// elsewhere (`--out`) `build_dir` itself may not be one: the build would be written, and a full
// compile would empty it, through the link.
//
// A full compile ends with exactly what it wrote plus "node_modules" and ".vyr-emit-site",
// like a build into an emptied directory, but it gets there by pruning at its end (see
// prune.hpp) so that unchanged outputs keep their modification times. Here it only removes
// tessarine.json (first: it marks a finished build, and the compile writes it last), the tool
// state and manifests whose freshness the prune cannot judge (the runtime and local
// package copies, package.json, pyproject.toml, uv.lock, README.md and environment files at the
// top); the npm lock file and its record are left to the lock step, which runs npm only when
// its input changed. Symbolic links are removed, never followed.
//
// Returns how the compile's copies are to be written.
OutputPolicy prepare_build_dir(const std::filesystem::path& build_dir, const std::filesystem::path& project_root,
                               BuildKind kind);

// Writes `bytes` to `path` unless it already is a regular file with exactly these bytes (which
// keeps its modification time). Creates missing parents ("failed to create {}"); a write failure
// gives "failed to write {}". A symbolic link or a directory at `path` is replaced; a link is
// never written through.
// Returns whether it wrote.
bool write_if_changed(const std::filesystem::path& path, std::string_view bytes);

// The path of `relative` in the build directory, made ready for a write: every directory on
// the way is a real directory (a file or a symbolic link in the way is removed, so a write
// never goes through a link out of the build directory). The destination itself is left to
// the writer (write_if_changed replaces a link or a directory there). Throws "failed to create {}".
// `verified` remembers directories already made ready during one compile (relative paths), so
// a tree of many files costs one look-up per directory. With `expect_missing` a directory is
// created before it is looked at (one call for a new directory instead of two).
using DirectoryCache = std::unordered_set<std::string>;
std::filesystem::path prepare_destination(const std::filesystem::path& build_dir,
                                          const std::filesystem::path& relative, DirectoryCache* verified = nullptr,
                                          bool expect_missing = false);
// prepare_destination without making the path.
void make_destination_dirs(const std::filesystem::path& build_dir, const std::filesystem::path& relative,
                           DirectoryCache* verified, bool expect_missing);

// A file opened to be copied: a regular file, never a FIFO or a device.
struct SourceFile {
  UniqueFd fd;
  // Its size and modification time when it was opened: a copy must end with the file as it was.
  FileStamp stamp;
  unsigned mode = 0;  // permission bits
};

// Whether a final symbolic link is followed when a source file is opened.
enum class FinalLink { NotFollowed, Followed };

// Opens `path` to be copied, without following a final symbolic link. Throws "failed to read {}"
// (also for anything that is not a regular file).
SourceFile open_source_file(const std::string& path, FinalLink link = FinalLink::NotFollowed);
// The same for `name` in the directory open as `dir_fd` (AT_FDCWD: `name` is the whole path);
// `path` is the file's path, for messages.
SourceFile open_source_file_at(int dir_fd, const char* name, const std::string& path,
                               FinalLink link = FinalLink::NotFollowed);

// The whole content of `source`, opened from `path`, as it was when it was opened. Throws
// "failed to read {}", or the error of a file that changed meanwhile (see copy_unchanged).
std::string read_source_file(const SourceFile& source, const std::string& path);

// How often a copy is tried whose source keeps changing while it is copied.
inline constexpr int kCopyAttempts = 3;

// Runs `copy`, a copy of `source` (opened from `path`) through read_source_file or place_file.
// A source whose modification time alone moved while it was copied is read again, and the
// copy kept when the bytes read the same (see confirm_copied). A source that changed while it
// was copied (it got shorter or longer, or its bytes were rewritten) is looked at anew and
// copied again, kCopyAttempts times in all; then the copy fails with "{path} kept changing while
// vyr copied it". `copy` must leave nothing half-made when it fails (place_file does not).
// Other failures pass through, also that of another file `copy` reads that kept changing.
void copy_unchanged(SourceFile& source, const std::string& path, const std::function<void()>& copy);

// The whole content of `source`, opened from `path`, as it was at one moment: read_source_file
// run through copy_unchanged. Throws as they do.
std::string read_source_unchanged(SourceFile& source, const std::string& path);

// Puts a file with the permission bits `mode` at `destination` (missing parent directories are
// made, looked for only when the write fails for want of them): `bytes` when given, else the bytes of `source` (opened from `source_path`; copied in the kernel
// where it can be). A destination that is a regular file with exactly these bytes keeps them and
// its modification time, and only gets `mode` when its own differs; the sizes are compared before
// a byte is read. A directory there is removed, and a symbolic link is replaced, never written
// through. How a changed file is written follows `policy`; a failed write leaves no partial file.
// Returns whether it wrote. Throws "failed to read {}" (the source), "failed to write {}",
// "failed to set permissions on {}", or the error of a source that changed while it was copied
// (copy_unchanged tries it again).
bool place_file(const std::string& destination, std::optional<std::string_view> bytes, const SourceFile* source,
                const std::string& source_path, unsigned mode, const OutputPolicy& policy);
// The same with the destination looked up as `name` in the directory open as `dir_fd` (AT_FDCWD:
// `name` is the whole path) where it is found or created in place; `destination` is its path,
// for messages and for the rarer steps (a replacement, a missing parent).
bool place_file_at(int dir_fd, const char* name, const std::string& destination,
                   std::optional<std::string_view> bytes, const SourceFile* source, const std::string& source_path,
                   unsigned mode, const OutputPolicy& policy);

// Writes `bytes` to `path` (a temporary file renamed over it; a link there is replaced, never
// written through), with the permission bits `mode` when given, creating missing parents.
// Throws "failed to create {}" or "failed to write {}".
void replace_file(const std::filesystem::path& path, std::string_view bytes,
                  std::optional<unsigned> mode = std::nullopt);

// Creates `dir` and its missing parents; failure gives "failed to create {}".
void create_dirs(const std::filesystem::path& dir);

// The entries of a directory; failure gives "failed to read {}".
std::vector<std::filesystem::directory_entry> read_build_dir(const std::filesystem::path& dir);

// A relative path's components joined by "/" (invalid UTF-8 replaced), for generated code,
// configuration and messages.
std::string path_to_slash_string(const std::filesystem::path& relative);

// Whether `inner` equals `outer` or lies below it, compared component by component.
bool path_is_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace vyr::compile
