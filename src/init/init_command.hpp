// `vyr init`: scaffolds a new project directory, adds the requested channel starters and
// ends with a summary of next steps or the coding-agent hand-off. It never contacts the
// platform.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <istream>

#include "args/args.hpp"
#include "cli_output/prompter.hpp"
#include "terminal.hpp"
#include "util/environment.hpp"
#include "util/error.hpp"

namespace vyr::init {

struct InitServices {
  const Terminal& terminal;
  const Environment& env;
  cli_output::Prompter& prompter;
  // The directory a name is resolved against.
  std::filesystem::path cwd;
  // Standard input, read by `--instructions-file -`.
  std::istream& input;
  // How often a running coding agent is asked whether it has exited.
  std::chrono::milliseconds agent_poll_interval{100};
  // A test seam: called with each file's project-relative path right before init writes it (the
  // scaffold, then the channel starters), so that a test can act at a known step. None in vyr.
  std::function<void(const std::filesystem::path&)> before_write = nullptr;
  // A test seam: called with each directory's path right after init made it (the missing parents,
  // then the destination), so that a test can exchange it before init opens it. None in vyr.
  std::function<void(const std::filesystem::path&)> after_make_directory = nullptr;
};

// The most `--instructions-file` may hold, a file or standard input alike.
inline constexpr std::size_t kMaxInstructionsBytes = 4 * 1024 * 1024;

// Runs `vyr init`. Returns success, or cancelled when the name prompt is left with Esc or
// Ctrl-C. Throws Error for every failure: the two terminal checks carry the category
// UserInput; checks of the name and model, and reading the instructions (a file that is not
// regular, more than kMaxInstructionsBytes or not UTF-8 is refused), fail before anything is
// written; so does a directory init made that is exchanged at its path before init opens it;
// a failure while writing leaves what was written in place.
Outcome run_init(const args::InitArgs& args, const InitServices& services);

}  // namespace vyr::init
