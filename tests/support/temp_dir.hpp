// A scratch directory per test, removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vyr::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Canonical, so tests can compare it with paths the code resolved.
  const std::filesystem::path& path() const { return m_path; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const { return m_path / relative; }

  // Writes text to a file below the directory (parents created); returns its path.
  std::filesystem::path write(std::string_view relative, std::string_view text) const;
  // Like write, then makes the file executable (0755).
  std::filesystem::path write_executable(std::string_view relative, std::string_view text) const;

 private:
  std::filesystem::path m_path;
};

// Writes `text` to `path`, creating parent directories.
void write_text(const std::filesystem::path& path, std::string_view text);
// The whole file; "" when it cannot be read (tests poll for files that appear later).
std::string read_text(const std::filesystem::path& path);
// The permission bits (0777 part of the mode) of what `path` leads to; 0 when it is missing.
unsigned permission_bits(const std::filesystem::path& path);

}  // namespace vyr::test
