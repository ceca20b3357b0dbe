// What `vyr deploy` does once its revision is live: the project's schedules reconciled with the
// deployed runtime, the summary, the Slack set-up request, the GitHub and Linear set-ups, the
// removal of stale recipe snapshots and the closing line. Also the checks of Runhall URLs that
// every channel's webhook URL is built from.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli_output/prompter.hpp"
#include "deploy/trigger_channels.hpp"
#include "http_client_builder.hpp"
#include "quillmere/platform_client.hpp"
#include "terminal.hpp"
#include "util/json.hpp"
#include "util/url.hpp"

namespace vyr::deploy {

// The parsed URL when it is absolute HTTPS with a host and without user name, password, query
// or fragment. Throws "Runhall URL is invalid: {reason}" or "Runhall URL must be absolute HTTPS
// without credentials, query, or fragment".
Url validate_runhall_url(std::string_view text);

// The validated Runhall URL without trailing "/" followed by `path` (which starts with "/").
std::string runhall_endpoint_url(std::string_view runhall_url, std::string_view path);

// Where the platform forwards a Slack channel's events: the validated Runhall URL with the
// segments "v1", "channels", the channel's name and "events" appended, each escaped.
std::string slack_endpoint_url(std::string_view runhall_url, std::string_view channel_name);

// Removes the crons that earlier deploys made on the runtime, then creates one per compiled
// schedule (by name). A failure never ends the deploy: it becomes a warning that names what may
// be left running. Throws only when a line cannot be written.
void reconcile_schedules(const Terminal& terminal, const quillmere::PlatformClient& client, std::string_view runhall_url,
                         const Json& schedules);

// The body of the Slack set-up request.
Json slack_setup_body(std::string_view deployment_id, std::string_view endpoint_url, std::string_view agent_id,
                      const ResolvedSlackChannel& channel);

struct SlackSetup {
  const Terminal& terminal;
  cli_output::Prompter& prompter;
  HttpClientFactory& http;
  const quillmere::PlatformClient& client;
  std::string deployment_id;
  std::string runhall_url;
  // The agent's name.
  std::string agent_id;
  const ResolvedSlackChannel& channel;
};

// Asks the platform to set the Slack channel up, and on a terminal waits (Enter) for each
// authorization or approval it needs before asking again. Throws Error: a bad Runhall URL, a
// failed or refused request (server text shown only when safe), an invalid answer, the advice
// to authorize or approve when there is no terminal, or the prompt's interruption.
void setup_slack_channel(const SlackSetup& setup);

// How the Linear set-up ended.
enum class LinearSetupResult { NewApp, KeptApp, Skipped };

struct LiveStepsInputs {
  const Terminal& terminal;
  cli_output::Prompter& prompter;
  HttpClientFactory& http;
  const quillmere::PlatformClient& client;
  std::string deployment_name;
  std::string deployment_id;
  std::string runhall_url;
  std::optional<std::string> dashboard_url;
  std::string agent_id;
  // The compiled schedules (an object, name to payload).
  const Json& schedules;
  const ChannelManifests& channel_manifests;
  const ResolvedChannels& channels;
  // The recipe snapshot this run baked or reused; none without a recipe.
  std::optional<std::string> current_snapshot;
  // The Linear workspace key (VYR_LINEAR_WORKSPACE when valid), for the link to the Linear app's
  // settings.
  std::optional<std::string> linear_workspace;
  // The GitHub and Linear set-ups, given the channel's webhook URL. Their errors end the run.
  std::function<void(const ResolvedGitHubChannel&, const std::string& webhook_url)> github_setup;
  std::function<LinearSetupResult(const ResolvedLinearChannel&, const std::string& webhook_url)> linear_setup;
};

// Every live step in order, ending with "Deployed '{name}' to Quillmere.". Throws the errors of
// the channel set-ups and of writing a line; schedules and the snapshot clean-up only warn.
void run_live_steps(const LiveStepsInputs& in);

}  // namespace vyr::deploy
