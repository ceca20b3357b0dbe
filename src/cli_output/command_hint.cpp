#include "cli_output/command_hint.hpp"

#include "util/shell_quote.hpp"

namespace vyr::cli_output {

std::string command_hint(std::string_view command, std::string_view directory) {
  std::string hint = "vyr " + std::string(command);
  if (directory == ".") return hint;
  // A directory that begins with "-" would be read as an option.
  std::string path = directory.starts_with('-') ? "./" + std::string(directory) : std::string(directory);
  return hint + " " + shown_shell_word(path);
}

}  // namespace vyr::cli_output
