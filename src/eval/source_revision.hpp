// What git says about the project an eval artifact is built from. git is optional: any failure
// gives no revision and a dirty tree, never an error.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "util/environment.hpp"

namespace vyr::eval {

struct SourceState {
  std::optional<std::string> revision;
  bool dirty = true;
};

// `git -C <root> rev-parse HEAD` (its output, invalid UTF-8 replaced, trimmed) and whether
// `git -C <root> status --porcelain` lists anything. Blocks while git runs.
SourceState read_source_state(const std::filesystem::path& root, const Environment& env);

}  // namespace vyr::eval
