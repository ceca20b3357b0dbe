// The message a call fails with, for tables of expected errors.
#pragma once

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "util/error.hpp"

namespace vyr::test {

// The chain text of the vyr::Error that `f` throws; "" when it throws none.
template <class F>
std::string error_text(F&& f) {
  try {
    std::forward<F>(f)();
  } catch (const Error& e) {
    return e.chain_text();
  }
  return "";
}

// The vyr::Error that `f` throws; fails the test (and gives a plain error) when it throws none.
template <class F>
Error caught_error(F&& f) {
  try {
    std::forward<F>(f)();
  } catch (const Error& e) {
    return e;
  }
  ADD_FAILURE() << "expected an error";
  return error_msg("no error");
}

}  // namespace vyr::test
