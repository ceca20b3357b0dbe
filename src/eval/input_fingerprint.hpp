// The input fingerprint of an eval artifact and the tree digests it and the artifact's manifest
// use: SipHash-1-3 with zero keys over a fixed encoding of every input of the compile, so that
// equal inputs give equal fingerprints on every machine and every run.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "compile/project_layout.hpp"
#include "util/siphash.hpp"

namespace vyr::eval {

// The encodings fed to the hasher (integers little-endian).
// Text: its bytes, then the byte 0xFF.
void hash_text(SipHasher13& hasher, std::string_view text);
// Optional text: the 64-bit integer 0 when absent; 1 and the text when present.
void hash_optional_text(SipHasher13& hasher, const std::optional<std::string>& text);
// A path: vyr::hash_path (util/siphash.hpp).
using vyr::hash_path;

// Feeds the tree below `root` into the hasher: entries sorted by name, bytewise; each as its
// path relative to `root`, then by kind: a directory (1, then its own tree), a symbolic link
// (0, its mode, its target as a path; never followed), a regular file (2, its mode, its length
// and bytes, streamed) or anything else (3 and its mode). Throws Error "failed to read bundled
// runtime directory {}", "failed to inspect bundled runtime entry {}", "failed to read bundled
// runtime symlink {}" or "failed to read bundled runtime file {}".
void hash_tree(const std::filesystem::path& root, SipHasher13& hasher);

// hash_tree of `dir` in a fresh hasher, as 16 lower-case hexadecimal digits.
std::string tree_digest(const std::filesystem::path& dir);

// What the compile of an eval artifact depends on.
struct FingerprintInputs {
  std::string runtime_version;
  compile::ProjectLanguage language = compile::ProjectLanguage::TypeScript;
  std::optional<std::string> model_override;
  std::string api_version;
  std::optional<std::string> python_version;
  std::optional<std::string> source_revision;
  bool dirty = true;
};

// The fingerprint: the inputs, every file of the project's list with its contents, and the
// tree of the installed runtime, as 16 lower-case hexadecimal digits. Reads every project file
// and the whole runtime (streamed). Throws Error "failed to read {}" for a project file, or
// hash_tree's errors for the runtime.
std::string input_fingerprint(const FingerprintInputs& inputs, const compile::ProjectLayout& layout,
                              const std::filesystem::path& runtime_dir);

}  // namespace vyr::eval
