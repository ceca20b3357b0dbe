// The browser sessions in which the user creates or installs the GitHub App, the matching of an
// App brought in to one of its installations, the wait for an installation that does not exist
// yet, and bringing the App's webhook URL to the deployment without taking it silently from a
// service that still uses it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deploy/github_channel/github_setup.hpp"
#include "quillmere/github_channel.hpp"

namespace vyr::deploy {

inline constexpr std::string_view kCreateLabel = "Create and install the GitHub App";
inline constexpr std::string_view kInstallLabel = "Install the GitHub App";

// The App's status for the context's App id; NoApp, with no request, without one.
quillmere::GitHubChannelCheck fetch_github_app_status(const GitHubSetup& setup);

// fetch_github_app_status, tried again up to five more times (after "Retrying the GitHub App
// check…", with a pause before each) while it stays Unchecked. Ctrl-C in a pause ends the
// retries with the outcome so far.
quillmere::GitHubChannelCheck check_github_app_with_retries(GitHubSetup& setup);

// Prints the link to finish the session in a browser (and opens it, on a terminal).
void show_app_setup_handoff(const GitHubSetup& setup, std::string_view link, std::string_view label);

// Shows the hand-off unless the session is already completed, then waits while it is pending.
// Returns the session with its first status other than "pending". Throws the watch's errors, an
// interruption (Ctrl-C) included.
quillmere::OAuthAuthorizationSession follow_github_app_session(GitHubSetup& setup,
                                                               quillmere::OAuthAuthorizationSession session,
                                                               std::string_view label);

// The installations whose suspended_at is absent, in order.
std::vector<const quillmere::GitHubInstallation*> active_installations(const quillmere::GitHubChannelStatus& status);

// An installation session for an App brought in: its only active installation, one the user
// chooses, one installed now in the browser, or one whose id the user types. Throws the
// "not installed in exactly one account" error without a terminal, the errors of the check's
// prompts and sessions, and an interruption when Ctrl-C ends a pause.
quillmere::OAuthAuthorizationSession settle_brought_in_installation(GitHubSetup& setup,
                                                                    const quillmere::GitHubAppState& state);

// Points the App's webhook at the deployment, keeps it elsewhere when the user chose so, or
// asks. Throws only the refusal without a terminal and prompt errors that are not cancellations.
void settle_github_webhook(GitHubSetup& setup, const quillmere::GitHubAppState& state,
                           const quillmere::GitHubChannelStatus& status);

// On a terminal, while the App has no installation: hands over the install page and looks
// again every few seconds, for at most the wait limit; Ctrl-C skips. Returns the check that
// found an installation, or none.
std::optional<quillmere::GitHubChannelCheck> wait_for_installation(GitHubSetup& setup,
                                                                   const quillmere::GitHubChannelStatus& status);

// "GitHub App {} keeps sending its events to {}. Forward the ones ..."
std::string kept_webhook_note(std::string_view slug, std::string_view current_url, std::string_view deployment_url);

}  // namespace vyr::deploy
