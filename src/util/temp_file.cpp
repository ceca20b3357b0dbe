/*
 * Picks the directory for temporary files from TMPDIR and creates an unnamed file there, trying
 * O_TMPFILE first and falling back to a file that is created under a name and unlinked at once.
 */
#include "util/temp_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "util/error.hpp"
#include "util/file_io.hpp"

namespace vyr {

std::filesystem::path temp_dir_of(const Environment& env) {
  auto dir = env.get_non_blank("TMPDIR");
  // A relative TMPDIR is ignored in favour of /tmp.
  if (dir && !dir->empty() && dir->front() == '/') return *dir;
  return "/tmp";
}

UniqueFd open_unnamed_temp_file(const std::filesystem::path& dir) {
  auto failed = [&](int err) {
    return io_error(err).context(fmt::format("failed to create a temporary file in {}", shown_path(dir)));
  };
  UniqueFd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd) return fd;
  // Kernels and file systems without O_TMPFILE answer one of these; anything else is real.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) throw failed(errno);
  std::string name = (dir / "vyr-XXXXXX").string();
  fd.reset(::mkostemp(name.data(), O_CLOEXEC));  // mode 0600
  if (!fd) throw failed(errno);
  if (::unlink(name.c_str()) != 0) {
    // errno is saved before the descriptor is closed, since closing may change it.
    int err = errno;
    fd.reset();
    throw failed(err);
  }
  return fd;
}

}  // namespace vyr
