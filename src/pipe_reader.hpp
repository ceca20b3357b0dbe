// Threads that drain one pipe of a child each, so a child writing to two pipes never
// blocks on the one nobody reads.
#pragma once

#include <string>
#include <thread>

#include "util/unique_fd.hpp"

namespace vyr {

// Reads fd to its end and closes it. A read error ends the reading and keeps the bytes read
// so far; an invalid descriptor gives nothing.
std::string read_pipe_to_end(UniqueFd fd);

// read_pipe_to_end on a thread of its own. join() gives the bytes; destroying an unjoined
// reader joins it (and so waits for the pipe's writers to close it).
class PipeReader {
 public:
  explicit PipeReader(UniqueFd fd);
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader();

  // Blocks until the pipe is drained; the bytes read. Call at most once.
  std::string join();

 private:
  std::string m_bytes;
  std::thread m_thread;
};

}  // namespace vyr
