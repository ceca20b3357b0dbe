/*
 * Writes a directory tree to a byte sink as a tar stream while walking it through descriptors. The
 * top is opened with O_NOFOLLOW, each child is examined with fstatat without following links and
 * opened with openat relative to its parent, and each directory's names are visited in sorted
 * order, depth first. Each entry becomes an Entry, which write_entry_header turns into a ustar
 * header block, preceded by a PAX header when a field overflows; regular files then get their data
 * and padding. finish must follow the last add_tree to end the archive. Each failure is rethrown
 * once, with the path where it occurred.
 */
#include "util/tar_writer.hpp"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "util/dir_listing.hpp"
#include "util/error.hpp"
#include "util/file_io.hpp"
#include "util/unique_fd.hpp"

namespace vyr {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kTarBlock = 512;
// Deepest directory level walked below the top, which is level 0.
constexpr int kMaxDepth = 256;
// Width of the ustar name and link name fields; longer values also go into PAX records.
constexpr std::size_t kNameField = 100;

// Writes `value` as zero-padded octal digits filling all but the last byte of the field (a
// NUL); false, leaving the field zero, when it does not fit.
bool put_octal(char* field, std::size_t width, std::uint64_t value) {
  const std::size_t digits = width - 1;
  // From 22 digits on, any 64-bit value fits, and shifting by 66 or more would be undefined, hence
  // the guard. A 12-byte field holds 11 digits, up to 8^11 - 1, just under 8 GiB; an 8-byte field
  // holds 7 digits, up to 2097151.
  if (digits < 22 && value >> (3 * digits) != 0) return false;
  for (std::size_t i = digits; i-- > 0;) {
    field[i] = static_cast<char>('0' + (value & 7));
    value >>= 3;
  }
  field[digits] = '\0';
  return true;
}

void put_text(char* field, std::size_t width, std::string_view text) {
  // Copies at most `width` bytes with no terminator; the zero-filled header supplies the NUL after
  // shorter text, and a 100-byte name fills its field exactly.
  std::copy_n(text.data(), std::min(width, text.size()), field);
}

// One "length key=value\n" record of a PAX header; the length counts the whole record.
std::string pax_record(std::string_view key, std::string_view value) {
  const std::size_t body = key.size() + value.size() + 3;  // " ", "=", "\n"
  std::size_t length = body + 1;
  while (std::to_string(length).size() + body != length) length = std::to_string(length).size() + body;
  return fmt::format("{} {}={}\n", length, key, value);
}

// Zero bytes up to the next block boundary: 1000 bytes need 24, 1024 need none.
std::string padding_for(std::uint64_t size) { return std::string((kTarBlock - size % kTarBlock) % kTarBlock, '\0'); }

// The names in the directory open as `dir_fd`, in byte order. The listing reads that descriptor,
// not the path, so the entries listed are the ones then opened relative to it.
std::vector<std::string> sorted_names(int dir_fd, const fs::path& dir) {
  std::vector<std::string> names;
  // A nonzero result from list_directory_at is an errno, turned into an io_error naming the
  // directory.
  if (int e = list_directory_at(dir_fd, [&](const ListedEntry& entry) { names.emplace_back(entry.name); })) {
    throw io_error(e).context(fmt::format("failed to read {}", shown_path(dir)));
  }
  // Sorting the byte strings makes the entry order independent of the order the directory lists
  // its names in.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

struct TarWriter::Entry {
  std::string name;
  char type = '0';
  unsigned mode = 0;
  std::uint64_t uid = 0, gid = 0;
  std::int64_t mtime = 0;
  std::uint64_t size = 0;
  std::string link_target;
  unsigned dev_major = 0, dev_minor = 0;

  static Entry from_stat(std::string name, char type, const struct stat& st, const TarTreeOptions& options) {
    Entry e;
    e.name = std::move(name);
    e.type = type;
    // File type bits are dropped, while permission, setuid, setgid and sticky bits are kept; with
    // Metadata::Zeroed the owner ids and time stay 0.
    e.mode = static_cast<unsigned>(st.st_mode & 07777);
    if (options.metadata == TarTreeOptions::Metadata::FromFiles) {
      e.uid = st.st_uid;
      e.gid = st.st_gid;
      e.mtime = st.st_mtime;
    }
    return e;
  }
};

TarWriter::TarWriter(ByteSink sink) : m_sink(std::move(sink)) {}

void TarWriter::write_entry_header(const Entry& entry) {
  std::array<char, kTarBlock> header{};
  std::string pax;
  // Names and link targets longer than the field go truncated into the header and in full into PAX
  // records, which the reader prefers.
  if (entry.name.size() > kNameField) pax += pax_record("path", entry.name);
  if (entry.link_target.size() > kNameField) pax += pax_record("linkpath", entry.link_target);

  put_text(&header[0], kNameField, entry.name);
  put_octal(&header[100], 8, entry.mode);
  if (!put_octal(&header[108], 8, entry.uid)) pax += pax_record("uid", std::to_string(entry.uid));
  if (!put_octal(&header[116], 8, entry.gid)) pax += pax_record("gid", std::to_string(entry.gid));
  if (!put_octal(&header[124], 12, entry.size)) pax += pax_record("size", std::to_string(entry.size));
  // A negative time cannot be written as octal, so it, like a time too large for eleven digits,
  // leaves the field 0 and goes into a PAX record.
  if (entry.mtime < 0 || !put_octal(&header[136], 12, static_cast<std::uint64_t>(entry.mtime))) {
    put_octal(&header[136], 12, 0);
    pax += pax_record("mtime", std::to_string(entry.mtime));
  }
  header[156] = entry.type;
  put_text(&header[157], kNameField, entry.link_target);
  put_text(&header[257], 6, std::string_view("ustar\0", 6));
  put_text(&header[263], 2, "00");
  // Device numbers are written only for character and block devices.
  if (entry.type == '3' || entry.type == '4') {
    put_octal(&header[329], 8, entry.dev_major);
    put_octal(&header[337], 8, entry.dev_minor);
  }

  // The check sum is the unsigned byte sum with its own field counted as spaces; at most 512 * 255
  // = 130560, it fits six octal digits, and byte 155 stays a space.
  auto seal = [](std::array<char, kTarBlock>& block) {
    std::fill_n(&block[148], 8, ' ');
    unsigned sum = 0;
    for (char c : block) sum += static_cast<unsigned char>(c);
    put_octal(&block[148], 7, sum);  // six digits, a NUL, and the space already there
  };

  // The extended header, its records and their padding go out before the header they describe,
  // since a reader applies an 'x' block to the entry that follows it.
  if (!pax.empty()) {
    std::array<char, kTarBlock> extended{};
    put_text(&extended[0], kNameField, "././@PaxHeader");
    put_octal(&extended[100], 8, 0644);
    put_octal(&extended[108], 8, 0);
    put_octal(&extended[116], 8, 0);
    put_octal(&extended[124], 12, pax.size());
    put_octal(&extended[136], 12, 0);
    extended[156] = 'x';
    put_text(&extended[257], 6, std::string_view("ustar\0", 6));
    put_text(&extended[263], 2, "00");
    seal(extended);
    m_sink(std::string_view(extended.data(), kTarBlock));
    m_sink(pax);
    m_sink(padding_for(pax.size()));
  }
  // Sealed last, after every field is set, so the sum covers the finished block.
  seal(header);
  m_sink(std::string_view(header.data(), kTarBlock));
}

void TarWriter::copy_file_data(int fd, const fs::path& path, std::uint64_t size) {
  std::vector<char> buffer(64 * 1024);
  std::uint64_t left = size;
  while (left > 0) {
    // A read never asks for more than is left, so a file that grew after fstat contributes only
    // the size already written in its header.
    ssize_t n = ::read(fd, buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left)));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw io_error(errno).context(fmt::format("failed to read {}", shown_path(path)));
    }
    // The header already promised `size` bytes; a file cut short cannot be archived.
    if (n == 0) throw error_msg(fmt::format("{} shrank while it was being archived", shown_path(path)));
    m_sink(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    left -= static_cast<std::uint64_t>(n);
  }
  m_sink(padding_for(size));
}

