// The log of the dev server that `vyr chat` starts for its session: the refusal to write it
// through a symbolic link, and the lines shown when the server does not come up.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace vyr::chat {

// Throws the Project error "refusing to write the dev server log through the symlink at {}..."
// when `path` itself is a symbolic link. A path that cannot be inspected (missing) passes.
void check_log_not_symlink(const std::filesystem::path& path);

// "Last lines of {path}:\n{lines}" with the last 20 non-blank lines of the log, or "Its output
// is in {path}." when it cannot be read, is not UTF-8 or holds no such line. Only the last
// `max_bytes` of a long log are read.
std::string dev_server_log_tail(const std::filesystem::path& path, std::size_t max_bytes = 256 * 1024);

}  // namespace vyr::chat
