// Channel starter modules: the small declaration that `vyr channels init` and
// `vyr init --channel` write under a project's channels/ directory.
#pragma once

#include <filesystem>
#include <string_view>

#include "args/value_enums.hpp"
#include "compile/project_layout.hpp"
#include "util/error.hpp"

namespace vyr::init {

// The starter module of a channel kind in the project language (ends in a line end).
std::string_view channel_starter_text(args::ChannelKind kind, compile::ProjectLanguage language);

// The starter's path relative to the project root: channels/<kind>.ts or channels/<kind>.py.
std::filesystem::path channel_starter_path(args::ChannelKind kind, compile::ProjectLanguage language);

// Discovers the project at project_dir, opens its root once and writes the kind's starter
// there as the form below does. Throws Error (discovery errors unchanged; "failed to open {}"
// when the root cannot be opened).
std::filesystem::path write_channel_starter(const std::filesystem::path& project_dir, args::ChannelKind kind);

// Writes the kind's starter in `language` as channel_starter_path under the project directory
// open as `project_fd` (which errors name as `shown_root`), creating channels/ beneath that
// descriptor when absent: nothing is looked up again by path, so the file lands in that very
// directory. Never overwrites: an existing file fails with "{} already exists". A channels entry
// that is a symbolic link or not a directory fails with "refusing unsafe channels directory".
// A failed write removes the new file again. Returns the path relative to the root.
// Throws Error.
std::filesystem::path write_channel_starter(int project_fd, const std::filesystem::path& shown_root,
                                            compile::ProjectLanguage language, args::ChannelKind kind);

}  // namespace vyr::init
