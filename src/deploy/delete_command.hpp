// `vyr delete`: a deployment and what deploy made for it on the platform removed again, in
// three phases on the main thread: every look-up under its own spinner, the plan with a
// confirmation, then the removals in a fixed order. Nothing is removed that the look-ups did
// not find, and nothing is stored locally.
#pragma once

#include <filesystem>

#include "args/args.hpp"
#include "command_context.hpp"
#include "compile/project_layout.hpp"
#include "quillmere/quirehold.hpp"
#include "quillmere/sandboxes.hpp"
#include "util/error.hpp"

namespace vyr::deploy {

// Page sizes and bounds of the listings; tests shorten them.
struct DeleteTuning {
  quillmere::PageLimits pages;
  quillmere::RepoListLimits repo_pages;
};

// The body of `vyr delete`. Draws its own output on standard error. Returns success (also
// when there was nothing to delete), or cancelled when the user answered No. Throws Error: a
// failed set-up, the deployment or repo look-up, the refusal without a terminal and without
// --yes (UserInput), or the first failed removal (removals before it stay done, and a note
// names what was left in place); an interruption when a prompt is left with Esc or Ctrl-C.
Outcome run_delete(CommandContext& ctx, const args::DeleteArgs& args, const compile::ProjectLayout& layout,
                   const std::filesystem::path& project_dir, const DeleteTuning& tuning = {});

}  // namespace vyr::deploy
