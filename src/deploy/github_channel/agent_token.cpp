/*
 * Stores a GitHub App's webhook secret and bot id at Sealwick as agent-owned opaque connections,
 * and brings the agent's GitHub token scopes in line with the channel's permissions. For the
 * token, settle_agent_token compares the needed "name:level" scopes with the token's current ones
 * and inspects the active installations. It then reports, narrows the scopes without a renewal, or
 * calls renew_agent_token. That function sets the scopes, renews through a Sealwick session, and
 * on failure may put the old scopes back. Failures end as warning lines, except in
 * store_app_credential and obtain_webhook_secret, which throw to their callers.
 */
#include "deploy/github_channel/agent_token.hpp"

#include <fmt/format.h>

#include "cli_output/log_lines.hpp"
#include "deploy/github_channel/installation.hpp"
#include "deploy/github_channel/permission_report.hpp"
#include "quillmere/channel_app_connections.hpp"
#include "quillmere/sealwick.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vyr::deploy {

namespace {

// The installation id is passed as decimal text. Any session status other than "completed" counts
// as a failed renewal and throws.
void renew_through_session(const GitHubSetup& setup, const quillmere::GitHubAppState& state,
                           std::uint64_t installation_id) {
  auto session = quillmere::open_github_app_session(
      setup.ctx, state, quillmere::ChosenInstallationSession{std::to_string(installation_id)});
  if (session.status != "completed") throw error_msg("Sealwick did not renew the token");
}

// Control characters in the error chain are escaped but line breaks are kept, so a multi-line
// server error stays readable.
std::string could_not_update(const Error& error, std::string_view rest) {
  return fmt::format("Could not update the agent's GitHub token ({}), {}",
                     escape_control_chars(error.chain_text(), LineBreaks::Keep), rest);
}

// These three endings complete could_not_update's sentence and state what the token is left with
// after each outcome.
constexpr std::string_view kStillBroader = "so it still has its previous, broader permissions. Run `vyr deploy` again to retry.";
constexpr std::string_view kKeepsCurrent = "so it keeps its current permissions. Run `vyr deploy` again to retry.";
constexpr std::string_view kNoToken =
    "and the agent has no GitHub token until it is renewed. Run `vyr deploy` again to set it up.";

}  // namespace

void store_app_credential(const GitHubSetup& setup, std::string_view suffix, const std::string& value) {
  quillmere::create_opaque_connection(
      setup.ctx.sealwick,
      quillmere::app_connection_slug_with_suffix(quillmere::kGitHubAppPrefix, setup.ctx.deployment_id, suffix),
      quillmere::OwnerPolicy::Agent, setup.ctx.deployment_id, value);
}

std::optional<std::string> obtain_webhook_secret(GitHubSetup& setup) {
  // A value from the environment takes precedence even on a terminal, and it is trimmed before it
  // is returned.
  if (setup.ctx.webhook_secret_env) {
    cli_output::log_info(setup.terminal, "Storing GH_WEBHOOK_SECRET in Sealwick. You can remove it from .env.");
    return std::string(trim_ascii(*setup.ctx.webhook_secret_env));
  }
  // Without a terminal there is no way to ask, so none is returned and the caller warns.
  if (!setup.ctx.interactive) return std::nullopt;
  std::string answer = with_context("failed to read the webhook secret", [&] {
    return setup.prompter.password(
        {"The App's webhook secret (under Webhook on its settings page)", [](const std::string& text) {
           // The validator rejects blank answers and answers of only spaces, so the trimmed text
           // returned is non-empty.
           return trim_ascii(text).empty()
                      ? std::optional<std::string>(
                            "Enter the webhook secret. If the App has none, set one on its settings page first.")
                      : std::nullopt;
         }});
  });
  return std::string(trim_ascii(answer));
}

