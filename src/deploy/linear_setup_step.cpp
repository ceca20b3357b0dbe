/*
 * Runs the Linear part of a live deploy. It builds the redirect URI and the set-up context, looks
 * up the app in Sealwick, and lets set_up_once choose one path: a new set-up, keeping a ready app,
 * re-approval, or clearing an unfinished set-up and starting again. At a terminal a failure leads
 * to the retry question, and each retry reads the app's state afresh.
 */
#include "deploy/linear_setup_step.hpp"

#include <fmt/format.h>

#include "cli_output/log_lines.hpp"
#include "deploy/linear_channel/linear_app_setup.hpp"
#include "quillmere/sealwick.hpp"
#include "util/text.hpp"
#include "util/url.hpp"

namespace vyr::deploy {

namespace {

constexpr std::string_view kCallbackVar = "VYR_SEALWICK_OAUTH_CALLBACK_URL";

void warn_without_channel(const Terminal& terminal) {
  cli_output::log_warning(terminal,
                          "Continuing without the Linear channel. The deployment is live, but it receives no Linear "
                          "events until you run `vyr deploy` again and finish setting up the Linear app.");
}

// One pass over what Sealwick holds.
LinearSetupResult set_up_once(const LinearSetupContext& c, const std::optional<LinearAppState>& state,
                              const ResolvedLinearChannel& channel) {
  if (!state) {
    setup_linear_channel(c, channel);
    return LinearSetupResult::NewApp;
  }
  switch (state->access) {
    case LinearAppAccess::Ready:
      ensure_linear_webhook_secret(c, state->webhook_secret_connection_id);
      return LinearSetupResult::KeptApp;
    // Re-approval keeps the existing app connection: the signing secret is made sure of first,
    // then the install runs again with the approve-again texts.
    case LinearAppAccess::NeedsApproval:
      cli_output::log_warning(c.terminal,
                              "Linear stopped renewing this deployment's Linear app access, so a Linear workspace "
                              "admin has to approve the app again. The app and its connection stay as they are.");
      ensure_linear_webhook_secret(c, state->webhook_secret_connection_id);
      run_linear_app_install(c, state->app_connection_id, kLinearApproveAgainTexts);
      return LinearSetupResult::KeptApp;
    case LinearAppAccess::Unfinished:
      break;
  }
  // Unfinished falls out of the switch: its leftover connections (the signing secret first, then
  // the app) are deleted before a fresh set-up, which reports NewApp.
  cli_output::log_info(c.terminal, "A previous Linear app setup did not finish; starting it again.");
  remove_unfinished_linear_connections(c, state->app_connection_id, state->webhook_secret_connection_id);
  setup_linear_channel(c, channel);
  return LinearSetupResult::NewApp;
}

}  // namespace

std::string linear_redirect_uri(const quillmere::PlatformClient& sealwick, const DotenvMap& dotenv,
                                const Environment& env) {
  // The environment variable wins and must be a web URL; an invalid value throws instead of
  // falling back to the metadata.
  if (auto configured = lookup_env_value(kCallbackVar, dotenv, env)) {
    require_web_url(kCallbackVar, *configured);
    return *configured;
  }
  try {
    auto metadata = quillmere::sealwick_lookup(sealwick, http::Method::Get, "/v1/sealwick/oauth/client-metadata.json");
    if (metadata && metadata->is_object()) {
      auto uris = metadata->find("redirect_uris");
      if (uris != metadata->end() && uris->is_array() && !uris->empty() && uris->front().is_string()) {
        std::string_view first = trim_ascii(uris->front().get_ref<const std::string&>());
        // Only a web address may become the app's redirect URI.
        auto url = parse_url(first);
        if (!first.empty() && url && url->is_web()) return std::string(first);
      }
    }
  } catch (const Error& e) {
    // Any other Error from the metadata look-up falls back to Sealwick's callback address; only a
    // cancellation propagates.
    if (is_cancelled(e)) throw;
  }
  return quillmere::oauth_callback_url(sealwick);
}

LinearSetupResult run_linear_setup_step(const LinearSetupStep& step, const ResolvedLinearChannel& channel,
                                        const std::string& webhook_url) {
  CommandContext& ctx = step.ctx;
  auto sealwick = quillmere::sealwick_client_from_env(ctx.http, step.client, step.dotenv, ctx.env);
  std::string redirect_uri = linear_redirect_uri(sealwick, step.dotenv, ctx.env);
  const bool interactive = ctx.terminal.can_prompt_full();
  LinearSetupContext c{ctx.terminal, ctx.prompter, ctx.env,     step.dotenv,  ctx.interrupt_flag(), ctx.clock, sealwick,
                       webhook_url,  redirect_uri, step.deployment_id, interactive, step.timing};

  auto state = find_linear_app(c);
  // Without a terminal a failure is rethrown unchanged. At a terminal, a cancellation or a no to
  // the retry question skips the channel with a warning.
  for (;;) {
    try {
      return set_up_once(c, state, channel);
    } catch (const Error& failure) {
      if (!interactive) throw;
      if (is_cancelled(failure) || !linear_setup_unfinished_prompt(c, failure)) {
        warn_without_channel(ctx.terminal);
        return LinearSetupResult::Skipped;
      }
    }
    // Reached only after a yes to the retry question; the state is read again because the failed
    // pass may have changed what Sealwick holds.
    state = find_linear_app(c);
  }
}

}  // namespace vyr::deploy
