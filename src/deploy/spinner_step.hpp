// A long step under a spinner: when the step throws, the spinner stops with the step's failure
// text (or as cancelled, after Ctrl-C or Esc) and the error goes on unchanged.
#pragma once

#include <string_view>

#include "cli_output/spinner.hpp"
#include "util/error.hpp"

namespace vyr::deploy {

// Stops a running spinner as failed (or cancelled) with `failure`. A failure to draw that line
// is dropped: the error of the step is the one worth reporting.
void stop_spinner_failed(cli_output::Spinner& spinner, std::string_view failure, const Error* error);

// Runs `step`; on an Error the spinner stops with `failure` before the error is rethrown.
template <class F>
auto finish_spinner_step(cli_output::Spinner& spinner, std::string_view failure, F&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const Error& e) {
    stop_spinner_failed(spinner, failure, &e);
    throw;
  } catch (...) {
    stop_spinner_failed(spinner, failure, nullptr);
    throw;
  }
}

}  // namespace vyr::deploy
