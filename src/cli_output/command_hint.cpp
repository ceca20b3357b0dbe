#include "cli_output/command_hint.hpp"

namespace vyr::cli_output {

std::string command_hint(std::string_view command, std::string_view directory) {
  std::string hint = "vyr " + std::string(command);
  if (directory != ".") hint += " " + std::string(directory);
  return hint;
}

}  // namespace vyr::cli_output
