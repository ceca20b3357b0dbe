// The GitHub channel's set-up once the deployment is live: get the deployment its own GitHub
// App (created or brought in, then installed), check it against the channel, point its webhook
// at the deployment, store its webhook secret and bot id, and fit the agent's token to the
// channel. Every run starts from what Sealwick holds, so a set-up that stopped anywhere resumes.
#pragma once

#include "deploy/github_channel/github_setup.hpp"
#include "deploy/trigger_channels.hpp"

namespace vyr::deploy {

// Runs the set-up. With a terminal, a failure before the App check offers to try again or to go
// on without the channel (a cancellation goes on without it); without one it is returned. From
// the App check on, failures are warning lines. Throws Error: those failures without a terminal,
// a webhook that points elsewhere without a terminal, errors of prompts that are not
// cancellations, and failures to write a line.
void setup_github_channel(GitHubSetup& setup, const ResolvedGitHubChannel& channel);

}  // namespace vyr::deploy
