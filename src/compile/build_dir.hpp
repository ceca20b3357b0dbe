// The build directory: the guard that keeps a compile from emptying anything vyr did not
// write, its stamp, and the write helpers every compile step shares.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vyr::compile {

// Whether a compile starts from an emptied build directory or from the previous output.
enum class BuildKind { Full, Incremental };

// The stamp that marks a directory as vyr's build output.
inline constexpr std::string_view kBuildStampName = ".vyr-build";
inline constexpr std::string_view kBuildStampText =
    "# Written by `vyr`. This directory is generated build output: everything in it\n"
    "# is deleted and rewritten on the next build. Do not keep sources here.\n";

// Relative slash paths of every file a compile wrote or adopted; what the prune keeps.
using WrittenFiles = std::set<std::string>;

// Makes `build_dir` safe to write and ready: refuses the project directory, a directory that
// holds the project, and a non-empty directory that vyr did not write; empties an accepted
// directory for a full compile (keeping "node_modules" and ".vyr-emit-site"; symbolic links
// are removed, never followed); creates it and writes the stamp. Throws with the user-facing
// message; a refused directory is left untouched.
void prepare_build_dir(const std::filesystem::path& build_dir, const std::filesystem::path& project_root,
                       BuildKind kind);

// Writes `bytes` to `path` unless it already is a regular file with exactly these bytes (which
// keeps its modification time). Creates missing parents ("failed to create {}"); a write failure
// gives "failed to write {}". A symbolic link at `path` is replaced, never written through.
// Returns whether it wrote.
bool write_if_changed(const std::filesystem::path& path, std::string_view bytes);

// Creates `dir` and its missing parents; failure gives "failed to create {}".
void create_dirs(const std::filesystem::path& dir);

// The entries of a directory; failure gives "failed to read {}".
std::vector<std::filesystem::directory_entry> read_build_dir(const std::filesystem::path& dir);

// A relative path's components joined by "/" (invalid UTF-8 replaced), for generated code,
// configuration and messages.
std::string path_to_slash_string(const std::filesystem::path& relative);

// Whether `inner` equals `outer` or lies below it, compared component by component.
bool path_is_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

}  // namespace vyr::compile
