// A tar writer (POSIX ustar, with PAX extended headers for what ustar cannot hold: long names
// and link targets, sizes of 8 GiB and more, large ids and times). Entries are streamed to a
// sink as they are read, so memory stays within a small constant whatever the tree holds.
// Trees are walked in byte order of the names, so one tree gives one archive, and without
// following symbolic links: a link is stored as a link (or left out), never as its target.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "util/byte_stream.hpp"

namespace vyr {

struct TarTreeOptions {
  enum class Directories { Include, Omit };
  enum class Links { Store, Omit };
  // Character and block devices and FIFOs; sockets have no tar form and are always left out.
  enum class SpecialFiles { HeaderOnly, Omit };
  // Owner ids and modification time from each file, or zero for an archive that depends on
  // the contents alone. Permission bits always come from the file.
  enum class Metadata { FromFiles, Zeroed };

  Directories directories = Directories::Include;
  Links links = Links::Store;
  SpecialFiles special_files = SpecialFiles::HeaderOnly;
  Metadata metadata = Metadata::FromFiles;
  // Asked for every entry with its "/"-separated path relative to the tree (a directory is
  // asked before its contents); false leaves the entry, and a directory's contents, out.
  std::function<bool(std::string_view relative, bool is_directory)> include;
};

class TarWriter {
 public:
  explicit TarWriter(ByteSink sink);

  // Adds the tree below `dir` (which must be a real directory, not a link). Entry names are
  // `prefix`, "/" and the relative path, or the relative path alone when `prefix` is empty;
  // with a prefix and directories included, the tree's top gets an entry named `prefix`.
  // Throws Error "failed to add {path} to archive" over the cause (an entry that cannot be
  // read, a file that shrinks while it is read, a tree deeper than 256 levels) or the
  // sink's error.
  void add_tree(const std::filesystem::path& dir, std::string_view prefix, const TarTreeOptions& options = {});

  // Writes the end-of-archive marker. Throws the sink's error.
  void finish();

 private:
  struct Entry;
  void write_entry_header(const Entry& entry);
  void add_directory_contents(int dir_fd, const std::filesystem::path& dir, const std::string& relative,
                              std::string_view prefix, const TarTreeOptions& options, int depth);
  void add_entry(int dir_fd, const std::string& name, const std::filesystem::path& path,
                 const std::string& relative, std::string_view prefix, const TarTreeOptions& options, int depth);
  void copy_file_data(int fd, const std::filesystem::path& path, std::uint64_t size);

  ByteSink m_sink;
};

}  // namespace vyr
