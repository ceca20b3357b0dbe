// What a compile is asked for and what it hands back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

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

}  // namespace vyr::compile
