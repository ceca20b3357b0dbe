// What a batch of changed paths means for the dev build: nothing, a restaged environment, a
// re-sync of the agent's context (skills, instructions), or a code rebuild.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace vyr::dev {

// Ordered: a batch takes the highest kind of its paths.
enum class ChangeKind : std::uint8_t { Ignored = 0, Env = 1, Skills = 2, Instructions = 3, Code = 4 };

// The instructions file and the skills directory next to the entry file, relative to the root.
struct ContextPaths {
  std::filesystem::path instructions;
  std::filesystem::path skills;
};

// "instructions.md" and "skills" in the entry file's directory.
ContextPaths context_source_paths(const std::filesystem::path& entry);

// The kind of one changed path (relative to the root, or absolute for a local package's file).
ChangeKind classify_change(const std::filesystem::path& path, const ContextPaths& context);

// What one batch asks for.
struct BatchKind {
  ChangeKind kind = ChangeKind::Ignored;
  // One of the paths is `.env` or `.env.local` at the root.
  bool has_env_file = false;
};

// The highest kind over the paths. A batch that lost events is a code change that may also have
// touched the env files.
BatchKind classify_batch(const std::vector<std::filesystem::path>& paths, bool overflow, const ContextPaths& context);

}  // namespace vyr::dev
