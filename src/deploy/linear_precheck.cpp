/*
 * Refuses, before a build without a terminal, a Linear set-up that would later need to ask
 * something. Complete environment credentials pass at once. Otherwise the existing deployment's
 * app in Sealwick must be past Unfinished, with its signing secret either stored or given in the
 * environment.
 */
#include "deploy/linear_precheck.hpp"

#include "deploy/linear_channel/linear_app_setup.hpp"
#include "quillmere/sealwick.hpp"

namespace vyr::deploy {

void check_linear_before_build(const LinearPrecheck& check, const ResolvedLinearChannel& channel) {
  if (check.interactive || channel.events.empty()) return;
  std::optional<Error> credentials_error;
  try {
    if (check_linear_env_complete(check.dotenv, check.env)) return;
  } catch (const Error& e) {
    // The error is kept rather than thrown, because a finished app in Sealwick can still let the
    // run pass; refusal() returns it only when the run cannot pass.
    credentials_error = e;
  }
  auto refusal = [&] {
    if (credentials_error) return *credentials_error;
    bool workspace_known = lookup_env_value(kLinearWorkspaceVar, check.dotenv, check.env).has_value();
    return error_msg(linear_install_hint(std::nullopt, workspace_known));
  };
  // With no existing deployment there is no app in Sealwick to fall back on.
  if (!check.existing) throw refusal();
  auto sealwick = quillmere::sealwick_client_from_env(check.http, check.client, check.dotenv, check.env);
  auto state = with_context("failed to check the Linear app before deploying",
                            [&] { return lookup_linear_app_state(sealwick, check.existing->id); });
  if (!state || state->access == LinearAppAccess::Unfinished) throw refusal();
  // A finished app needs no new credentials, only its signing secret.
  if (state->webhook_secret_connection_id) return;
  if (linear_webhook_secret_from_env(check.dotenv, check.env)) return;
  throw error_msg(linear_webhook_secret_not_stored_message());
}

}  // namespace vyr::deploy
