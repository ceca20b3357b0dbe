// The command tree of vyr: the root, the project commands and the command groups.
#pragma once

#include <string>
#include <vector>

#include "args/value_enums.hpp"
#include "util/command_line.hpp"

namespace vyr::cli {

// The complete, finalized tree (help flags and `help` subcommands added), without
// the help sections, which attach_help_sections adds. Never fails.
cmdline::Command build_command_tree(const std::string& version_text);

// The parser's possible values of a value enum, with their help texts.
template <class E>
std::vector<cmdline::PossibleValue> possible_values() {
  std::vector<cmdline::PossibleValue> values;
  for (const auto& e : args::ValueEnum<E>::entries) values.push_back({std::string(e.name), std::string(e.help)});
  return values;
}

// Builders of the command groups, which the root adds as subcommands.
cmdline::Command connections_command();
cmdline::Command channels_command();
cmdline::Command evals_command();

// The project-path positional that most commands share.
cmdline::Arg project_path_arg();
// The hidden --host-url override.
cmdline::Arg host_url_arg();

}  // namespace vyr::cli
