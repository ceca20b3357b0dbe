// The message a call fails with, for tables of expected errors.
#pragma once

#include <string>
#include <utility>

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

}  // namespace vyr::test
