/*
 * Sorts paths changed in dev mode into change kinds, so that a batch can be handled by its
 * strongest kind. classify_change tests one path against the skills folder, skipped folders, env
 * files, ignored and junk names and the instructions file, in that order. classify_batch takes the
 * greatest kind over a batch and notes whether any path is an env file.
 */
#include "dev/change_kind.hpp"

#include <algorithm>

#include "compile/project_layout.hpp"
#include "dev/dev_watcher.hpp"

namespace fs = std::filesystem;

namespace vyr::dev {
namespace {

// Empty, ".", ".." and root parts never reach the test.
template <class Test>
bool any_component(const fs::path& path, Test test) {
  return std::any_of(path.begin(), path.end(), [&](const fs::path& part) {
    return !part.empty() && part != "." && part != ".." && part != "/" && test(part);
  });
}

}  // namespace

ContextPaths context_source_paths(const fs::path& entry) {
  fs::path dir = entry.parent_path();
  return {dir / "instructions.md", dir / "skills"};
}

ChangeKind classify_change(const fs::path& path, const ContextPaths& context) {
  if (path.empty()) return ChangeKind::Ignored;
  // An absolute path cannot be matched against the relative context paths, so it is treated as
  // code.
  if (path.is_absolute()) return ChangeKind::Code;
  // Skills are checked before skipped folders: under skills, only Python cache folders and junk
  // files are ignored.
  if (starts_with_path(path, context.skills)) {
    if (any_component(path, [](const fs::path& p) { return compile::is_python_cache_dir(p); }) ||
        compile::is_junk_file(path.filename())) {
      return ChangeKind::Ignored;
    }
    return ChangeKind::Skills;
  }
  if (any_component(path, [](const fs::path& p) { return compile::is_skipped_project_dir(p); })) {
    return ChangeKind::Ignored;
  }
  if (is_env_file_path(path)) return ChangeKind::Env;
  if (compile::is_ignored_file_name(path.filename()) || compile::is_junk_file(path.filename())) {
    return ChangeKind::Ignored;
  }
  if (path == context.instructions) return ChangeKind::Instructions;
  return ChangeKind::Code;
}

BatchKind classify_batch(const std::vector<fs::path>& paths, bool overflow, const ContextPaths& context) {
  BatchKind out;
  // On overflow the paths are not examined; the batch counts as code with an env file.
  if (overflow) return {ChangeKind::Code, true};
  for (const auto& path : paths) {
    // The kind declared latest in ChangeKind wins across the batch.
    out.kind = std::max(out.kind, classify_change(path, context));
    out.has_env_file = out.has_env_file || is_env_file_path(path);
  }
  return out;
}

}  // namespace vyr::dev
