/*
 * Paints text with escape codes, builds the two fixed glyph sets once each, and provides the
 * single write path. write_stream writes and flushes one piece of text and turns a failed stream
 * into an I/O error. write_stderr does the same for standard error while holding the process-wide
 * stderr_mutex.
 */
#include "cli_output/style.hpp"

#include <cerrno>
#include <ostream>

#include "util/error.hpp"

namespace vyr::cli_output {

std::string Style::paint(std::string_view text, bool colour) const {
  // With colour off or no codes the text comes back unchanged, so kPlain never adds escapes.
  if (!colour || codes.empty()) return std::string(text);
  std::string out;
  // For example, codes "32" and text "ok" give "\x1b[32mok\x1b[0m"; the 8 spare bytes hold the
  // escape bytes.
  out.reserve(text.size() + codes.size() + 8);
  out += "\x1b[";
  out += codes;
  out += 'm';
  out += text;
  out += "\x1b[0m";
  return out;
}

const Glyphs& Glyphs::unicode() {
  // Function-local statics are built on first use and shared by every later call.
  static const Glyphs glyphs{
      .item = "◇",
      .bar = "│",
      .bar_start = "┌",
      .bar_end = "└",
      .tee = "├",
      .horizontal = "─",
      .corner_top = "╮",
      .corner_bottom = "╯",
      .active = "◆",
      .cancelled = "■",
      .invalid = "▲",
      .radio_on = "●",
      .radio_off = "○",
      .mask = "•",
      .info = "●",
      .warning = "▲",
      .error = "■",
      .success = "◆",
      .step = "◇",
      .chat_prompt = "❯ ",
      .spinner_frames = {"◒", "◐", "◓", "◑"},
  };
  return glyphs;
}

const Glyphs& Glyphs::ascii() {
  static const Glyphs glyphs{
      .item = "o",
      .bar = "|",
      .bar_start = "+",
      .bar_end = "+",
      .tee = "+",
      .horizontal = "-",
      .corner_top = "+",
      .corner_bottom = "+",
      .active = "*",
      .cancelled = "x",
      .invalid = "x",
      .radio_on = ">",
      .radio_off = " ",
      .mask = "*",
      .info = "*",
      .warning = "!",
      .error = "x",
      .success = "*",
      .step = "o",
      .chat_prompt = "> ",
      .spinner_frames = {"-", "\\", "|", "/"},
  };
  return glyphs;
}

void write_stream(std::ostream& stream, std::string_view text) {
  // Cleared first so that a failure without an errno value is told apart from one that set it.
  errno = 0;
  stream.write(text.data(), static_cast<std::streamsize>(text.size()));
  stream.flush();
  if (!stream) {
    int e = errno;
    // Clearing the error flags leaves the stream usable for later writes.
    stream.clear();
    if (e != 0) throw io_error(e);
    throw io_error(IoKind::Other, "failed to write to the terminal");
  }
}

std::mutex& stderr_mutex() {
  static std::mutex mutex;
  return mutex;
}

void write_stderr(const Terminal& terminal, std::string_view text) {
  std::lock_guard lock(stderr_mutex());
  write_stream(terminal.err(), text);
}

}  // namespace vyr::cli_output
