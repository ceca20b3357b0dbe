// Structured listings (tables, JSON) on standard output.
#pragma once

#include <string_view>

#include "terminal.hpp"

namespace vyr::cli_output {

// Writes the whole listing to standard output in one write and flushes it. A reader that went
// away (a broken pipe, `| head`) ends the listing quietly: what was written counts as success.
// Any other failure throws Error with `failure_context` around the I/O error.
void write_stdout_listing(const Terminal& terminal, std::string_view text, std::string_view failure_context);

}  // namespace vyr::cli_output
