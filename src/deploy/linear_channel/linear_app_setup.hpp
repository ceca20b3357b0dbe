// The Linear app of a deployment as Sealwick holds it: the look-up of what is there, the first
// set-up (the app created on Linear's page, registered as an OAuth connection, its signing
// secret stored, the install approved by a Linear workspace admin), re-approval, and the
// clean-up of a set-up that did not finish. Sealwick holds every piece; nothing is written
// locally. Every call blocks; waits for a person end at once on Ctrl-C (interrupted_error()).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli_output/prompter.hpp"
#include "clock.hpp"
#include "deploy/linear_channel/linear_app_config.hpp"
#include "deploy/trigger_channels.hpp"
#include "env.hpp"
#include "interrupt.hpp"
#include "quillmere/oauth_session.hpp"
#include "quillmere/platform_client.hpp"
#include "terminal.hpp"
#include "util/error.hpp"

namespace vyr::deploy {

enum class LinearAppAccess { Unfinished, Ready, NeedsApproval };

struct LinearAppState {
  // The app's OAuth connection ("vyr/linear-app/{deployment id}").
  std::string app_connection_id;
  // Its signing-secret connection ("…/webhook-secret"), when stored.
  std::optional<std::string> webhook_secret_connection_id;
  LinearAppAccess access = LinearAppAccess::Unfinished;
};

// What deploy hands the Linear set-up.
struct LinearSetupContext {
  const Terminal& terminal;
  cli_output::Prompter& prompter;
  // The process environment: the `.env` rule and the browser opener's PATH.
  const Environment& env;
  const DotenvMap& dotenv;
  const InterruptFlag& interrupt;
  // Paces the waits for the install.
  Clock& clock;
  // The client that reaches Sealwick.
  const quillmere::PlatformClient& sealwick;
  // Where Linear sends the app's webhooks.
  std::string events_url;
  // The OAuth redirect URI registered with the app.
  std::string redirect_uri;
  std::string deployment_id;
  // Standard input and standard error are both terminals.
  bool interactive = false;
  quillmere::OAuthWaitTiming timing{};
};

// What Sealwick holds for the deployment's Linear app; none without an app connection. An app
// whose connection, credential or credential id is missing, or whose access is being revoked,
// is Unfinished; one waiting for a workspace admin is NeedsApproval; anything else Ready.
// Throws the request errors.
std::optional<LinearAppState> lookup_linear_app_state(const quillmere::PlatformClient& sealwick,
                                                      std::string_view deployment_id);

// lookup_linear_app_state with the context "failed to look up the Linear app in Sealwick".
std::optional<LinearAppState> find_linear_app(const LinearSetupContext& c);

// The first set-up: credentials from the environment or, at a terminal, Linear's pre-filled
// page and three prompts; then registration, the signing secret and the install. A failure
// after registration removes what it created (a failed removal is only a warning). Throws the
// set-up's error: the install hint without a terminal, a refused request, an install that did
// not complete, or a cancellation (Esc at a prompt, Ctrl-C during the wait).
void setup_linear_channel(const LinearSetupContext& c, const ResolvedLinearChannel& channel);

// For an installed app without a stored signing secret: the secret from
// VYR_LINEAR_WEBHOOK_SECRET or, at a terminal, a masked prompt, stored in Sealwick. Nothing
// happens when `webhook_secret_connection_id` is given. Throws the message of
// linear_webhook_secret_not_stored_message without a terminal.
void ensure_linear_webhook_secret(const LinearSetupContext& c, const std::optional<std::string>& webhook_secret_connection_id);

// Starts an install (or re-approval) of the app and waits until Sealwick reports it completed.
// Throws the matching text of `texts` for a failed, expired or unexpected ending, the request
// errors, or interrupted_error() on Ctrl-C.
void run_linear_app_install(const LinearSetupContext& c, std::string_view app_connection_id,
                            const LinearInstallTexts& texts);

// Deletes the signing-secret connection (when given), then the app connection; one already
// gone counts as deleted. Throws the first failure.
void remove_unfinished_linear_connections(const LinearSetupContext& c, std::string_view app_connection_id,
                                          const std::optional<std::string>& webhook_secret_connection_id);

// The retry question after a failed set-up: true to try again.
bool linear_setup_unfinished_prompt(const LinearSetupContext& c, const Error& failure);

}  // namespace vyr::deploy
