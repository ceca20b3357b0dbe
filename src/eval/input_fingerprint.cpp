/*
 * Computes a deterministic digest of an eval artifact's inputs by feeding a fixed byte encoding
 * into one SipHasher13: the scalar inputs first, then each project file's path and contents, then
 * the runtime tree walked recursively. hash_dir visits entries in sorted order, so the digest does
 * not depend on the order the filesystem lists them in. Each entry gets a kind byte before its
 * data. Files are read through a descriptor and checked against their stat size, so a file that
 * changes while it is hashed throws instead of yielding a digest of partial contents.
 */
#include "eval/input_fingerprint.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <vector>

#include <fmt/format.h>

#include "util/dir_listing.hpp"
#include "util/error.hpp"
#include "util/file_io.hpp"
#include "util/unique_fd.hpp"

namespace vyr::eval {

namespace fs = std::filesystem;

namespace {

// Bounds the recursion of hash_dir; the root is depth 0, so a chain of 257 nested directories
// below it throws instead of recursing further.
constexpr int kMaxTreeDepth = 256;

// Feeds the length and then the bytes of the open regular file, read in pieces. The length is
// the one fstat gave; a file that changes size meanwhile is an error, not a wrong hash.
void hash_file_contents(SipHasher13& hasher, int fd, std::uint64_t size) {
  // The length goes in before the bytes, so the end of one file's contents cannot run into the
  // next field fed to the hasher.
  hasher.write_u64(size);
  std::vector<char> buffer(64 * 1024);
  std::uint64_t left = size;
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw io_error(errno);
    }
    if (n == 0) break;
    // A read returning more than is left means the file grew past its stat size: with size 10 and
    // a first read of 12 bytes, this throws instead of hashing the extra bytes.
    if (static_cast<std::uint64_t>(n) > left) throw error_msg("the file grew while it was read");
    hasher.write(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    left -= static_cast<std::uint64_t>(n);
  }
  // Reaching end of file early, for example after 6 of 10 bytes, leaves `left` at 4 and throws.
  if (left != 0) throw error_msg("the file shrank while it was read");
}

std::vector<std::string> sorted_entries(const fs::path& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) throw io_error(errno).context(fmt::format("failed to read bundled runtime directory {}", shown_path(dir)));
  std::vector<std::string> names;
  if (int e = list_directory_at(fd.get(), [&](const ListedEntry& entry) { names.emplace_back(entry.name); })) {
    throw io_error(e).context(fmt::format("failed to enumerate bundled runtime directory {}", shown_path(dir)));
  }
  // std::string comparison is bytewise, so the walk order, and with it the digest, is the same
  // however the directory listed its entries.
  std::sort(names.begin(), names.end());
  return names;
}

// Only the low 16 bits of the mode are fed, widened to a fixed 32-bit integer.
void hash_mode(SipHasher13& hasher, mode_t mode) { hasher.write_u32(static_cast<std::uint32_t>(mode & 0xFFFF)); }

