// An output stream whose every write fails with EIO, for testing how output failures
// are reported.
#pragma once

#include <cerrno>
#include <ostream>
#include <streambuf>

namespace vyr::test {

class FailingBuf : public std::streambuf {
 protected:
  int_type overflow(int_type) override {
    errno = EIO;
    return traits_type::eof();
  }
  std::streamsize xsputn(const char*, std::streamsize) override {
    errno = EIO;
    return 0;
  }
};

class FailingStream : public std::ostream {
 public:
  FailingStream() : std::ostream(&m_buf) {}

 private:
  FailingBuf m_buf;
};

}  // namespace vyr::test
