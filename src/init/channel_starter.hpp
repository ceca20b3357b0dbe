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

// Discovers the project at project_dir and writes the kind's starter as
// channels/<kind>.ts or channels/<kind>.py under its root, creating channels/ when absent.
// Never overwrites: an existing file fails with "{} already exists". A channels entry that
// is a symbolic link or not a directory fails with "refusing unsafe channels directory".
// A failed write removes the new file again. Returns the path relative to the root.
// Throws Error (discovery errors unchanged).
std::filesystem::path write_channel_starter(const std::filesystem::path& project_dir, args::ChannelKind kind);

}  // namespace vyr::init
