// The files that never leave a project or a package: those named ".env" or ".env.*", and the
// files that links so named lead to. Every walk that copies or uploads files asks this rule, so
// no two of them can disagree on what is withheld.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace vyr::compile {

// ".env", or a name that starts with ".env." (compared as bytes).
bool is_env_file_name(std::string_view name);

// The canonical absolute paths of the regular files that the `links` (env-named links a walk
// met, each an absolute path) lead to, merged with `known` (canonical paths already found),
// sorted and without repeats. A link that dangles, loops, cannot be resolved or leads to
// anything but a regular file is passed over. One resolution and one look-up per link, and a
// chain of links ends at the system's limit, so the work is bounded by the walk. Never throws
// for a link it cannot resolve.
std::vector<std::filesystem::path> env_link_targets(const std::vector<std::filesystem::path>& links,
                                                    const std::vector<std::filesystem::path>& known = {});

// Whether `canonical` is among `targets`, sorted as env_link_targets returns them.
bool is_env_link_target(const std::vector<std::filesystem::path>& targets, const std::filesystem::path& canonical);

// Whether the file that `path` leads to (through any links) is withheld: a file named as an env
// file, or one of `targets`. For a file read through links, such as a project's instructions.
bool leads_to_withheld_file(const std::vector<std::filesystem::path>& targets, const std::filesystem::path& path);

}  // namespace vyr::compile
