// Arms whose commands are not built yet. Each fails honestly with one error line;
// replace a body here (or move it to its own file) when its command is built.
#include "cli/arms.hpp"

namespace vyr::cli {

Error not_available(std::string_view command_path) {
  return error_msg("`vyr " + std::string(command_path) + "` is not available in this build");
}

Outcome run_delete_arm(DeleteArgs, CommandContext&) { throw not_available("delete"); }

}  // namespace vyr::cli
