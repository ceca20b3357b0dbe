/*
 * Refuses a deploy without a terminal, before anything is built, when the later GitHub set-up
 * would have to ask something. It reads the deployment's App state, and where an installed App's
 * recorded webhook differs from this deploy's, it also reads the App's live status. Each early
 * return means no question would arise.
 */
#include "deploy/github_precheck.hpp"

#include "deploy/github_channel/app_state.hpp"
#include "deploy/live_steps.hpp"
#include "quillmere/github_channel.hpp"
#include "util/utf8.hpp"

namespace vyr::deploy {

void check_github_channel_before_deploy(const ResolvedGitHubChannel& channel, const GitHubPrecheck& in) {
  // The owner variable is validated even at a terminal, so a bad value fails before anything is
  // built.
  if (in.app_owner_env) check_github_app_owner(*in.app_owner_env);
  if (in.interactive || channel.events.empty()) return;
  const bool owner_given = in.app_owner_env.has_value();
  // With no deployment yet a new App will be created, and creating one needs an owner.
  if (!in.deployment_id) {
    if (!owner_given) throw error_msg(std::string(kOwnerRequired));
    return;
  }
  quillmere::PlatformClient sealwick = in.sealwick();
  auto state = with_context("failed to check the GitHub App before deploying",
                            [&] { return lookup_github_app_state(sealwick, *in.deployment_id); });
  if (!state) {
    if (!owner_given) throw error_msg(std::string(kOwnerRequired));
    return;
  }
  // A brought-in App still needs its installation chosen, and a Registered one needs an owner
  // unless one was given.
  if (!state->installed) {
    if (state->kind == quillmere::GitHubAppKind::BroughtIn) throw error_msg(std::string(kBroughtInNotInstalled));
    if (state->kind == quillmere::GitHubAppKind::Registered && !owner_given) {
      throw error_msg(std::string(kOwnerRequired));
    }
    return;
  }
  if (!in.runhall_url) return;
  const std::string webhook = runhall_endpoint_url(*in.runhall_url, channel.events_path);
  // Matching the recorded manifest address avoids the live check. After that, an empty or matching
  // live address, or one kept elsewhere by consent, passes.
  if (webhook == state->app.manifest_webhook_url) return;
  auto check = quillmere::fetch_github_channel_status(sealwick, state->app.id);
  if (check.kind != quillmere::GitHubChannelCheck::Kind::Found) return;
  const std::string current = check.status->app.webhook_url.value_or("");
  if (current.empty() || current == webhook) return;
  if (github_webhook_settled(state->kept_webhooks, current, in.webhook_elsewhere_env)) return;
  throw error_msg(webhook_elsewhere_message(strip_control_chars(check.status->app.slug), strip_control_chars(current),
                                            webhook));
}

}  // namespace vyr::deploy
