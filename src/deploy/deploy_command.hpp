// `vyr deploy`: a project taken to a live Quillmere deployment, every step in one fixed order on
// the main thread. The first error ends the run; nothing an earlier step did is undone.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "args/args.hpp"
#include "command_context.hpp"
#include "compile/project_layout.hpp"
#include "deploy/artefact.hpp"
#include "deploy/github_channel/github_setup.hpp"
#include "deploy/revision_wait.hpp"
#include "quillmere/platform_client.hpp"
#include "util/error.hpp"

namespace vyr::deploy {

// The limits and pauses of a run, their defaults those of the platform; tests shorten them.
// (The revision wait's deadline comes from --wait-timeout-seconds.)
struct DeployTuning {
  // The largest source archive the platform accepts (200 MiB).
  std::uint64_t max_archive_bytes = kMaxSourceArchiveBytes;
  // Between two looks at the revision, and after a failed look.
  std::chrono::milliseconds revision_poll_interval = RevisionWaitOptions{}.poll_interval;
  // The pauses and waits of the GitHub set-up.
  GitHubSetupTiming github{};
};

// The body of `vyr deploy`. Draws its own output on standard error. `client_slot` receives the
// platform client as soon as it is built, so that the caller can still use it after a failure.
// Returns success, or cancelled when the user declined to overwrite existing resources. Throws
// Error: the first failed step's chain, which may hold an ApiError, or an interruption (Esc or
// Ctrl-C at a prompt or during the revision wait).
Outcome run_deploy(CommandContext& ctx, const args::DeployArgs& args, const compile::ProjectLayout& layout,
                   const std::filesystem::path& project_dir, const std::filesystem::path& runtime_dir,
                   std::optional<quillmere::PlatformClient>& client_slot, const DeployTuning& tuning = {});

}  // namespace vyr::deploy