void TarWriter::add_tree(const fs::path& dir, std::string_view prefix, const TarTreeOptions& options) {
  // O_NOFOLLOW makes a link in place of the top directory fail to open instead of being followed.
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  try {
    if (!fd) throw io_error(errno);
    // Without a prefix the top directory has no name, so it gets no entry of its own.
    if (!prefix.empty() && options.directories == TarTreeOptions::Directories::Include) {
      struct stat st {};
      if (::fstat(fd.get(), &st) != 0) throw io_error(errno);
      write_entry_header(Entry::from_stat(std::string(prefix) + "/", '5', st, options));
    }
  } catch (Error& e) {
    throw std::move(e).context(fmt::format("failed to add {} to archive", shown_path(dir)));
  }
  // The walk reads through this descriptor, which stays open until the whole tree is written.
  add_directory_contents(fd.get(), dir, "", prefix, options, 0);
}

void TarWriter::add_directory_contents(int dir_fd, const fs::path& dir, const std::string& relative,
                                       std::string_view prefix, const TarTreeOptions& options, int depth) {
  std::vector<std::string> names;
  try {
    // Checked before listing, so the walk fails at the first directory past the limit.
    if (depth > kMaxDepth) throw error_msg(fmt::format("the tree is more than {} directories deep", kMaxDepth));
    names = sorted_names(dir_fd, dir);
  } catch (Error& e) {
    throw std::move(e).context(fmt::format("failed to add {} to archive", shown_path(dir)));
  }
  for (const auto& name : names) {
    add_entry(dir_fd, name, dir / name, relative.empty() ? name : relative + "/" + name, prefix, options, depth);
  }
}

