// What a compile is asked for and what it hands back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "compile/identity_declaration.hpp"
#include "compile/memory_declaration.hpp"
#include "compile/project_layout.hpp"
#include "util/json.hpp"

namespace vyr::compile {

// What the build is for.
enum class CompileTarget : std::uint8_t {
  Local = 0,   // build, dev, chat, connections create
  Eval = 1,    // the eval artifact compile
  Deploy = 2,  // deploy and prepare
};

struct CompileOptions {
  CompileTarget target = CompileTarget::Local;
  // The context holds skills.
  bool has_skills = false;
  // Local: the local Quirehold mirror directory (absolute); Deploy: the agent's Quirehold repo
  // handle; Eval: the system prompt, or none.
  std::optional<std::string> context;
  // Eval only: replaces the agent definition's model when the provider package is chosen.
  std::optional<std::string> model_override;
};

// What a compile hands back to the command that asked for it.
struct CompiledProject {
  // The build directory as passed in.
  std::filesystem::path build_dir;
  // The generated entry module, relative to the build directory ("_vyr_entry.ts", ...).
  std::string entry_module;
  // The copied project files, relative slash paths in file-list order; generated files are not
  // listed. Its length is the file count callers report.
  std::vector<std::string> files;
  // "./{entry module}:agent".
  std::string graph;
  std::string agent_name;
  // The MCP module and legacy connector modules, relative to the project root.
  std::vector<std::filesystem::path> mcp_modules;
  std::vector<std::filesystem::path> channel_modules;
  // Advice collected during the compile, in order; never fatal.
  std::vector<std::string> warnings;
  std::optional<IdentitySummary> identity;
  std::optional<MemoryDeclaration> memory;
  // Resolved ingress providers of the channels ("github", "linear", "slack").
  std::set<std::string> channel_providers;
  // The compiled schedules, a JSON object from name to payload, in file order.
  Json schedules = Json::object();
  // A sandbox module exists or a sandbox-recipe.json was written.
  bool has_sandbox = false;
  bool has_skills = false;
};

}  // namespace vyr::compile
