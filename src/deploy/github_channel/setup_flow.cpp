/*
 * Sets up the GitHub channel after a deploy. settle_app runs acquire_app until an App exists and
 * is installed, and after_failure decides between retrying and going on without the channel.
 * setup_github_channel then checks the App, settles its webhook and waits for an installation. It
 * reports how the permissions fit, stores a missing webhook secret or bot id, and fits the agent's
 * token last. The state always starts from refresh_github_app_state, so a run that stopped partway
 * resumes where it left off. Only failures before the App check can be retried; after it, unusable
 * Apps end in one warning.
 */
#include "deploy/github_channel/setup_flow.hpp"

#include <fmt/format.h>

#include "cli_output/log_lines.hpp"
#include "deploy/github_channel/agent_token.hpp"
#include "deploy/github_channel/app_source.hpp"
#include "deploy/github_channel/app_state.hpp"
#include "deploy/github_channel/installation.hpp"
#include "deploy/github_channel/permission_report.hpp"
#include "deploy/trigger_channels_setup.hpp"
#include "util/server_text.hpp"
#include "util/utf8.hpp"

namespace vyr::deploy {

namespace {

using quillmere::GitHubAppKind;
using quillmere::GitHubAppState;
using quillmere::GitHubChannelCheck;

// Logged whenever the user cancels or declines to retry, so the deploy ends without the channel
// instead of failing.
constexpr std::string_view kContinuingWithout =
    "Continuing without the GitHub channel. The deployment is live, but it receives no GitHub events until you run "
    "`vyr deploy` again and finish setting up the GitHub App.";

// Builds the manifest for a newly created App: the channel's name, the runhall URL, the webhook
// URL and events, and each needed permission turned into its level word by permission_level_word.
quillmere::GitHubAppManifest app_manifest(const GitHubSetup& setup, const ResolvedGitHubChannel& channel) {
  quillmere::GitHubAppManifest manifest;
  manifest.name = channel.app_name;
  manifest.url = setup.ctx.runhall_url;
  manifest.webhook_url = setup.ctx.webhook_url;
  for (const auto& [name, level] : channel.permissions) manifest.permissions[name] = permission_level_word(level);
  manifest.events = channel.webhook_events;
  return manifest;
}

// One round of getting an App created or installed, up to a completed session. Returns the
// state to go on with.
GitHubAppState acquire_app(GitHubSetup& setup, const ResolvedGitHubChannel& channel,
                           std::optional<GitHubAppState> state) {
  // Set here only when a new App is created, because start_github_app_setup returns the session
  // together with the state; in every other case the session is opened below from the state's
  // kind.
  std::optional<quillmere::OAuthAuthorizationSession> session;
  std::string_view label = kInstallLabel;
  // No state means nothing is known for this deployment yet, so the user picks a source; only
  // creating from the manifest switches the label shown while following.
  if (!state) {
    if (choose_github_app_source(setup) == GitHubAppSource::UseExisting) {
      state = bring_in_existing_github_app(setup);
    } else {
      auto owner = choose_github_app_owner(setup);
      auto created = quillmere::start_github_app_setup(setup.ctx, app_manifest(setup, channel), owner);
      state = std::move(created.state);
      session = std::move(created.session);
      label = kCreateLabel;
    }
  }
  // A manifest App only needs installing, a Registered one still has to be created on GitHub under
  // an owner chosen now, and a brought-in one settles its installation through its own flow.
  if (!session) {
    switch (state->kind) {
      case GitHubAppKind::FromManifest:
        session = quillmere::open_github_app_setup_session(setup.ctx, *state, quillmere::InstallationSession{});
        break;
      case GitHubAppKind::Registered:
        session = quillmere::open_github_app_setup_session(
            setup.ctx, *state, quillmere::CreationSession{choose_github_app_owner(setup)});
        label = kCreateLabel;
        break;
      case GitHubAppKind::BroughtIn:
        session = settle_brought_in_installation(setup, *state);
        break;
    }
  }
  // Blocks until the session reaches a final status; the branches below handle completed, failed
  // and expired, and anything else is unexpected.
  auto finished = follow_github_app_session(setup, std::move(*session), label);
  if (finished.status == "completed") {
    cli_output::log_success(setup.terminal, "The GitHub App is set up for this agent.");
    // A fresh state is preferred so later steps see the installation just made; the state this
    // round started with is used when the refresh finds none.
    if (auto refreshed = refresh_github_app_state(setup.ctx)) return std::move(*refreshed);
    return std::move(*state);
  }
  if (finished.status == "failed") {
    std::vector<std::string> stranded;
    // Only a store failure looks up stranded Apps, so the message can point at Apps GitHub created
    // but that were never recorded. A failing look-up is swallowed so that the original failure is
    // the one thrown.
    if (finished.error_code == "app_store_failed") {
      try {
        if (auto refreshed = refresh_github_app_state(setup.ctx)) {
          stranded = quillmere::github_repo_urls(refreshed->app.stranded_apps);
        }
      } catch (const Error&) {
      }
    }
    throw error_msg(github_app_setup_failure_text(finished.error_code, stranded));
  }
  if (finished.status == "expired") {
    throw error_msg(
        "The GitHub App setup was not finished in time. If an organization owner has to approve the installation, "
        "ask them to, then run `vyr deploy` again.");
  }
  // The status text comes from the server, so control characters are stripped before it is shown.
  throw error_msg(
      fmt::format("GitHub App setup returned an unexpected status: {}.",
                  shown_server_text(strip_control_chars(finished.status))));
}

// What a failure before the App check leads to: true to try again (with `state` looked up
// anew), false to go on without the channel. Throws the failure without a terminal.
bool after_failure(GitHubSetup& setup, const Error& failure, std::optional<GitHubAppState>& state) {
  // Without a terminal no one can choose, so the failure propagates unchanged.
  if (!setup.ctx.interactive) throw failure;
  // A cancellation never offers a retry. Agreeing to retry re-reads the state, so the next
  // acquire_app resumes from whatever the failed round left behind.
  if (!is_cancelled(failure) &&
      setup_unfinished_prompt(setup.terminal, setup.prompter, failure, "GitHub App setup", "GitHub")) {
    state = refresh_github_app_state(setup.ctx);
    return true;
  }
  cli_output::log_warning(setup.terminal, kContinuingWithout);
  return false;
}

// The App's state once it is set up, or none when the set-up goes on without the channel.
std::optional<GitHubAppState> settle_app(GitHubSetup& setup, const ResolvedGitHubChannel& channel) {
  // An App that is already installed returns at once; any other state, including none, goes on to
  // acquire_app.
  std::optional<GitHubAppState> state;
  try {
    state = refresh_github_app_state(setup.ctx);
    if (state && state->installed) return state;
  } catch (const Error& e) {
    // A failed first look-up can leave state empty, and then the retried round begins with the
    // source question.
    if (!after_failure(setup, e, state)) return std::nullopt;
  }
  // Loops until one round completes or the user gives up; after_failure refreshes the state
  // between rounds.
  while (true) {
    try {
      return acquire_app(setup, channel, state);
    } catch (const Error& e) {
      if (!after_failure(setup, e, state)) return std::nullopt;
    }
  }
}

// Every kind except Found gets exactly one warning that says what to run next; Unchecked includes
// the check's reason.
void warn_unusable(const GitHubSetup& setup, const GitHubChannelCheck& check) {
  switch (check.kind) {
    case GitHubChannelCheck::Kind::NoApp:
      cli_output::log_warning(setup.terminal, "Sealwick has no GitHub App for this agent. Check its connection with "
                                              "`vyr connections list`, then run `vyr deploy` again.");
      break;
    case GitHubChannelCheck::Kind::CredentialsRejected:
      cli_output::log_warning(setup.terminal,
                              "GitHub rejected the stored App credentials. Delete the deployment with `vyr delete` to "
                              "remove its App from Sealwick, then deploy again to set up a new one.");
      break;
    case GitHubChannelCheck::Kind::NotCreated:
      cli_output::log_warning(setup.terminal,
                              "GitHub has not created this agent's App yet. Run `vyr deploy` again to finish setting "
                              "it up.");
      break;
    case GitHubChannelCheck::Kind::Unchecked:
      cli_output::log_warning(setup.terminal, fmt::format("The deployment is live, but the GitHub App could not be "
                                                          "checked ({}). Run `vyr deploy` again to retry.",
                                                          check.reason));
      break;
    case GitHubChannelCheck::Kind::Found:
      break;
  }
}

}  // namespace

void setup_github_channel(GitHubSetup& setup, const ResolvedGitHubChannel& channel) {
  // A channel with no events needs no App, so nothing is created or looked up.
  if (channel.events.empty()) {
    cli_output::log_info(setup.terminal,
                         "The GitHub channel handles no events yet, so no GitHub App is set up. Add handlers with "
                         "`channels.github({ onEvent: { ... } })` and deploy again.");
    return;
  }
  auto state = settle_app(setup, channel);
  // None means the user chose to go on without the channel, and after_failure has already warned.
  if (!state) return;

  // check.status is read below only after the kind is confirmed as Found.
  GitHubChannelCheck check = check_github_app_with_retries(setup);
  if (check.kind != GitHubChannelCheck::Kind::Found) {
    warn_unusable(setup, check);
    return;
  }
  settle_github_webhook(setup, *state, *check.status);
  // When an installation was awaited, check is replaced so the report reads the newer status.
  if (auto installed = wait_for_installation(setup, *check.status)) check = std::move(*installed);

  ChannelReport report = github_channel_report(*check.status, channel);
  if (report.ready_line) cli_output::log_success(setup.terminal, *report.ready_line);
  for (const auto& warning : report.warnings) cli_output::log_warning(setup.terminal, warning);

  // A webhook secret is added only to a brought-in App that has none, and the bot id only when
  // none is stored, so a rerun skips both.
  if (!state->has_webhook_secret && state->kind == GitHubAppKind::BroughtIn) add_webhook_secret(setup);
  if (!state->has_bot_id) store_bot_id(setup, check);
  settle_agent_token(setup, *state, *check.status, channel);
}

}  // namespace vyr::deploy