void add_webhook_secret(GitHubSetup& setup) {
  try {
    auto secret = obtain_webhook_secret(setup);
    if (!secret) {
      cli_output::log_warning(setup.terminal,
                              "Sealwick has no webhook secret for this GitHub App, so the channel rejects its events. "
                              "Run `vyr deploy` in a terminal to add it.");
      return;
    }
    store_app_credential(setup, quillmere::kWebhookSecretSuffix, *secret);
  } catch (const Error& e) {
    // A cancelled prompt and any other failure both leave the deployment as it is; they differ
    // only in the warning shown.
    if (is_cancelled(e)) {
      cli_output::log_warning(setup.terminal,
                              "Skipped adding the GitHub App's webhook secret. The channel rejects its events until "
                              "you run `vyr deploy` again and add it.");
    } else {
      cli_output::log_warning(setup.terminal, fmt::format("Could not store the GitHub App's webhook secret ({}). Run "
                                                          "`vyr deploy` again to add it.",
                                                          escape_control_chars(e.chain_text(), LineBreaks::Keep)));
    }
  }
}

void store_bot_id(GitHubSetup& setup, const quillmere::GitHubChannelCheck& found) {
  try {
    // A missing bot id is turned into an Error so that it reaches the same warning as a failed
    // store.
    if (!found.metadata_bot_id) throw error_msg("GitHub did not report the App's bot account");
    store_app_credential(setup, quillmere::kBotIdSuffix, std::to_string(*found.metadata_bot_id));
  } catch (const Error& e) {
    cli_output::log_warning(setup.terminal,
                            fmt::format("Could not store the GitHub App's bot ID ({}), so the channel cannot handle its "
                                        "events yet. Run `vyr deploy` again.",
                                        escape_control_chars(e.chain_text(), LineBreaks::Keep)));
  }
}

std::vector<std::string> needed_scopes(const ResolvedGitHubChannel& channel) {
  std::vector<std::string> scopes;
  for (const auto& [name, level] : channel.permissions) {
    scopes.push_back(fmt::format("{}:{}", name, permission_level_word(level)));
  }
  return scopes;
}

bool scopes_broader_than(const std::vector<std::string>& token, const std::vector<std::string>& needed) {
  // An empty token list means unrestricted, so it is broader than any non-empty need. Two empty
  // lists are not broader.
  if (token.empty()) return !needed.empty();
  std::map<std::string, std::optional<PermissionLevel>> need;
  for (const auto& scope : needed) {
    auto [name, level] = parse_scope(scope);
    // If a name appears twice in `needed`, its last level is the one kept.
    need[name] = level;
  }
  for (const auto& scope : token) {
    auto [name, level] = parse_scope(scope);
    // A token scope whose level does not parse is skipped rather than counted as broader.
    if (!level) continue;
    auto found = need.find(name);
    if (found == need.end()) return true;
    // For example, a token with issues at write against a need of issues at read is broader. A
    // token with issues at read against a need of issues at write is not. A token naming a
    // permission absent from the need is broader.
    if (*level == PermissionLevel::Write && found->second == PermissionLevel::Read) return true;
  }
  return false;
}

TokenRenewal renew_agent_token(const GitHubSetup& setup, const quillmere::GitHubAppState& state,
                               const std::vector<std::string>& scopes, std::uint64_t installation_id) {
  try {
    // If the scopes cannot even be set, the token is untouched, so the outcome is Kept with that
    // error.
    quillmere::update_github_token_scopes(setup.ctx, state.oauth_provider_id, scopes);
  } catch (const Error& e) {
    return {TokenOutcome::Kept, e};
  }
  // This placeholder is always overwritten by the session error before it is read, because the
  // only path past the try returns on success.
  Error first = error_msg("");
  try {
    renew_through_session(setup, state, installation_id);
    return {TokenOutcome::Renewed, std::nullopt};
  } catch (const Error& e) {
    first = e;
  }
  // Old scopes that were broader are not put back, so the token stays at the new, narrower scopes
  // without a renewal, which gives the outcome None.
  if (scopes_broader_than(state.allowed_scopes, scopes)) return {TokenOutcome::None, first};
  try {
    // Restoring the old scopes also needs a renewal. The first error is reported in both outcomes,
    // because it explains the failure.
    quillmere::update_github_token_scopes(setup.ctx, state.oauth_provider_id, state.allowed_scopes);
    renew_through_session(setup, state, installation_id);
    return {TokenOutcome::Kept, first};
  } catch (const Error&) {
    // When the rollback also fails there is no valid token, so the outcome is None, still carrying
    // the original renewal error.
    return {TokenOutcome::None, first};
  }
}

