#include "cli_output/wordmark.hpp"

#include "cli_output/log_lines.hpp"
#include "util/error.hpp"

namespace vyr::cli_output {

namespace {
// The letters v, y and r drawn in a 16-dot-high bitmap, two by four dots per character.
constexpr std::string_view kBrailleWordmark =
    "⣤⠀⠀⠀⣤⠀⠀⣤⠀⠀⠀⣤⠀⠀⣤⢀⣤⣤⡀\n"
    "⠘⣧⠀⣼⠃⠀⠀⠘⣧⠀⣼⠃⠀⠀⣿⠋⠀⠀⠉\n"
    "⠀⠘⣿⠃⠀⠀⠀⠀⠘⣿⠃⠀⠀⠀⣿\n"
    "⠀⠀⠀⠀⠀⠀⠀⣤⠞⠁\n";

constexpr std::string_view kAsciiWordmark =
    "\\\\  //\\\\  // ||//\n"
    " \\\\//  \\\\//  ||\n"
    "  \\/    //   ||\n"
    "       //\n";
}  // namespace

std::string_view wordmark_text(bool unicode) { return unicode ? kBrailleWordmark : kAsciiWordmark; }

void show_wordmark(const Terminal& terminal, std::string_view runtime_version) {
  RenderTarget target = RenderTarget::stderr_of(terminal);
  with_context("failed to show CLI wordmark", [&] {
    write_stderr(terminal, "\n" + std::string(wordmark_text(target.unicode)) + "\n");
  });
  with_context("failed to start CLI session", [&] {
    write_stderr(terminal, render_intro(kDarkGrey.paint("v" + std::string(runtime_version), target.colour), target));
  });
}

}  // namespace vyr::cli_output
