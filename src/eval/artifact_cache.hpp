// The eval artifact's manifest and the test that decides whether an artifact on disk can be
// reused: it must be whole (compiled tree, stamp, archive, manifest) and its manifest must be
// the one the current inputs would give.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "compile/project_layout.hpp"
#include "util/environment.hpp"
#include "util/json.hpp"

namespace vyr::eval {

// What an artifact is built from, as its manifest records it.
struct ManifestInputs {
  compile::ProjectLanguage language = compile::ProjectLanguage::TypeScript;
  std::string fingerprint;
  std::string tree_hash;
  std::string graph;
  std::optional<std::string> model_name;
  std::optional<std::string> model_override;
  std::string api_version;
  std::optional<std::string> python_version;
  std::optional<std::string> source_revision;
  bool dirty = true;
  std::string runtime_version;
};

inline constexpr const char* kEvalManifestName = "vyr-eval-manifest.json";

// The manifest an artifact built from `inputs` holds, members in their fixed order.
Json expected_eval_manifest(const ManifestInputs& inputs);

// `<artifact_dir>/vyr-eval-manifest.json` parsed. Throws Error "failed to read {}" or
// "invalid eval manifest at {}" over the parse error.
Json read_eval_manifest(const std::filesystem::path& artifact_dir);

// Whether the artifact at `artifact_dir` is whole and was built from `inputs` (whose tree
// hash and graph it fills in from the artifact's tree and the project). Anything missing,
// damaged or different is a "no". Throws Error for what must not be passed over: a link or
// a non-directory at `artifact_dir` ("eval artifact path must not be a symlink: {}", "eval
// artifact path is not a directory: {}"), and files that exist but cannot be read.
bool artifact_is_reusable(const std::filesystem::path& artifact_dir, const compile::ProjectLayout& layout,
                          ManifestInputs inputs, const Environment& env);

}  // namespace vyr::eval
