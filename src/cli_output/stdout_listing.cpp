/*
 * Writes a listing to standard output under a mutex of its own, so two listings never interleave.
 * A broken pipe ends the write quietly, and any other failure is rethrown with the caller's
 * context.
 */
#include "cli_output/stdout_listing.hpp"

#include <mutex>

#include "cli_output/style.hpp"
#include "util/error.hpp"

namespace vyr::cli_output {

void write_stdout_listing(const Terminal& terminal, std::string_view text, std::string_view failure_context) {
  static std::mutex stdout_mutex;
  std::lock_guard lock(stdout_mutex);
  try {
    write_stream(terminal.out(), text);
  } catch (Error& e) {
    const auto* io = e.find<IoError>();
    if (io && io->kind() == IoKind::BrokenPipe) return;
    throw std::move(e).context(std::string(failure_context));
  }
}

}  // namespace vyr::cli_output
