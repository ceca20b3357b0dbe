/*
 * Registers a Linear app for a deployment and walks it through installation. setup_linear_channel
 * takes credentials from the environment, or from prompts after opening the pre-filled creation
 * page. It registers an OAuth connection, stores the signing secret as a separate opaque
 * connection and then waits for the install. Both connections use slugs derived from the
 * deployment id, which is how lookup_linear_app_state finds them later and sorts the app into
 * ready, awaiting approval or unfinished. A failure after registration removes the connections
 * just made before rethrowing. ensure_linear_webhook_secret adds a missing secret for an existing
 * app.
 */
#include "deploy/linear_channel/linear_app_setup.hpp"

#include <fmt/format.h>

#include "browser.hpp"
#include "cli_output/log_lines.hpp"
#include "deploy/trigger_channels_setup.hpp"
#include "quillmere/channel_app_connections.hpp"
#include "quillmere/path_segment.hpp"
#include "quillmere/sealwick.hpp"
#include "util/percent_encoding.hpp"
#include "util/server_text.hpp"
#include "util/text.hpp"
#include "util/url.hpp"
#include "util/utf8.hpp"
#include "util/uuid.hpp"

namespace vyr::deploy {

namespace {

using quillmere::app_connection_slug;
using quillmere::app_connection_slug_with_suffix;
using quillmere::kLinearAppPrefix;
using quillmere::kWebhookSecretSuffix;
using quillmere::PlatformClient;

// Both slugs are derived from the deployment id, so every run for the same deployment finds the
// same connections.
std::string app_slug(std::string_view deployment_id) { return app_connection_slug(kLinearAppPrefix, deployment_id); }

std::string webhook_secret_slug(std::string_view deployment_id) {
  return app_connection_slug_with_suffix(kLinearAppPrefix, deployment_id, kWebhookSecretSuffix);
}

// The text at oauth2.status of a credential answer.
std::optional<std::string> oauth2_status(const Json& credential) {
  if (!credential.is_object()) return std::nullopt;
  auto oauth2 = credential.find("oauth2");
  if (oauth2 == credential.end() || !oauth2->is_object()) return std::nullopt;
  auto status = oauth2->find("status");
  if (status == oauth2->end() || !status->is_string()) return std::nullopt;
  return status->get<std::string>();
}

LinearAppAccess credential_access(const PlatformClient& sealwick, const std::string& app_connection_id,
                                  std::string_view deployment_id) {
  auto connection = quillmere::sealwick_lookup(
      sealwick, http::Method::Get, quillmere::connection_path(app_connection_id),
      {{"credential_owner_type", "agent"}, {"credential_owner_id", std::string(deployment_id)}});
  // A missing connection, a missing or non-UUID credential id, or a missing credential all count
  // as unfinished.
  if (!connection) return LinearAppAccess::Unfinished;
  auto credential_id = quillmere::created_credential_id(*connection);
  // An id that is no UUID names no credential Sealwick could hold; it is never put into a path.
  if (!credential_id || !Uuid::parse(*credential_id)) return LinearAppAccess::Unfinished;
  auto credential = quillmere::sealwick_lookup(
      sealwick, http::Method::Get, "/v1/sealwick/credentials/" + quillmere::uuid_path_segment(*credential_id));
  if (!credential) return LinearAppAccess::Unfinished;
  auto status = oauth2_status(*credential);
  // Only two statuses are singled out; any other status, or none at all, means ready.
  if (status == "authorization_required") return LinearAppAccess::NeedsApproval;
  if (status == "revocation_pending") return LinearAppAccess::Unfinished;
  return LinearAppAccess::Ready;
}

std::string read_webhook_secret(const LinearSetupContext& c) {
  std::string answer = with_context("failed to read the Linear webhook signing secret", [&] {
    // The prompt's validator reuses linear_signing_secret_problem, so an answer without Linear's
    // prefix is refused with the same message the environment path gives.
    return c.prompter.password({"Webhook signing secret", [](const std::string& typed) {
                                  return linear_signing_secret_problem(typed);
                                }});
  });
  // The validator checks a trimmed copy, so the kept answer is trimmed as well.
  return std::string(trim_ascii(answer));
}

// Refuses an answer that is blank after trimming, with `message`.
cli_output::Validator non_blank(std::string message) {
  // The message is moved into the closure so the validator owns it after non_blank returns.
  return [message = std::move(message)](const std::string& typed) -> std::optional<std::string> {
    if (trim_ascii(typed).empty()) return message;
    return std::nullopt;
  };
}

// The three values of the app that the user created on Linear's page.
LinearAppCredentials read_credentials(const LinearSetupContext& c) {
  LinearAppCredentials credentials;
  // Each value is trimmed after the prompt. The client ID uses a plain text prompt and the client
  // secret a password prompt, and both refuse blank answers.
  credentials.client_id = with_context("failed to read the Linear client ID", [&] {
    return std::string(trim_ascii(
        c.prompter.text({"Client ID", "", false, non_blank("Enter the client ID shown on the app's page.")})));
  });
  credentials.client_secret = with_context("failed to read the Linear client secret", [&] {
    return std::string(trim_ascii(
        c.prompter.password({"Client secret", non_blank("Enter the client secret shown on the app's page.")})));
  });
  credentials.webhook_secret = read_webhook_secret(c);
  return credentials;
}

// VYR_LINEAR_WORKSPACE (an invalid value ends the set-up), else at a terminal the answer to a
// question, else none.
std::optional<std::string> linear_workspace_for_setup(const LinearSetupContext& c) {
  // A value from the environment is parsed with linear_workspace_key, so an invalid one throws and
  // ends the set-up instead of being ignored.
  if (auto value = lookup_env_value(kLinearWorkspaceVar, c.dotenv, c.env)) return linear_workspace_key(*value);
  if (!c.interactive) return std::nullopt;
  std::string answer = with_context("failed to read the Linear workspace", [&] {
    return c.prompter.text({fmt::format("Linear workspace for the app (its URL or key, as in {}/<key>/)", kLinearWebUrl),
                            fmt::format("acme or {}/acme/", kLinearWebUrl), false,
                            [](const std::string& typed) -> std::optional<std::string> {
                              try {
                                linear_workspace_key(typed);
                                return std::nullopt;
                              } catch (const Error& e) {
                                return e.short_text();
                              }
                            }});
  });
  return linear_workspace_key(answer);
}

std::string register_linear_app(const LinearSetupContext& c, const ResolvedLinearChannel& channel,
                                const LinearAppCredentials& credentials) {
  quillmere::OAuthConnectionSpec spec;
  spec.slug = app_slug(c.deployment_id);
  spec.display_name = "Linear";
  spec.authorization_url = fmt::format("{}/oauth/authorize", kLinearWebUrl);
  spec.token_url = fmt::format("{}/oauth/token", kLinearApiUrl);
  // With client_secret_post, the client credentials travel in the token request's body.
  spec.token_endpoint_auth_method = "client_secret_post";
  spec.grant_type = "authorization_code";
  spec.client_id = credentials.client_id;
  spec.client_secret = credentials.client_secret;
  spec.authorization_params = Json{{"actor", "app"}, {"prompt", "consent"}};
  spec.default_scopes = channel.default_scopes;
  spec.allowed_scopes = channel.allowed_scopes;
  // The connection is owned per agent, and lookups pass the deployment id as the credential owner.
  spec.owner = quillmere::OwnerPolicy::Agent;
  return with_context("failed to register the Linear app with Sealwick",
                      [&] { return quillmere::create_oauth_connection(c.sealwick, spec).connection_id; });
}

std::string store_linear_webhook_secret(const LinearSetupContext& c, const std::string& secret) {
  return with_context("failed to store the Linear webhook signing secret", [&] {
    // Stored under the suffixed slug so lookup_linear_app_state can find the secret apart from the
    // app connection.
    return quillmere::create_opaque_connection(c.sealwick, webhook_secret_slug(c.deployment_id),
                                               quillmere::OwnerPolicy::Agent, c.deployment_id, secret)
        .connection_id;
  });
}

// The decoded redirect_uri of the install page's query, when it has one.
std::optional<std::string> redirect_uri_of(std::string_view verification_url) {
  // Only a URL that parses and has a query is inspected, and the first decoded redirect_uri pair
  // is returned.
  auto url = parse_url(verification_url);
  if (!url || !url->query) return std::nullopt;
  for (auto& [name, value] : form_urldecode(*url->query)) {
    if (name == "redirect_uri") return value;
  }
  return std::nullopt;
}

}  // namespace

std::optional<LinearAppState> lookup_linear_app_state(const PlatformClient& sealwick, std::string_view deployment_id) {
  // One listing serves both slug look-ups.
  auto connections = quillmere::list_connections(sealwick);
  auto app = quillmere::find_connection_by_slug(connections, app_slug(deployment_id));
  // No app connection means no app; the secret connection is optional and recorded only when
  // found.
  if (!app) return std::nullopt;
  LinearAppState state;
  state.app_connection_id = app->connection_id;
  state.access = credential_access(sealwick, app->connection_id, deployment_id);
  if (auto secret = quillmere::find_connection_by_slug(connections, webhook_secret_slug(deployment_id))) {
    state.webhook_secret_connection_id = secret->connection_id;
  }
  return state;
}

std::optional<LinearAppState> find_linear_app(const LinearSetupContext& c) {
  return with_context("failed to look up the Linear app in Sealwick",
                      [&] { return lookup_linear_app_state(c.sealwick, c.deployment_id); });
}

void setup_linear_channel(const LinearSetupContext& c, const ResolvedLinearChannel& channel) {
  // Credentials from the environment skip the creation page and the prompts entirely.
  auto credentials = linear_credentials_from_env(c.terminal, c.dotenv, c.env);
  if (!credentials) {
    // The workspace is settled before the page URL is built, so the link can open inside that
    // workspace.
    auto workspace = linear_workspace_for_setup(c);
    std::string page = linear_app_page_url(linear_app_manifest(channel, c.events_url, c.redirect_uri), workspace);
    // Without a terminal the page URL is still built, so the hint can include it.
    if (!c.interactive) throw error_msg(linear_install_hint(page, workspace.has_value()));
    cli_output::log_step(
        c.terminal,
        fmt::format("Create the Linear app for this agent. Only admins of the Linear workspace can open this page; "
                    "anyone else sees \"Not found\". The page opens filled in, so check it and click Create. If your "
                    "browser does not open, visit:\n{}\nThen copy the app's client ID, client secret and webhook "
                    "signing secret into the prompts below.\n\nNot an admin? Send the link to one: they click Create "
                    "and send you the three values, or set {}, {} and {} and run `vyr deploy` themselves.",
                    page, kLinearClientIdVar, kLinearClientSecretVar, kLinearWebhookSecretVar));
    // The URL was already printed in the step message, so nothing is lost when the browser does
    // not open.
    open_in_browser(c.env, page);
    credentials = read_credentials(c);
  }

  std::string app_connection_id = register_linear_app(c, channel, *credentials);
  // Remembered so cleanup can remove the secret even when the later look-up fails.
  std::optional<std::string> stored_secret_id;
  try {
    stored_secret_id = store_linear_webhook_secret(c, credentials->webhook_secret);
    // Both the secret store and the install wait sit inside the try, so a failure in either undoes
    // the registration.
    run_linear_app_install(c, app_connection_id, kLinearFirstInstallTexts);
  } catch (const Error&) {
    std::optional<LinearAppState> state;
    try {
      // A failed look-up is ignored, because cleanup still has the ids made in this run.
      state = lookup_linear_app_state(c.sealwick, c.deployment_id);
    } catch (const Error&) {
    }
    // The secret id the look-up reports is preferred, with the one stored in this run as the
    // fallback.
    auto secret_id = state && state->webhook_secret_connection_id ? state->webhook_secret_connection_id
                                                                   : stored_secret_id;
    try {
      remove_unfinished_linear_connections(c, app_connection_id, secret_id);
    } catch (const Error& cleanup) {
      // A cleanup failure is only a warning, so the original error is the one rethrown; control
      // characters in its text are escaped while line breaks are kept.
      cli_output::log_warning(
          c.terminal, fmt::format("Could not remove the Linear app's unfinished connection ({}).",
                                  escape_control_chars(cleanup.chain_text(), LineBreaks::Keep)));
    }
    throw;
  }
}

void ensure_linear_webhook_secret(const LinearSetupContext& c,
                                  const std::optional<std::string>& webhook_secret_connection_id) {
  // An existing secret connection means there is nothing to add.
  if (webhook_secret_connection_id) return;
  auto secret = linear_webhook_secret_from_env(c.dotenv, c.env);
  if (!secret) {
    // Without a terminal and without the variable, the error tells the user which variable to set.
    if (!c.interactive) throw error_msg(linear_webhook_secret_not_stored_message());
    secret = read_webhook_secret(c);
  }
  store_linear_webhook_secret(c, *secret);
}

void run_linear_app_install(const LinearSetupContext& c, std::string_view app_connection_id,
                            const LinearInstallTexts& texts) {
  auto session = with_context("failed to start the Linear app install", [&] {
    return quillmere::start_oauth_authorization(c.sealwick, app_connection_id, c.deployment_id);
  });
  // A session already completed when started skips every message and goes straight to the status
  // checks.
  if (session.status != "completed") {
    // The session promises a verification URL whenever it is not completed.
    const std::string shown = shown_url(session.verification_url.value_or(""));
    // Compares the redirect URI the install page will use with the one this deploy registered, and
    // warns on a mismatch because Linear would refuse the redirect.
    auto expected = redirect_uri_of(session.verification_url.value_or(""));
    if (expected && *expected != c.redirect_uri) {
      cli_output::log_warning(c.terminal,
                              fmt::format("Sealwick expects Linear to redirect to {}. Add it under Redirect URIs on "
                                          "the Linear app's settings page before approving the install, or Linear "
                                          "answers \"Invalid redirect_uri\".",
                                          shown_url(*expected)));
      // The answer changes nothing: it only holds the page back until the URI is added.
      if (c.interactive) c.prompter.confirm({"Added it? Deploy opens the install page next.", true});
    }
    // At a terminal the page is opened and can be skipped with Ctrl-C; without one the link is
    // only printed for an admin, and the wait continues.
    if (c.interactive) {
      cli_output::log_step(c.terminal, fmt::format("Install the Linear app in your browser: a Linear workspace admin "
                                                   "approves it. If it does not open, visit:\n{}\nPress Ctrl-C to skip.",
                                                   shown));
      open_in_browser(c.env, session.verification_url.value_or(""));
    } else {
      cli_output::log_step(c.terminal, fmt::format("Install the Linear app: a Linear workspace admin opens this link "
                                                   "and approves it. Deploy waits for it.\n{}",
                                                   shown));
    }
  }
  std::string status = session.status;
  // Each watch returns the next status: pending keeps watching, and any other value ends the loop.
  while (status == "pending") {
    status = quillmere::watch_oauth_authorization(c.sealwick, session.id, c.clock, c.interrupt, c.timing);
  }
  if (status == "completed") return;
  if (status == "failed") throw error_msg(std::string(texts.failed));
  if (status == "expired") throw error_msg(std::string(texts.expired));
  // An unknown status comes from the server, so it is escaped, line breaks included, before it is
  // shown.
  throw error_msg(fmt::format("{}: {}.", texts.unexpected, shown_server_text(status, LineBreaks::Escape)));
}

void remove_unfinished_linear_connections(const LinearSetupContext& c, std::string_view app_connection_id,
                                          const std::optional<std::string>& webhook_secret_connection_id) {
  // The secret connection, when there is one, is deleted before the app connection; a throwing
  // delete leaves the later one in place.
  if (webhook_secret_connection_id) quillmere::delete_connection(c.sealwick, *webhook_secret_connection_id);
  quillmere::delete_connection(c.sealwick, app_connection_id);
}

bool linear_setup_unfinished_prompt(const LinearSetupContext& c, const Error& failure) {
  return setup_unfinished_prompt(c.terminal, c.prompter, failure, "Linear app setup", "Linear");
}

}  // namespace vyr::deploy