void TarWriter::add_entry(int dir_fd, const std::string& name, const fs::path& path, const std::string& relative,
                          std::string_view prefix, const TarTreeOptions& options, int depth) {
  const std::string archive_name = prefix.empty() ? relative : std::string(prefix) + "/" + relative;
  UniqueFd child_dir;
  try {
    struct stat st {};
    // The entry is examined relative to the parent's descriptor, not by path, and a link is
    // examined as itself.
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return;  // removed since the listing
      throw io_error(errno);
    }
    const bool is_dir = S_ISDIR(st.st_mode);
    // An excluded directory is neither written nor opened, so its contents are never visited.
    if (options.include && !options.include(relative, is_dir)) return;
    if (is_dir) {
      // The directory is opened before its header is written, so one that cannot be opened fails
      // before any entry for it is output.
      child_dir.reset(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child_dir) throw io_error(errno);
      if (options.directories == TarTreeOptions::Directories::Include) {
        write_entry_header(Entry::from_stat(archive_name + "/", '5', st, options));
      }
    } else if (S_ISREG(st.st_mode)) {
      // O_NONBLOCK keeps the open from waiting if the name now refers to a FIFO; the fstat that
      // follows then rejects anything that is not a regular file.
      UniqueFd file(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (!file) throw io_error(errno);
      // The header is taken from the opened file, so it describes the bytes that follow.
      if (::fstat(file.get(), &st) != 0) throw io_error(errno);
      if (!S_ISREG(st.st_mode)) throw error_msg("it was replaced while it was being archived");
      auto entry = Entry::from_stat(archive_name, '0', st, options);
      entry.size = static_cast<std::uint64_t>(st.st_size);
      write_entry_header(entry);
      copy_file_data(file.get(), path, entry.size);
    } else if (S_ISLNK(st.st_mode)) {
      if (options.links == TarTreeOptions::Links::Omit) return;
      // The buffer is 256 bytes larger than the size fstatat reported; a result that fills it may
      // be cut short because the target grew, and is reported instead of stored.
      std::string target(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) + 256, '\0');
      ssize_t n = ::readlinkat(dir_fd, name.c_str(), target.data(), target.size());
      if (n < 0) throw io_error(errno);
      if (static_cast<std::size_t>(n) == target.size()) throw error_msg("its link target changed while it was read");
      target.resize(static_cast<std::size_t>(n));
      auto entry = Entry::from_stat(archive_name, '2', st, options);
      entry.link_target = std::move(target);
      write_entry_header(entry);
    } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode)) {
      if (options.special_files == TarTreeOptions::SpecialFiles::Omit) return;
      // Types 3, 4 and 6 are character device, block device and FIFO.
      auto entry = Entry::from_stat(archive_name, S_ISCHR(st.st_mode) ? '3' : S_ISBLK(st.st_mode) ? '4' : '6', st,
                                    options);
      entry.dev_major = major(st.st_rdev);
      entry.dev_minor = minor(st.st_rdev);
      write_entry_header(entry);
    }
  } catch (Error& e) {
    throw std::move(e).context(fmt::format("failed to add {} to archive", shown_path(path)));
  }
  // Outside the try, so an error from deeper in the tree keeps its own path as context instead of
  // gaining this one too.
  if (child_dir) add_directory_contents(child_dir.get(), path, relative, prefix, options, depth + 1);
}

// Two zero blocks, 1024 bytes in all, end the archive.
void TarWriter::finish() { m_sink(std::string(2 * kTarBlock, '\0')); }

}  // namespace vyr
