// The durable-memory declaration read statically from the root memory module
// (`memory = define_memory(agent=MemoryLayer(), user=MemoryLayer(allow=...))`, or
// `export const memory = defineMemory({ agent: memoryLayer(), user: memoryLayer({ allow }) })`).
// A value that cannot be read statically is refused rather than guessed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "child.hpp"
#include "compile/agent_definition.hpp"
#include "compile/identity_declaration.hpp"
#include "compile/project_layout.hpp"

namespace vyr::compile {

struct MemoryDeclaration {
  // The memory module's path relative to the project root.
  std::filesystem::path module;
  // The agent layer is mounted.
  bool agent = false;
  // The user layer is mounted.
  bool user = false;

  bool operator==(const MemoryDeclaration&) const = default;
};

enum class MemoryLayerKind {
  Absent,
  Agent,
  User,
  AgentAndUser,
  None,
  DuplicateAgent,
  DuplicateUser,
  Shorthand,
  Reserved,
  Unknown,
  Dynamic,
};

// What the analysis of a memory module found; `detail` is set for shorthand, reserved,
// unknown and dynamic.
struct MemoryLayers {
  MemoryLayerKind kind = MemoryLayerKind::Absent;
  std::string detail;

  bool operator==(const MemoryLayers&) const = default;
};

// The first of memory.ts, memory.tsx, memory.mts, memory.cts (TypeScript) or memory.py
// (Python) in the project's file list.
std::optional<std::filesystem::path> find_memory_module(const ProjectLayout& layout);

// The project's memory declaration, none without a memory module. Runs the two migration
// checks first (the retired agent option and an identity `scope.memory`), and requires an
// identity module when the user layer is on. `python` is the toolchain's python3 command.
// Throws a plain Error: read, parse or extractor failures, and each refusal of the declaration.
std::optional<MemoryDeclaration> extract_memory_layers(const ProjectLayout& layout, const ChildCommand& python);

// The same, with the agent config and identity summary the caller has already read.
std::optional<MemoryDeclaration> extract_memory_layers(const ProjectLayout& layout, const ChildCommand& python,
                                                       const AgentConfigExtract& agent_config,
                                                       const std::optional<IdentitySummary>& identity);

// The TypeScript walk over one memory module source.
MemoryLayers ts_memory_layers(std::string source, std::string label);

// The Python extractor's answer. Throws Error with the messages of the compile.
MemoryLayers parse_python_memory_layers(std::string_view answer, std::string_view label);

// The memory-layers extractor script (Python, run behind the extractor prelude).
std::string_view memory_layers_script();

}  // namespace vyr::compile
