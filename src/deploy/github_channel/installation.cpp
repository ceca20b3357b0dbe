/*
 * Ties a GitHub App to an installation and a webhook during deploy. Channel checks go through
 * fetch_github_app_status; check_github_app_with_retries retries checks that could not reach
 * GitHub. A brought-in App gets its installation from the active installations, from an ID the
 * user types, or from a browser session that install_in_browser polls alongside the channel
 * status. settle_github_webhook moves, keeps or refuses the App's webhook URL and records kept
 * URLs as connections in Sealwick. Every wait pauses through pause_unless_interrupted, so Ctrl-C
 * ends it.
 */
#include "deploy/github_channel/installation.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "browser.hpp"
#include "cli_output/log_lines.hpp"
#include "deploy/github_channel/agent_token.hpp"
#include "deploy/github_channel/app_source.hpp"
#include "deploy/github_channel/app_state.hpp"
#include "deploy/github_channel/permission_report.hpp"
#include "quillmere/channel_app_connections.hpp"
#include "util/server_text.hpp"
#include "util/text.hpp"
#include "util/url.hpp"
#include "util/utf8.hpp"

namespace vyr::deploy {

namespace {

using quillmere::GitHubChannelCheck;
using quillmere::OAuthAuthorizationSession;

// Shown when an installation session reports "expired".
constexpr std::string_view kNotFinishedInTime =
    "The GitHub App setup was not finished in time. If an organization owner has to approve the installation, ask "
    "them to, then run `vyr deploy` again.";

// Server text is stripped of control characters before it reaches the terminal.
std::string shown_text(std::string_view server_text) { return strip_control_chars(server_text); }

// A webhook URL may carry a receiver's basic-auth password; a link is shown the same way.
std::string shown_link(std::string_view url) { return shown_url(url); }

// The printed link goes through shown_link, while the browser receives the link unchanged.
void show_install_handoff(const GitHubSetup& setup, std::string_view link) {
  cli_output::log_step(setup.terminal,
                       fmt::format("Install the GitHub App on your repositories. If your browser does not open, "
                                   "visit:\n{}\nSetup continues here once GitHub reports the installation, so you can "
                                   "close the page GitHub opens after it. Press Ctrl-C to skip.",
                                   shown_link(link)));
  open_in_browser(setup.env, link);
}

// Once per wait: the first installation request that waits for an owner's approval.
void tell_about_installation_request(const GitHubSetup& setup, const quillmere::GitHubChannelStatus& status,
                                     bool& told) {
  // `told` stays set for the whole wait, so the message appears at most once, naming only the
  // first pending request's account.
  if (told || status.installation_requests.empty()) return;
  cli_output::log_info(setup.terminal,
                       fmt::format("Waiting for an owner of {} to approve the installation. Press Ctrl-C to stop "
                                   "waiting.",
                                   shown_text(status.installation_requests[0].account.login)));
  told = true;
}

std::string choose_installation(GitHubSetup& setup, const std::vector<const quillmere::GitHubInstallation*>& active) {
  // The first account is the default, and choices follow the order of the installations.
  cli_output::SelectPrompt prompt{"The GitHub App is installed in several accounts. Which one should this agent use?",
                                  {}, 0};
  for (const auto* installation : active) {
    prompt.choices.push_back({shown_text(installation->account.login),
                              installation->account.type == "Organization" ? "organization" : "personal account"});
  }
  std::size_t index = with_context("failed to choose the GitHub App installation",
                                   [&] { return setup.prompter.select(prompt); });
  // at() throws if the prompt returns an index outside the list.
  return std::to_string(active.at(index)->id);
}

// The installation id of the only active installation, or of the one the user picks; none
// when there is no active installation.
std::optional<std::string> pick_installation(GitHubSetup& setup, const quillmere::GitHubChannelStatus& status) {
  auto active = active_installations(status);
  if (active.empty()) return std::nullopt;
  // A single active installation is taken without asking, even without a terminal.
  if (active.size() == 1) return std::to_string(active[0]->id);
  // Several active installations without a terminal cannot be chosen, so the brought-in error is
  // raised.
  if (!setup.ctx.interactive) throw error_msg(std::string(kBroughtInNotInstalled));
  return choose_installation(setup, active);
}

OAuthAuthorizationSession chosen_session(const GitHubSetup& setup, const quillmere::GitHubAppState& state,
                                         std::string installation_id) {
  return quillmere::open_github_app_setup_session(setup.ctx, state,
                                                  quillmere::ChosenInstallationSession{std::move(installation_id)});
}

// The end of an installation session that is no longer pending: the session itself when
// completed, else its error.
OAuthAuthorizationSession finished_or_error(OAuthAuthorizationSession session) {
  // "pending" also reaches the final throw, so callers must only pass sessions that have left it.
  if (session.status == "completed") return session;
  if (session.status == "failed") throw error_msg(github_app_setup_failure_text(session.error_code, {}));
  if (session.status == "expired") throw error_msg(std::string(kNotFinishedInTime));
  throw error_msg(fmt::format("GitHub App setup returned an unexpected status: {}.",
                              shown_server_text(shown_text(session.status))));
}

// Installs the App in the browser while looking for an installation that appears meanwhile.
OAuthAuthorizationSession install_in_browser(GitHubSetup& setup, const quillmere::GitHubAppState& state) {
  auto session =
      quillmere::open_github_app_setup_session(setup.ctx, state, quillmere::InstallationSession{});
  // The session can be complete from the start, and then no link is shown.
  if (session.status == "completed") return session;
  show_install_handoff(setup, session.verification_url.value_or(""));
  bool told_about_request = false;
  while (true) {
    // The pause comes before each look; Ctrl-C here throws, unlike wait_for_installation, which
    // only warns.
    if (pause_unless_interrupted(setup, setup.timing.install_poll)) throw interrupted_error();
    session = with_context("failed to check the GitHub App installation", [&] {
      return quillmere::get_oauth_authorization_session(setup.ctx.sealwick, session.id, 0, cancel_on(setup.interrupt));
    });
    // A finished session takes priority over anything the channel check would find.
    if (session.status != "pending") return finished_or_error(std::move(session));
    GitHubChannelCheck check = fetch_github_app_status(setup);
    // A check that failed or found no App just moves on to the next pause.
    if (check.kind != GitHubChannelCheck::Kind::Found) continue;
    // An installation that appears meanwhile ends the wait with a session for it; the browser
    // session is left as it is.
    if (auto id = pick_installation(setup, *check.status)) return chosen_session(setup, state, std::move(*id));
    tell_about_installation_request(setup, *check.status, told_about_request);
  }
}

void remember_kept_webhook(GitHubSetup& setup, std::string_view url) {
  try {
    // The record's slug carries the URL's fingerprint and its value is the trimmed URL, which
    // lookup_github_app_state later reads back as a kept webhook.
    store_app_credential(setup, std::string(quillmere::kWebhookElsewhereSuffix) + webhook_url_fingerprint(url),
                         std::string(trim_ascii(url)));
  } catch (const Error& e) {
    // Failing to record only warns, since the webhook itself stays as it is.
    cli_output::log_warning(setup.terminal,
                            fmt::format("Could not remember to keep the GitHub App's webhook at {} ({}), so the next "
                                        "deploy asks again.",
                                        shown_link(url), escape_control_chars(e.chain_text(), LineBreaks::Keep)));
  }
}

void forget_kept_webhooks(GitHubSetup& setup, bool any_recorded) {
  // Skips the listing request when the state recorded no kept webhooks.
  if (!any_recorded) return;
  try {
    auto connections = quillmere::list_connections(setup.ctx.sealwick);
    // Every elsewhere record of this deployment is deleted, not only the one matching the current
    // URL.
    for (const auto* connection : quillmere::webhook_elsewhere_connections(connections, setup.ctx.deployment_id)) {
      quillmere::delete_connection(setup.ctx.sealwick, connection->connection_id);
    }
  } catch (const Error& e) {
    cli_output::log_warning(setup.terminal,
                            fmt::format("Could not forget the webhook URL the GitHub App kept before ({}). Deploy "
                                        "ignores it while the webhook points here.",
                                        escape_control_chars(e.chain_text(), LineBreaks::Keep)));
  }
}

void keep_webhook(GitHubSetup& setup, const quillmere::GitHubAppState& state, std::string_view slug,
                  std::string_view current) {
  const auto& kept = state.kept_webhooks;
  // Writes a record only when this URL's fingerprint is not kept yet, so repeated deploys add no
  // duplicates.
  if (std::find(kept.begin(), kept.end(), webhook_url_fingerprint(current)) == kept.end()) {
    remember_kept_webhook(setup, current);
  }
  cli_output::log_info(setup.terminal, kept_webhook_note(slug, current, setup.ctx.webhook_url));
}

}  // namespace

// The pointers point into `status.installations`, so they are valid only while `status` lives and
// is unchanged.
std::vector<const quillmere::GitHubInstallation*> active_installations(const quillmere::GitHubChannelStatus& status) {
  std::vector<const quillmere::GitHubInstallation*> active;
  for (const auto& installation : status.installations) {
    if (!installation.suspended_at) active.push_back(&installation);
  }
  return active;
}

GitHubChannelCheck fetch_github_app_status(const GitHubSetup& setup) {
  // Without an App id no request is made, and the check reports NoApp.
  if (!setup.ctx.app_id) return {GitHubChannelCheck::Kind::NoApp, std::nullopt, std::nullopt, ""};
  // Ctrl-C cuts the request; the wait around it then stops at its next pause.
  return quillmere::fetch_github_channel_status(setup.ctx.sealwick, *setup.ctx.app_id, cancel_on(setup.interrupt));
}

GitHubChannelCheck check_github_app_with_retries(GitHubSetup& setup) {
  GitHubChannelCheck check = fetch_github_app_status(setup);
  // Only Unchecked results are retried, up to 5 times (6 fetches in all; 25 seconds of pauses with
  // the default 5-second pause). Ctrl-C returns the last Unchecked check.
  for (int retry = 0; retry < 5 && check.kind == GitHubChannelCheck::Kind::Unchecked; ++retry) {
    if (retry == 0) cli_output::log_info(setup.terminal, "Retrying the GitHub App check…");
    if (pause_unless_interrupted(setup, setup.timing.check_retry_pause)) break;
    check = fetch_github_app_status(setup);
  }
  return check;
}

void show_app_setup_handoff(const GitHubSetup& setup, std::string_view link, std::string_view label) {
  // Only with a terminal is the browser opened; otherwise the link is printed for the user to
  // open.
  if (setup.ctx.interactive) {
    cli_output::log_step(setup.terminal, fmt::format("{} in your browser. If it does not open, visit:\n{}\nPress "
                                                     "Ctrl-C to skip.",
                                                     label, shown_link(link)));
    open_in_browser(setup.env, link);
  } else {
    cli_output::log_step(setup.terminal, fmt::format("{} for this agent: open this link in a browser signed in to "
                                                     "GitHub. Deploy waits up to an hour for it to finish.\n{}",
                                                     label, shown_link(link)));
  }
}

OAuthAuthorizationSession follow_github_app_session(GitHubSetup& setup, OAuthAuthorizationSession session,
                                                    std::string_view label) {
  if (session.status == "completed") return session;
  show_app_setup_handoff(setup, session.verification_url.value_or(""), label);
  // Each watch is one long poll timed by session_wait, and the loop repeats until the status
  // leaves "pending".
  while (session.status == "pending") {
    session = quillmere::spawn_oauth_authorization_watch(setup.ctx.sealwick, session.id, setup.clock, setup.interrupt,
                                                         setup.timing.session_wait);
  }
  return session;
}

OAuthAuthorizationSession settle_brought_in_installation(GitHubSetup& setup, const quillmere::GitHubAppState& state) {
  GitHubChannelCheck check = check_github_app_with_retries(setup);
  if (check.kind == GitHubChannelCheck::Kind::Found) {
    if (auto id = pick_installation(setup, *check.status)) return chosen_session(setup, state, std::move(*id));
    // No active installation (none at all, or all suspended) can only be fixed in the browser,
    // which needs a terminal.
    if (!setup.ctx.interactive) throw error_msg(std::string(kBroughtInNotInstalled));
    return install_in_browser(setup, state);
  }
  // The check was not Found here (still Unchecked after retries, or NoApp), so the installation ID
  // is asked for.
  if (!setup.ctx.interactive) throw error_msg(std::string(kBroughtInNotInstalled));
  std::string answer = with_context("failed to read the installation ID", [&] {
    return setup.prompter.text(
        {"GitHub App installation ID", "the number at the end of the installation's settings URL", false,
         [](const std::string& text) -> std::optional<std::string> {
           try {
             parse_numeric_id(text, kInstallationIdMessage);
             return std::nullopt;
           } catch (const Error& e) {
             return e.short_text();
           }
         }});
  });
  // Parsed again to get the normalized id, for example " 0042 " becomes "42".
  return chosen_session(setup, state, parse_numeric_id(answer, kInstallationIdMessage));
}

void settle_github_webhook(GitHubSetup& setup, const quillmere::GitHubAppState& state,
                           const quillmere::GitHubChannelStatus& status) {
  // An App without a webhook URL is treated as an empty one.
  const std::string current = status.app.webhook_url.value_or("");
  const std::string& deployment_url = setup.ctx.webhook_url;
  const std::string& slug = status.app.slug;
  bool move = false;
  // The webhook already points here, so records of URLs kept elsewhere are no longer needed.
  if (current == deployment_url) {
    forget_kept_webhooks(setup, !state.kept_webhooks.empty());
    return;
  }
  // Moves without asking when the App has no webhook, or when its manifest webhook URL is this
  // deployment's URL.
  if (current.empty() || state.app.manifest_webhook_url == deployment_url) {
    move = true;
  } else if (github_webhook_settled(state.kept_webhooks, current, setup.ctx.webhook_elsewhere_env)) {
    keep_webhook(setup, state, slug, current);
    return;
  } else if (!setup.ctx.interactive) {
    // Without a terminal, an unsettled webhook elsewhere stops the deploy.
    throw error_msg(webhook_elsewhere_message(shown_text(slug), shown_link(current), shown_link(deployment_url)));
  } else {
    try {
      move = with_context("failed to confirm the GitHub App webhook", [&] {
        return setup.prompter.confirm({fmt::format("This GitHub App sends its events to {}. Point its webhook at this "
                                                   "deployment instead? Whatever receives them now stops getting them.",
                                                   shown_link(current)),
                                       false});
      });
    } catch (const Error& e) {
      // Only a cancelled prompt becomes a warning; it records nothing, so the next deploy asks
      // again.
      if (!is_cancelled(e)) throw;
      cli_output::log_warning(setup.terminal,
                              fmt::format("GitHub App {} keeps sending its events to {}, so this deployment receives "
                                          "none. Run `vyr deploy` again to point it here.",
                                          shown_text(slug), shown_link(current)));
      return;
    }
    // Declining the move records the URL as kept.
    if (!move) {
      keep_webhook(setup, state, slug, current);
      return;
    }
  }
  try {
    // A failed move only warns and returns before the kept records are deleted.
    quillmere::set_github_app_webhook(setup.ctx.sealwick, setup.ctx.app_id, deployment_url);
  } catch (const Error& e) {
    cli_output::log_warning(setup.terminal,
                            fmt::format("Could not point GitHub App {}'s webhook at this deployment ({}), so it "
                                        "receives no events. Run `vyr deploy` again to retry.",
                                        shown_text(slug), escape_control_chars(e.chain_text(), LineBreaks::Keep)));
    return;
  }
  // The kept records are deleted only after the move succeeded.
  forget_kept_webhooks(setup, !state.kept_webhooks.empty());
}

std::optional<GitHubChannelCheck> wait_for_installation(GitHubSetup& setup,
                                                        const quillmere::GitHubChannelStatus& status) {
  // Any installation, suspended ones included, or a run without a terminal means no wait.
  if (!status.installations.empty() || !setup.ctx.interactive) return std::nullopt;
  show_install_handoff(setup, app_install_url(status.app.slug));
  bool told_about_request = false;
  // Only the pauses count toward the limit; with the defaults of 1800 s and 3 s that is at most
  // 600 looks, however long the requests take.
  for (std::chrono::milliseconds waited{0}; waited < setup.timing.install_wait_limit;
       waited += setup.timing.install_poll) {
    if (pause_unless_interrupted(setup, setup.timing.install_poll)) {
      cli_output::log_warning(setup.terminal, "Skipped waiting for the GitHub App to be installed.");
      return std::nullopt;
    }
    GitHubChannelCheck check = fetch_github_app_status(setup);
    if (check.kind != GitHubChannelCheck::Kind::Found) continue;
    // Here any installation ends the wait, even a suspended one.
    if (!check.status->installations.empty()) return check;
    tell_about_installation_request(setup, *check.status, told_about_request);
  }
  cli_output::log_warning(setup.terminal, "Stopped waiting for the GitHub App to be installed.");
  return std::nullopt;
}

std::string kept_webhook_note(std::string_view slug, std::string_view current_url, std::string_view deployment_url) {
  // {2} appears twice: once as the forwarding target and once as the URL to set on the App.
  return fmt::format("GitHub App {0} keeps sending its events to {1}. Forward the ones this agent handles to {2}, with "
                     "the body and GitHub's headers unchanged. Deploy doesn't ask again while the webhook stays there; "
                     "to receive the events here instead, set the App's webhook URL to {2}.",
                     shown_text(slug), shown_link(current_url), shown_link(deployment_url));
}

}  // namespace vyr::deploy
