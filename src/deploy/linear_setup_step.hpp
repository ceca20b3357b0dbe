// The Linear step of a live deploy: the deployment's Linear app found in Sealwick, set up,
// approved again or finished, with the retry question at a terminal when that fails.
#pragma once

#include <string>

#include "command_context.hpp"
#include "deploy/live_steps.hpp"
#include "env.hpp"
#include "quillmere/oauth_session.hpp"
#include "quillmere/platform_client.hpp"

namespace vyr::deploy {

struct LinearSetupStep {
  CommandContext& ctx;
  const DotenvMap& dotenv;
  const quillmere::PlatformClient& client;
  std::string deployment_id;
  quillmere::OAuthWaitTiming timing{};
};

// Where Sealwick's OAuth flow returns to: VYR_SEALWICK_OAUTH_CALLBACK_URL (`.env` rule; throws
// "VYR_SEALWICK_OAUTH_CALLBACK_URL must be an http(s) URL"), else the first redirect URI of
// Sealwick's client metadata, else Sealwick's callback address.
std::string linear_redirect_uri(const quillmere::PlatformClient& sealwick, const DotenvMap& dotenv,
                                const Environment& env);

// Sets up (or keeps) the Linear app of a channel that handles events. Without a terminal any
// failure ends the run. At a terminal a cancellation, or declining to try again after a
// failure, goes on without the channel (Skipped) after a warning. Throws the look-up's errors,
// the failure of a run without a terminal, and errors of writing to the terminal.
LinearSetupResult run_linear_setup_step(const LinearSetupStep& step, const ResolvedLinearChannel& channel,
                                        const std::string& webhook_url);

}  // namespace vyr::deploy
