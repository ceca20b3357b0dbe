/*
 * Turns the general OAuth options of connection creation into one connection spec and carries it
 * through creation and, when needed, authorization. run_general_oauth_create first parses the
 * grant type, then merges a catalog row (if --oauth names one) with the user's flags, where
 * explicit flags override catalog values. It then runs every input check before building the
 * platform client. After that it resolves the owning deployment when a grant must start at once,
 * shows the redirect URI, reads the secret, and creates the connection. Any failure after the
 * create removes the connection again. Client credentials end with a status check, while
 * authorization-code grants hand off to the agent sign-in flow.
 */
#include "connection/oauth_create.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "cli_output/output_sequence.hpp"
#include "compile/agent_definition.hpp"
#include "compile/compile.hpp"
#include "compile/project_layout.hpp"
#include "connection/oauth_catalog.hpp"
#include "quillmere/connection_context.hpp"
#include "quillmere/deployments.hpp"
#include "quillmere/sealwick_errors.hpp"
#include "util/server_text.hpp"
#include "util/text.hpp"
#include "util/url.hpp"
#include "util/utf8.hpp"

namespace vyr::connection {

namespace {

using quillmere::OAuthAuthorizationSession;

// Treats both an absent option and one that is only whitespace as not given.
bool given(const std::optional<std::string>& text) { return text && !trim_ascii(*text).empty(); }

// Only `key` is trimmed and lowered, so every entry in `reserved` must already be lower case. For
// example, " Content-Type " matches "content-type".
bool is_reserved(std::string_view key, std::initializer_list<std::string_view> reserved) {
  const std::string lower = ascii_lower(trim_ascii(key));
  return std::any_of(reserved.begin(), reserved.end(), [&](std::string_view r) { return lower == r; });
}

std::string scopes_line(const std::vector<std::string>& scopes) {
  return scopes.empty() ? std::string("Scopes: none") : "Scopes: " + escape_control_chars(join(scopes, " "));
}

// Each text is split at its first '=', so a value may itself contain '='. For example, "X-Key=a=b"
// gives the header "X-Key" with value "a=b". The name is trimmed, the value kept as typed, and a
// repeated name keeps its last value.
Json token_request_headers(const std::vector<std::string>& texts) {
  Json headers = Json::object();
  for (const auto& text : texts) {
    auto eq = text.find('=');
    if (eq == std::string::npos) throw user_input_error("--token-request-header requires KEY=VALUE");
    std::string name(trim_ascii(std::string_view(text).substr(0, eq)));
    if (name.empty()) throw user_input_error("--token-request-header requires a non-empty header name");
    if (is_reserved(name, {"host", "content-type", "content-length"})) {
      throw user_input_error("--token-request-header contains a reserved header");
    }
    headers[name] = text.substr(eq + 1);
  }
  return headers;
}

// Keeps the secrets of a failed grant out of its error.
Error withhold_secrets(Error error, const std::optional<std::string>& client_secret, const Json& headers) {
  if (client_secret) error = quillmere::withhold_echoed_secret(std::move(error), *client_secret);
  for (const auto& [name, value] : headers.items()) {
    if (value.is_string()) error = quillmere::withhold_echoed_secret(std::move(error), value.get<std::string>());
  }
  return error;
}

}  // namespace

// Any value other than ClientCredentials maps to "authorization_code".
std::string_view grant_type_text(OAuthGrantType grant) {
  return grant == OAuthGrantType::ClientCredentials ? "client_credentials" : "authorization_code";
}

OAuthGrantType parse_grant_type(const std::optional<std::string>& text) {
  if (!text) return OAuthGrantType::AuthorizationCode;
  std::string_view trimmed = trim_ascii(*text);
  // The match is exact and case-sensitive after trimming, so "Client_Credentials" throws.
  if (trimmed.empty() || trimmed == "authorization_code") return OAuthGrantType::AuthorizationCode;
  if (trimmed == "client_credentials") return OAuthGrantType::ClientCredentials;
  throw user_input_error(fmt::format(
      "unsupported OAuth grant type '{}'; expected authorization_code or client_credentials",
      escape_control_chars(trimmed)));
}

Json parse_key_value_params(std::string_view option, const std::vector<std::string>& texts,
                            std::initializer_list<std::string_view> reserved) {
  Json params = Json::object();
  for (const auto& text : texts) {
    // The split is at the first '=', and an empty value is allowed. For example, "prompt=" gives
    // {"prompt": ""}.
    auto eq = text.find('=');
    if (eq == std::string::npos) {
      throw user_input_error(fmt::format("{} takes KEY=VALUE, but got '{}'", option, escape_control_chars(text)));
    }
    std::string key(trim_ascii(std::string_view(text).substr(0, eq)));
    if (key.empty()) {
      throw user_input_error(
          fmt::format("{} needs a key before the '=', but got '{}'", option, escape_control_chars(text)));
    }
    if (is_reserved(key, reserved)) {
      throw user_input_error(
          fmt::format("{} cannot set reserved OAuth parameter '{}'", option, escape_control_chars(key)));
    }
    params[key] = text.substr(eq + 1);
  }
  return params;
}

bool is_none_method(std::string_view method) { return method == "none"; }

std::string resolve_deployment_owner(CommandContext& ctx, const quillmere::PlatformClient& client,
                                     const std::filesystem::path& project) {
  // The agent name comes from the project layout through its Python extractor, and the deployment
  // is looked up by that name.
  compile::ProjectLayout layout = compile::discover_project(project);
  const std::string name = compile::agent_name_of_project(layout, compile::extractor_python(layout, ctx.env));
  Json listed = with_context("failed to check for an existing deployment",
                             [&] { return quillmere::list_deployments_by_name(client, name); });
  auto deployment = quillmere::find_named_deployment(listed, name);
  if (!deployment) {
    throw user_input_error(
        fmt::format("No deployment named '{}' exists in this workspace. Deploy it with `vyr deploy` first.", name));
  }
  auto id = deployment->find("id");
  if (id == deployment->end() || !id->is_string()) {
    throw categorized_error(ErrorCategory::Remote, fmt::format("deployment '{}' is missing an id", name));
  }
  const std::string deployment_id = id->get<std::string>();
  // The listing may leave the managed flag out, and only then is the full deployment record
  // fetched. Only an explicit false is rejected, so a flag still unknown after the full read lets
  // the deployment through.
  std::optional<bool> managed = quillmere::managed_agent_flag(*deployment);
  if (!managed) {
    Json full = with_context("failed to read the existing deployment",
                             [&] { return quillmere::get_deployment(client, deployment_id); });
    managed = quillmere::managed_agent_flag(full);
  }
  if (managed == false) throw quillmere::not_managed_deployment_error(name);
  return deployment_id;
}

void run_general_oauth_create(CommandContext& ctx, const GeneralOAuthCreate& create,
                              quillmere::OAuthWaitTiming timing) {
  const auto& o = create.options;
  const std::string& slug = create.slug;
  // True for any secret source other than SecretUnspecified.
  const bool secret_option = !std::holds_alternative<SecretUnspecified>(create.secret);

  const OAuthGrantType grant = parse_grant_type(o.grant_type);
  const bool client_credentials = grant == OAuthGrantType::ClientCredentials;
  if (client_credentials && (o.authorize_url || !o.authorization_params.empty() || !o.allowed_scopes.empty())) {
    throw user_input_error("OAuth client credentials cannot use --authorize-url, --authorization-param, or --allowed-scope.");
  }
  if (secret_option && !o.client_id) {
    throw user_input_error(
        "OAuth create cannot read --secret-from-env or --secret-from-file unless also supplying --client-id for BYOT "
        "credentials.");
  }

  // Stays null unless --oauth has non-blank text. A blank --oauth behaves as if the flag were
  // absent.
  const OAuthCatalogEntry* row = nullptr;
  if (given(o.oauth)) {
    row = find_catalog_service(*o.oauth);
    if (!row) {
      throw user_input_error(fmt::format(
          "'{}' is not a known OAuth service. Supported: {}. See `vyr connections catalog`, or pass --authorize-url "
          "and --token-url for a service the catalog does not cover.",
          escape_control_chars(trim_ascii(*o.oauth)), join(catalog_service_names(), ", ")));
    }
  }

  // Catalog parameters go in first and user parameters then overwrite them by key. For example, a
  // row's access_type=offline is replaced by --authorization-param access_type=online. Under
  // client credentials the object stays empty.
  Json authorization_params = Json::object();
  if (!client_credentials) {
    if (row) {
      for (const auto& [key, value] : row->authorization_params) authorization_params[std::string(key)] = value;
    }
    const Json given_params = parse_key_value_params("--authorization-param", o.authorization_params, {});
    for (const auto& [key, value] : given_params.items()) authorization_params[key] = value;
  }

  std::vector<std::string> scopes;
  // Client credentials take only --scope and never catalog defaults. Otherwise explicit scopes
  // win, then the catalog's defaults, and otherwise the list is empty.
  if (client_credentials || !o.scopes.empty()) {
    scopes = o.scopes;
  } else if (row) {
    scopes.assign(row->default_scopes.begin(), row->default_scopes.end());
  }

  std::vector<std::string> allowed_scopes = scopes;
  // The allowed scopes default to the requested scopes. When --allowed-scope is given, every
  // requested scope must be in it; for example, --scope a b with --allowed-scope a fails naming b.
  if (!o.allowed_scopes.empty()) {
    std::vector<std::string> missing;
    for (const auto& scope : scopes) {
      if (std::find(o.allowed_scopes.begin(), o.allowed_scopes.end(), scope) == o.allowed_scopes.end()) {
        missing.push_back(scope);
      }
    }
    if (!missing.empty()) {
      throw user_input_error(fmt::format(
          "--scope {} is not in --allowed-scope, which the server requires to be the ceiling. Add it to "
          "--allowed-scope or drop it from --scope.",
          escape_control_chars(join(missing, ", "))));
    }
    allowed_scopes = o.allowed_scopes;
  }

  // The method is chosen in order: --auth-method first, then the catalog row's method, then
  // client_secret_basic.
  const std::string method =
      o.auth_method ? *o.auth_method : row ? std::string(row->token_endpoint_auth_method) : "client_secret_basic";

  std::optional<std::string> authorization_url;
  std::optional<std::string> token_url;
  // Endpoints come either both from the catalog or both from the flags, never mixed. With a
  // catalog row and only --token-url, the authorization URL stays empty, so an authorization-code
  // grant fails the check below.
  if (!o.authorize_url && !o.token_url) {
    if (row) {
      authorization_url = std::string(row->authorization_url);
      token_url = std::string(row->token_url);
    }
  } else {
    authorization_url = o.authorize_url;
    token_url = o.token_url;
  }
  // This drops the catalog's authorization URL, which client credentials never use.
  if (client_credentials) {
    authorization_url.reset();
    authorization_params = Json::object();
  }

  const std::string display_name = row ? std::string(row->display_name) : slug;
  std::optional<std::string> service, registration_page;
  if (row) {
    service = std::string(row->service);
    registration_page = std::string(row->client_registration_url);
  }

  const char* needs_service = "OAuth create requires --oauth <service>, or manual OAuth endpoint flags.";
  if (!o.authorize_url && !o.token_url && !row) throw user_input_error(needs_service);
  // An authorization-code grant needs both endpoint flags or neither. Client credentials may give
  // only --token-url.
  if (!client_credentials && (o.authorize_url.has_value() != o.token_url.has_value())) {
    throw user_input_error("manual OAuth create requires both --authorize-url and --token-url.");
  }
  if (client_credentials) {
    if (!o.token_url && !row) throw user_input_error(needs_service);
    // Also catches a blank --token-url, which passes the presence check above.
    if (!given(token_url)) {
      throw user_input_error("OAuth client credentials requires --token-url or a catalog service with a token URL.");
    }
    if (!given(o.client_id)) throw user_input_error("OAuth client credentials requires --client-id.");
    // Client credentials must authenticate with a secret, so "none" and any other method are
    // refused here.
    if (method != "client_secret_basic" && method != "client_secret_post") {
      throw user_input_error("OAuth client credentials requires --auth-method client_secret_basic or client_secret_post.");
    }
  }
  // Only URLs the user typed are checked; catalog URLs are used as stored.
  if (o.authorize_url) require_web_url("--authorize-url", *o.authorize_url);
  if (o.token_url) require_web_url("--token-url", *o.token_url);
  if (is_none_method(method) && secret_option) {
    throw user_input_error(
        "--auth-method none registers a public client, which stores no secret, so it cannot be combined with "
        "--secret-from-env or --secret-from-file.");
  }

  // Both token parameters and headers are parsed here, so their input errors surface before the
  // client is built and before any request.
  const Json token_params =
      parse_key_value_params("--token-param", o.token_params, {"grant_type", "client_id", "client_secret", "scope"});
  const Json headers = token_request_headers(o.token_request_headers);

  const quillmere::PlatformClient client = quillmere::connection_context(ctx, create.common, create.dotenv);

  std::optional<std::string> deployment_id;
  // A deployment is needed only when a grant starts immediately, which happens for client
  // credentials or with --authorize.
  if (client_credentials || create.authorize) {
    deployment_id = resolve_deployment_owner(ctx, client, create.common.path);
  }

  std::string callback;
  if (!client_credentials) {
    callback = quillmere::oauth_callback_url(client);
    // The redirect URI is shown before the secret prompt only when no --client-id was given, since
    // that is when the user may still need to register an app. The catalog's registration page is
    // added when known.
    if (!o.client_id) {
      std::vector<std::optional<std::string>> lines{shown_url(callback)};
      if (registration_page) {
        lines.emplace_back("");
        lines.emplace_back("Register an app at " + *registration_page);
      }
      cli_output::show_output_sequence_tight(ctx.terminal,
                                             {cli_output::output_item_from_text_list("Redirect URI", std::move(lines))});
    }
  }

  std::optional<std::string> client_secret;
  // Because a secret source without --client-id was already rejected, this reads a secret exactly
  // when --client-id is present and the method is not "none".
  if (!is_none_method(method) && (o.client_id || secret_option)) {
    client_secret = read_connection_secret(ctx, create.secret, create.dotenv, "OAuth client secret").value;
  }

  quillmere::OAuthConnectionSpec spec;
  spec.slug = slug;
  spec.display_name = display_name;
  spec.default_scopes = scopes;
  spec.allowed_scopes = allowed_scopes;
  spec.token_endpoint_auth_method = method;
  spec.authorization_params = authorization_params;
  spec.grant_type = std::string(grant_type_text(grant));
  spec.token_params = token_params;
  spec.token_request_headers = headers;
  spec.service = service;
  spec.client_id = o.client_id;
  spec.client_secret = client_secret;
  spec.authorization_url = authorization_url;
  spec.token_url = token_url;
  spec.client_registration_url = registration_page;
  spec.owner = create.owner;
  quillmere::ConnectionSummary created;
  try {
    created = quillmere::create_oauth_connection(client, spec);
  } catch (Error& e) {
    throw quillmere::explain_connection_error(std::move(e), slug);
  }

  std::optional<OAuthAuthorizationSession> session;
  if (deployment_id) {
    try {
      session = quillmere::start_oauth_authorization(client, created.connection_id, *deployment_id);
    } catch (Error& e) {
      // Only client-credential errors are scrubbed, because starting that session makes the token
      // request that carries the secret and headers.
      Error failure = client_credentials ? withhold_secrets(std::move(e), client_secret, headers) : std::move(e);
      throw quillmere::remove_after_failed_authorization(client, created.connection_id, slug, std::move(failure));
    }
  }

  if (client_credentials) {
    // `session` is always set here, since client credentials always resolved a deployment. Any
    // status other than "completed" removes the connection, and the server's status text is
    // escaped before it is shown.
    if (session->status != "completed") {
      throw quillmere::remove_after_failed_authorization(
          client, created.connection_id, slug,
          error_msg(fmt::format("OAuth client credentials token acquisition returned status '{}'.",
                                shown_server_text(session->status, LineBreaks::Escape))));
    }
    cli_output::show_output_sequence(
        ctx.terminal, {cli_output::output_item_from_text_list(
                          "Agent OAuth connection created",
                          {escape_control_chars(slug), scopes_line(scopes), "Grant type: client_credentials"})});
    return;
  }

  std::vector<cli_output::OutputItem> items;
  // With a verification URL the user is pointed at the agent sign-in. Otherwise a summary is
  // shown, warning about missing scopes only when no catalog row was used. A catalog row whose
  // defaults are empty gets no warning.
  if (session && given(session->verification_url)) {
    items.push_back(quillmere::agent_sign_in_item(slug, *session->verification_url));
  } else {
    items.push_back(cli_output::output_item_from_text_list(
        "OAuth connection created",
        {escape_control_chars(slug), "Redirect URI: " + shown_url(callback), scopes_line(scopes)}));
    if (scopes.empty() && !row) {
      items.push_back(cli_output::output_item_from_text_list(
          "No scopes registered",
          {"Connect will send an authorization request without a scope parameter.",
           "Most providers reject that. Re-create with --scope, or with --oauth <service> when the catalog covers this "
           "provider."}));
    }
  }
  // This receives the session even when none was started, along with the items assembled above.
  quillmere::sign_in_agent_account(ctx, client, created.connection_id, slug, items, session, timing);
}

}  // namespace vyr::connection
