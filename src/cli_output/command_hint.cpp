#include "cli_output/command_hint.hpp"

#include "util/shell_quote.hpp"

namespace vyr::cli_output {

std::string command_hint(std::string_view command, std::string_view directory) {
  std::string hint = "vyr " + std::string(command);
  if (directory != ".") hint += " " + shell_word(directory);
  return hint;
}

}  // namespace vyr::cli_output