void narrow_agent_token_scopes(const GitHubSetup& setup, std::string_view provider_id,
                               const std::vector<std::string>& scopes, std::string_view reason) {
  try {
    // If the narrowing request fails, the token keeps its broader scopes and the given reason is
    // not shown.
    quillmere::update_github_token_scopes(setup.ctx, provider_id, scopes);
  } catch (const Error& e) {
    cli_output::log_warning(setup.terminal, could_not_update(e, kStillBroader));
    return;
  }
  // After a successful narrowing no renewal happens, so the warning says the agent has no token
  // for now.
  cli_output::log_warning(setup.terminal,
                          fmt::format("{}, and it may not keep its broader ones, so the agent has no GitHub token for "
                                      "now. Run `vyr deploy` again once that is fixed.",
                                      reason));
}

void settle_agent_token(GitHubSetup& setup, const quillmere::GitHubAppState& state,
                        const quillmere::GitHubChannelStatus& status, const ResolvedGitHubChannel& channel) {
  auto active = active_installations(status);
  // With no active installation there is nothing to renew through, and the token is left alone
  // without a message.
  if (active.empty()) return;
  const auto needed = needed_scopes(channel);
  // Lists that are equal in order mean nothing changes. The report is built from the first
  // installation.
  if (needed == state.allowed_scopes) {
    cli_output::log_info(setup.terminal, agent_token_report(channel, status.app, *active[0], needed, false));
    return;
  }
  const bool broader = scopes_broader_than(state.allowed_scopes, needed);
  // Several installations leave no single one to renew through. Broader scopes are narrowed
  // without a renewal, and other scopes are left as they are.
  if (active.size() > 1) {
    if (broader) {
      narrow_agent_token_scopes(setup, state.oauth_provider_id, needed,
                                "The GitHub App is installed more than once, so the agent's GitHub token cannot be "
                                "renewed with fewer permissions");
    } else {
      cli_output::log_info(setup.terminal,
                           "The GitHub App is installed more than once, so the agent's GitHub token keeps its current "
                           "permissions.");
    }
    return;
  }
  const auto& installation = *active[0];
  auto uncovered = uncovered_permissions(channel.permissions, installation.permissions);
  auto granted = covered_permissions(channel.permissions, installation.permissions);
  std::vector<std::string> renewing;
  // There are four cases. If the installation grants everything needed, renew with exactly that.
  // If some permissions are missing and the token is not broader, only report. If it is broader
  // and the installation grants nothing, narrow. Otherwise renew with the granted subset.
  if (uncovered.empty()) {
    renewing = needed;
  } else if (!broader) {
    cli_output::log_info(setup.terminal,
                         agent_token_report(channel, status.app, installation, state.allowed_scopes, false));
    return;
  } else if (granted.empty()) {
    narrow_agent_token_scopes(setup, state.oauth_provider_id, needed,
                              "The installation grants none of the permissions above");
    return;
  } else {
    renewing = granted;
  }
  TokenRenewal renewal = renew_agent_token(setup, state, renewing, installation.id);
  switch (renewal.outcome) {
    case TokenOutcome::Renewed:
      cli_output::log_info(setup.terminal, agent_token_report(channel, status.app, installation, renewing, true));
      break;
    case TokenOutcome::Kept:
      // kKeepsCurrent applies only when the full need was tried and the old scopes were not
      // broader. In every other case the previous, broader scopes remain.
      cli_output::log_warning(setup.terminal, could_not_update(*renewal.error, uncovered.empty() && !broader
                                                                                   ? kKeepsCurrent
                                                                                   : kStillBroader));
      break;
    case TokenOutcome::None:
      cli_output::log_warning(setup.terminal, could_not_update(*renewal.error, kNoToken));
      break;
  }
}

}  // namespace vyr::deploy
