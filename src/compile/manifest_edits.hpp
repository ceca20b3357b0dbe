// Edits of the build's dependency manifests that point the package manager at the local
// packages copied into the build, and small readers the compiler shares.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <toml++/toml.h>

#include "util/json.hpp"

namespace vyr::compile {

// How a rewritten pyproject.toml refers to local packages (chosen by the compile target).
enum class LocalSourceMode : std::uint8_t {
  // A [tool.uv.sources] entry { path = "{base}/{name}", editable = true } (local builds).
  Editable = 0,
  // No source and no requirement: the deployment installs the package itself.
  Omitted = 1,
  // A direct reference "name[extras] @ file:///app/__local__/name ; marker" (eval artifacts).
  DirectReference = 2,
};

// Rewrites the text of a pyproject.toml for the local packages `names` (as their uv source
// keys are written), keeping everything else byte for byte. An empty `names` returns the text
// unchanged. Throws the TOML parse error unchanged, "[tool.uv.sources] is not a table", or
// (Omitted) the error for a requirement with an environment marker.
std::string rewrite_pyproject_local_packages(const std::string& text, const std::vector<std::string>& names,
                                             LocalSourceMode mode, std::string_view base);

// Adds `entry` to the `workspaces` of a package.json root object (an array, or the
// `packages` array of an object) unless "entry" or "./entry" is there already; any other
// `workspaces` becomes [entry]. A root that is not an object is left alone.
void add_npm_workspace(Json& root, std::string_view entry);

// Removes `devDependencies` from `dir`/package.json (the object's last member takes its
// place) and writes the file back; a missing file, a root that is not an object or a file
// without the member is not rewritten. Throws "failed to read/parse/write {}".
void strip_dev_dependencies(const std::filesystem::path& dir);

// None without `item`; its text when it is a TOML string; else throws
// "{label} in {file} must be a quoted string".
std::optional<std::string> toml_item_as_str(const std::filesystem::path& file, const toml::node* item,
                                            std::string_view label);

}  // namespace vyr::compile
