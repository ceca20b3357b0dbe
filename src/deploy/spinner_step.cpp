/*
 * Stops a failed step's spinner, as cancelled when the error is a cancellation and as failed
 * otherwise.
 */
#include "deploy/spinner_step.hpp"

namespace vyr::deploy {

void stop_spinner_failed(cli_output::Spinner& spinner, std::string_view failure, const Error* error) {
  if (!spinner.running()) return;
  try {
    if (error && is_cancelled(*error)) {
      spinner.cancel(failure);
    } else {
      spinner.fail(failure);
    }
  } catch (const Error&) {
  }
}

}  // namespace vyr::deploy
