/*
 * Creates a uniquely named scratch directory under the system temp directory, writes files below
 * it, and deletes it with all its contents on destruction. write_executable builds on write, which
 * builds on the free write_text. read_text and permission_bits are free helpers that tests use to
 * check results.
 */
#include "support/temp_dir.hpp"

#include <sys/stat.h>

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vyr::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vyr-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the string's own buffer, so pattern holds the created name
  // afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  m_path = std::filesystem::canonical(pattern);
}

TempDir::~TempDir() {
  // Every filesystem call here uses the error_code overload, so the destructor never throws; a
  // failure only leaves files behind.
  std::error_code ec;
  // Make everything writable again so a test that removed permissions still cleans up.
  for (auto it = std::filesystem::recursive_directory_iterator(m_path, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Only real directories get owner rwx added back; symlinks are skipped so the target a link
    // points to is not changed.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
  }
  std::filesystem::remove_all(m_path, ec);
}

std::filesystem::path TempDir::write(std::string_view relative, std::string_view text) const {
  auto path = m_path / relative;
  write_text(path, text);
  return path;
}

std::filesystem::path TempDir::write_executable(std::string_view relative, std::string_view text) const {
  auto path = write(relative, text);
  // perms(0755) replaces the mode bits rather than adding to them.
  std::filesystem::permissions(path, std::filesystem::perms(0755));
  return path;
}

void write_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // A failed open also leaves the stream bad, so it is reported here as well.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // A file that did not open yields no bytes, so the result is "".
  s << in.rdbuf();
  return s.str();
}

unsigned permission_bits(const std::filesystem::path& path) {
  struct stat info {};
  // stat follows symlinks, so a dangling link also gives 0.
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

}  // namespace vyr::test
