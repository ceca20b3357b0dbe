// The wordmark that opens the terminal output of init, dev, chat, deploy and delete.
#pragma once

#include <string>
#include <string_view>

#include "cli_output/style.hpp"
#include "terminal.hpp"

namespace vyr::cli_output {

// The four lines of the wordmark (each ending in "\n"), in braille dots or in ASCII.
std::string_view wordmark_text(bool unicode);

// "\n", the wordmark, "\n", then the intro line "v{runtime_version}" in dark grey.
// Throws Error with the context "failed to show CLI wordmark" when the wordmark cannot be
// written, or "failed to start CLI session" when the intro line cannot.
void show_wordmark(const Terminal& terminal, std::string_view runtime_version);

}  // namespace vyr::cli_output
