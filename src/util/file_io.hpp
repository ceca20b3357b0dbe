// Whole-file reads and writes, and tree removal that never follows symbolic links.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

struct stat;

namespace vyr {

// The path as an error message or a terminal line shows it: control characters and bytes that
// are not UTF-8 written as \xNN (escape_control_chars), so a file name cannot drive the terminal.
std::string shown_path(const std::filesystem::path& path);

// Whether `path` is a regular file itself (a symbolic link to one does not count).
bool is_regular_file_no_follow(const std::filesystem::path& path);
// Whether `path` leads to a regular file, following symbolic links; false when it cannot be inspected.
bool is_regular_file_following(const std::filesystem::path& path);

// Writes all of `bytes` to `fd`, retrying interrupted writes; returns 0, or the errno of the
// write that failed (the caller decides what a failure means, e.g. removing a partial file).
int write_all(int fd, std::string_view bytes);

// The whole file as bytes. Throws an io_error (no context phrase) when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// At most `max_bytes` bytes from the start of the file at `path`, which is opened without
// following a final symbolic link and without blocking on a FIFO. A caller that must refuse a
// file over a limit asks for one byte more than the limit. Throws an io_error (no context phrase).
std::string read_file_prefix(const std::filesystem::path& path, std::size_t max_bytes);

// At most `max_bytes` bytes read from `fd` until its end (a pipe or a FIFO: until every writer
// closed it), retrying interrupted reads. Throws an io_error (no context phrase).
std::string read_fd_prefix(int fd, std::size_t max_bytes);

// The whole file, or none when it cannot be opened or read.
std::optional<std::string> try_read_file(const std::filesystem::path& path);

// What read_regular_file found at a path.
struct RegularFileRead {
  enum class Status { Read, NotRegular, TooLarge };
  Status status = Status::Read;
  // The whole file when the status is Read.
  std::string bytes;
};
// The whole file at `path` (following symbolic links) when it is a regular file of at most
// `max_bytes`. A FIFO, device or directory is reported, never opened for a blocking read, and no
// more than `max_bytes` + 1 bytes are read. Throws an io_error (no context phrase) when the path
// cannot be opened or read.
RegularFileRead read_regular_file(const std::filesystem::path& path, std::size_t max_bytes);

// What fstat shows of a file's content: its size and modification time. A read of the file is
// one state of it when they are the same after the read as when the file was opened, or when
// only the time moved and a second read gives the same bytes (see confirm_copied).
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  bool operator==(const FileStamp&) const = default;
};
FileStamp file_stamp(const struct ::stat& st);

// What the reads below give for a file that changed while it was read: it ended before its
// size, its size moved, or its time moved and its bytes read again differ. Never an errno.
inline constexpr int kFileChanged = -1;

// Whether `copied`, all `stamp.size` bytes of the regular file open as `fd` (opened with
// `stamp`) read since, are one state of the file. 0 when it still has `stamp` (one fstat: the
// common case). When only its modification time moved (touched, or saved with the same bytes),
// its bytes are read a second time: 0 when they are the same, kFileChanged when they differ or
// it got shorter meanwhile. kFileChanged when its size moved: a file that grew may be one caught
// half-written. Otherwise the errno of a failed look or read.
int confirm_copied(int fd, const FileStamp& stamp, std::string_view copied);
// The same for a copy written to the file open as `copy_fd` (which must be readable): when only
// the time moved, the copy is read back and compared with the source's bytes read again.
int confirm_copied(int fd, const FileStamp& stamp, int copy_fd);

// Reads the regular file open as `fd` from its start into `out`: exactly `stamp.size` bytes,
// the size it had when it was opened. Returns 0, the errno of a failed read, or kFileChanged when
// it ended sooner or those bytes changed meanwhile (see confirm_copied), so that a copy is never
// a mix of two states of the file.
int read_unchanged(int fd, const FileStamp& stamp, std::string& out);

