// File modes that bind the tests even when they run as root (CI does).
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

namespace vyr::test {

// Runs `fn` on a thread of its own that lacks the capabilities in `capabilities` (a mask of
// `1u << CAP_…`, numbers below 32). Capabilities belong to a thread, so the rest of the process
// keeps them. Rethrows what `fn` throws; fails the test when the capabilities cannot be dropped.
template <class F>
void without_capabilities(std::uint32_t capabilities, F&& fn) {
  std::exception_ptr thrown;
  std::thread worker([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) {
      ADD_FAILURE() << "capget: " << std::strerror(errno);
      return;
    }
    data[0].effective &= ~capabilities;
    if (::syscall(SYS_capset, &header, data) != 0) {
      ADD_FAILURE() << "capset: " << std::strerror(errno);
      return;
    }
    try {
      fn();
    } catch (...) {
      thrown = std::current_exception();
    }
  });
  worker.join();
  if (thrown) std::rethrow_exception(thrown);
}

// Runs `fn` without the capabilities letting root read, write and search any file
// (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH), so that a file's mode refuses it as it refuses any
// other user.
template <class F>
void with_file_modes_enforced(F&& fn) {
  without_capabilities((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH), std::forward<F>(fn));
}

}  // namespace vyr::test
