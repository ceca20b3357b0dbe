// The sandbox of the dev build: the sandbox service URL, and for a recipe a snapshot baked (or
// reused) under a dev owner of its own, staged for the local server.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "command_context.hpp"
#include "compile/project_layout.hpp"

namespace vyr::dev {

// "dev-" and 16 hexadecimal digits: the start of the SHA-256 of the key, the project root and
// the agent name (each pair apart by a zero byte). One developer, checkout and agent: one owner.
std::string dev_owner_name(std::string_view api_key, const std::filesystem::path& root, std::string_view agent_name);

// Stages VYR_SANDBOX_API_ENDPOINT for a project with a sandbox, and bakes or reuses its recipe's
// snapshot (VYR_DEPLOYMENT_NAME, VYR_SANDBOX_RECIPE_SNAPSHOT), then removes the owner's stale
// snapshots (a failure there is a warning). A project without a sandbox loses these values. A
// rebuild never prompts for a key. Throws a UserInput error when a recipe has no key, and the
// bake's errors.
void dev_bake_recipe(CommandContext& ctx, const compile::ProjectLayout& layout,
                     const std::filesystem::path& dev_build_dir, const std::string& agent_name, bool rebuild);

}  // namespace vyr::dev