// A test seam: called with the source's descriptor before every read of a copy that must see
// its file unchanged (read_unchanged, the compile's kernel copies, and the second reads of
// confirm_copied), so that a test can change the file at a known point. None in vyr itself. Set
// it while no copy runs.
using CopyReadHook = void (*)(int fd);
void set_copy_read_hook(CopyReadHook hook);
// Calls the hook, when one is set.
void before_copy_read(int fd);

// The whole file and its permission bits. Throws an io_error (no context phrase).
std::pair<std::string, unsigned> read_file_and_mode(const std::filesystem::path& path);

// What is at `path` (never following a symbolic link): a regular file with exactly `bytes`
// (and its permission bits), a directory, or anything else (missing, different, a link).
struct ExistingFile {
  enum class Kind { SameContent, Directory, Other };
  Kind kind = Kind::Other;
  unsigned mode = 0;
};
ExistingFile inspect_existing_file(const std::filesystem::path& path, std::string_view bytes);

// True when `path` is a regular file (not a symbolic link) whose bytes equal `bytes`.
// Any failure to read counts as "not equal".
bool regular_file_has_content(const std::filesystem::path& path, std::string_view bytes);

// Replaces `path` with `bytes`: writes a temporary file beside it and renames it over the
// destination, so readers never see a half-written file. A symbolic link at `path` is replaced
// by the new file; its target is never written. Parent directories must exist. A temporary name
// that is taken (pending_file_name) is passed over for the next.
// Throws an io_error (no context phrase) on failure; the temporary file is removed again.
// The file is created with `mode` (before the process's file-creation mask): 0600 keeps a
// file that holds secrets private from its first byte.
void write_file_replacing(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0666);
// The same, giving the new file exactly the permission bits `exact_mode` (no file-creation
// mask), as a copy that keeps its source's mode needs.
void write_file_replacing_with_mode(const std::filesystem::path& path, std::string_view bytes, unsigned exact_mode);

// Replaces the file `name` in the directory open as `dir_fd` with `bytes` as write_file_replacing
// does, through a temporary file named after `temp_base` (pending_file_name) in that same
// directory, as an edit of that file rather than a new one: the new file gets the permission bits,
// owner, group and access ACL of the one it replaces (no ACL where it had none, whatever its
// directory's default ACL gives a new file). When the process could not write the file itself
// (the check a plain write would make, with the effective user and capabilities: a read-only
// file, a read-only file system) it throws that io_error. Where a new copy could not keep exactly
// what the file has (why_a_new_copy_cannot_keep, or the system refusing it at the write), it
// throws an io_error of kind LeftAsItIs saying why. Either way nothing is written: never into the
// file itself, which a kill or a second writer would leave torn. A missing file is created with
// `new_file_mode` (under the file-creation mask). A symbolic link `name` would be replaced, never
// written through. Every step is relative to `dir_fd`, so a directory swapped in for the one
// opened never receives any of it.
void rewrite_file(int dir_fd, const std::string& name, std::string_view temp_base, std::string_view bytes,
                  unsigned new_file_mode);

// The LeftAsItIs refusal that rewrite_file would meet for the file `name` in the directory open as
// `dir_fd`: why a new copy could not keep its owner, group, ACL or mode. None where it could, where
// there is no regular file there, or where the write would fail for another cause first (a file
// the process may not write), which the write then reports in its own words.
std::optional<std::string> rewrite_refusal(int dir_fd, const std::string& name);

// Replaces the file `name` in the directory open as `dir_fd` with a new one holding `bytes`, as
// write_file_replacing does (created with `mode` under the file-creation mask, with what the
// directory gives a new file), through a temporary file named after `temp_base`: nothing of the
// file it replaces is kept, for a copy that is the writer's own. A symbolic link is replaced.
void replace_file_at(int dir_fd, const std::string& name, std::string_view temp_base, std::string_view bytes,
                     unsigned mode);

// Removes `path` and, when it is a directory, everything under it. A symbolic link anywhere in
// the tree (including `path` itself) is removed as a link; its target is never entered or
// touched. A missing path is not an error. Throws an io_error naming the entry that failed.
void remove_tree_no_follow(const std::filesystem::path& path);

}  // namespace vyr
