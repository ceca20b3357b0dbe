/*
 * Fills a buffer from getrandom(2), looping because one call may return fewer bytes than asked.
 */
#include "util/os_random.hpp"

#include <sys/random.h>

#include <cerrno>

#include "util/error.hpp"

namespace vyr {

void os_random_bytes(void* buffer, std::size_t size) {
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t filled = 0;
  while (filled < size) {
    ssize_t got = ::getrandom(out + filled, size - filled, 0);
    if (got < 0) {
      // A signal interrupted the call; retry the remaining span.
      if (errno == EINTR) continue;
      throw io_error(errno).context("failed to generate random bytes");
    }
    filled += static_cast<std::size_t>(got);
  }
}

}  // namespace vyr