void hash_dir(const fs::path& dir, const std::string& relative, SipHasher13& hasher, int depth) {
  if (depth > kMaxTreeDepth) {
    throw error_msg(fmt::format("failed to read bundled runtime directory {}: more than {} levels deep",
                                shown_path(dir), kMaxTreeDepth));
  }
  for (const auto& name : sorted_entries(dir)) {
    const fs::path path = dir / name;
    // The path relative to the walk root, joined with '/': entry "b" under relative "a" gives
    // "a/b", and at the root it is just the name.
    const std::string child = relative.empty() ? name : relative + "/" + name;
    struct stat st {};
    // lstat rather than stat, so a symbolic link is hashed as a link and its target is never
    // entered.
    if (::lstat(path.c_str(), &st) != 0) {
      throw io_error(errno).context(fmt::format("failed to inspect bundled runtime entry {}", shown_path(path)));
    }
    hash_path(hasher, child);
    if (S_ISDIR(st.st_mode)) {
      hasher.write_u8(1);
      hash_dir(path, child, hasher, depth + 1);
    } else if (S_ISLNK(st.st_mode)) {
      hasher.write_u8(0);
      hash_mode(hasher, st.st_mode);
      std::string target(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) + 256, '\0');
      ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
      // The buffer is the link's reported size plus slack. A readlink that fills it completely may
      // have been cut off, so that case fails as ENAMETOOLONG rather than hashing a truncated
      // target.
      if (n < 0 || static_cast<std::size_t>(n) == target.size()) {
        throw io_error(n < 0 ? errno : ENAMETOOLONG)
            .context(fmt::format("failed to read bundled runtime symlink {}", shown_path(path)));
      }
      target.resize(static_cast<std::size_t>(n));
      hash_path(hasher, target);
    } else if (S_ISREG(st.st_mode)) {
      hasher.write_u8(2);
      hash_mode(hasher, st.st_mode);
      try {
        // O_NOFOLLOW refuses a link swapped in after the lstat above.
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd) throw io_error(errno);
        // The size comes from the earlier lstat, so a file that changed between lstat and read
        // fails in hash_file_contents.
        hash_file_contents(hasher, fd.get(), static_cast<std::uint64_t>(st.st_size));
      } catch (Error& e) {
        throw std::move(e).context(fmt::format("failed to read bundled runtime file {}", shown_path(path)));
      }
    } else {
      // Any other kind contributes only its tag and mode; nothing is read from it.
      hasher.write_u8(3);
      hash_mode(hasher, st.st_mode);
    }
  }
}

}  // namespace

void hash_text(SipHasher13& hasher, std::string_view text) {
  hasher.write(text);
  // The terminator separates adjacent texts: "ab" then "c" feeds ab,0xFF,c,0xFF, while "a" then
  // "bc" feeds a,0xFF,bc,0xFF.
  hasher.write_u8(0xFF);
}

void hash_optional_text(SipHasher13& hasher, const std::optional<std::string>& text) {
  // The 0/1 tag keeps an absent value distinct from a present empty string.
  if (!text) {
    hasher.write_u64(0);
    return;
  }
  hasher.write_u64(1);
  hash_text(hasher, *text);
}

void hash_tree(const fs::path& root, SipHasher13& hasher) { hash_dir(root, "", hasher, 0); }

std::string tree_digest(const fs::path& dir) {
  SipHasher13 hasher;
  hash_tree(dir, hasher);
  return hex16(hasher.finish());
}

std::string input_fingerprint(const FingerprintInputs& inputs, const compile::ProjectLayout& layout,
                              const fs::path& runtime_dir) {
  SipHasher13 hasher;
  // Fed first, so changing this text changes every fingerprint.
  hash_text(hasher, "harbor-v9");
  hash_text(hasher, inputs.runtime_version);
  // The language is fed as its underlying enum value, so the enumerators' values are part of the
  // encoding.
  hasher.write_u64(static_cast<std::uint64_t>(inputs.language));
  hash_optional_text(hasher, inputs.model_override);
  hash_text(hasher, inputs.api_version);
  hash_optional_text(hasher, inputs.python_version);
  hash_optional_text(hasher, inputs.source_revision);
  hasher.write_u8(inputs.dirty ? 1 : 0);
  // Files are fed in the layout's own order, each path before its contents.
  for (const auto& file : layout.files) {
    hash_path(hasher, file.native());
    const auto path = layout.root / file;
    try {
      UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      struct stat st {};
      // fstat on the opened descriptor, not the path, so the kind and size checked belong to the
      // very file that is then read.
      if (!fd || ::fstat(fd.get(), &st) != 0) throw io_error(errno);
      if (!S_ISREG(st.st_mode)) throw error_msg("it is no longer a regular file");
      hash_file_contents(hasher, fd.get(), static_cast<std::uint64_t>(st.st_size));
    } catch (Error& e) {
      throw std::move(e).context(fmt::format("failed to read {}", shown_path(path)));
    }
  }
  // The runtime tree is fed last, after every project file.
  hash_tree(runtime_dir, hasher);
  return hex16(hasher.finish());
}

}  // namespace vyr::eval
