// The local Quirehold mirror, `.vyr/__quirehold__`: the instructions, skills and seeded agent
// memory that a locally built agent reads instead of its Quirehold repo.
#pragma once

#include <filesystem>

#include "compile/project_layout.hpp"

namespace vyr::compile {

struct StagedMirror {
  std::filesystem::path dir;  // canonical
  bool has_skills = false;    // at least one skill file was copied
};

// Refreshes the mirror from "instructions.md" and "skills/" next to the agent entry file (less
// the skill files env_files.hpp withholds) and, with `seed_memory`, seeds
// "memories/agent/AGENTS.md" once. Throws with the step's message.
StagedMirror stage_local_quirehold(const ProjectLayout& layout, bool seed_memory);

}  // namespace vyr::compile
