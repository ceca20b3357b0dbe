// `vyr prepare`: the preparation half of a deploy, run by the platform's build runner in a
// checked-out project for a revision the platform already created. It syncs the Quirehold
// context, compiles, bakes the sandbox recipe and checks requirements and channels, then tells
// the platform what it produced in one build-artifact report. It never asks anything, never
// uploads source and never creates or changes a deployment.
#pragma once

#include <optional>
#include <string>

#include "args/args.hpp"
#include "command_context.hpp"
#include "deploy/sandbox_bake.hpp"
#include "util/error.hpp"

namespace vyr::deploy {

// The bake's waits; tests shorten them.
struct PrepareTuning {
  BakeLimits bake{};
};

// The body of `vyr prepare`. `build_token` is VYR_BUILD_ARTIFACTS_TOKEN as the entry point took
// it from the environment at start-up; it goes into the report's request and nowhere else.
// Returns success, or, for a failure once the project was found, a failure outcome with the
// error's category after drawing the "Prepare failed" report itself. Throws Error for the
// checks before that (a missing or unusable build token, the project directory, the
// installation) and when the failure report cannot be drawn.
Outcome run_prepare(CommandContext& ctx, const args::PrepareArgs& args, const std::optional<std::string>& build_token,
                    const PrepareTuning& tuning = {});

}  // namespace vyr::deploy
