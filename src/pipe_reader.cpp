/*
 * Drains a child's pipe into a string, either inline or on a thread that a PipeReader joins.
 */
#include "pipe_reader.hpp"

#include <unistd.h>

#include <cerrno>

namespace vyr {

std::string read_pipe_to_end(UniqueFd fd) {
  std::string bytes;
  if (!fd) return bytes;
  char buf[65536];
  for (;;) {
    ssize_t got = ::read(fd.get(), buf, sizeof buf);
    // A read cut by a signal is retried; any other error or end of file stops the reading.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(buf, static_cast<std::size_t>(got));
  }
  return bytes;
}

PipeReader::PipeReader(UniqueFd fd)
    : m_thread([this, fd = std::move(fd)]() mutable { m_bytes = read_pipe_to_end(std::move(fd)); }) {}

PipeReader::~PipeReader() {
  if (m_thread.joinable()) m_thread.join();
}

std::string PipeReader::join() {
  if (m_thread.joinable()) m_thread.join();
  return std::move(m_bytes);
}

}  // namespace vyr
