/*
 * Creates a connection through a decision pipeline: run_connections_create settles the mode from
 * the options and from redirected standard input, may learn an MCP URL and the declared owner from
 * the project, refuses combinations that cannot work, then dispatches to the fixed-secret, MCP or
 * general OAuth flow. One ProjectFacts serves both the MCP discovery and the ownership question,
 * so the project is discovered and compiled at most once per command. The refusals in
 * run_connections_create all come before any connection is created, and in the MCP flow a failed
 * authorization start is passed on together with the id of the connection just made.
 */
#include "connection/create.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "cli_output/output_sequence.hpp"
#include "compile/compile.hpp"
#include "compile/emit_requirements.hpp"
#include "compile/project_layout.hpp"
#include "connection/mcp_connection.hpp"
#include "connection/oauth_create.hpp"
#include "installation.hpp"
#include "quillmere/connection_context.hpp"
#include "quillmere/sealwick_errors.hpp"
#include "util/text.hpp"
#include "util/url.hpp"
#include "util/utf8.hpp"

namespace vyr::connection {

namespace {

namespace fs = std::filesystem;
using quillmere::OwnerPolicy;

// The owner the project's connector manifests give the slug; Undeclared also covers a path that
// holds no project.
enum class DeclaredOwner { Agent, User, Undeclared };

// A directory with an agent entry file. Discovery failures elsewhere mean "not a project", which
// is no error for what create learns from the project.
bool looks_like_project(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return false;
  for (const char* entry : {"agent.ts", "agent.tsx", "agent.py"}) {
    if (fs::exists(path / entry, ec)) return true;
  }
  return false;
}

// The project at --project, compiled at most once however many questions are asked of it.
class ProjectFacts {
 public:
  ProjectFacts(CommandContext& ctx, fs::path path) : m_ctx(ctx), m_path(std::move(path)) {}

  // None when the path holds no agent project.
  const compile::ProjectLayout* layout() {
    if (!m_discovered) {
      // Set before discovery, so a failure that was swallowed is not retried on a later call.
      m_discovered = true;
      try {
        m_layout = compile::discover_project(m_path);
      } catch (const Error&) {
        // A discovery error is rethrown only when the directory has an agent entry file, so a
        // broken project still reports its error while an unrelated path simply yields no layout.
        if (looks_like_project(m_path)) throw;
      }
    }
    return m_layout ? &*m_layout : nullptr;
  }

  const compile::CompiledProject& compiled() {
    // Precondition: layout() is non-null, since it is dereferenced here; both callers return early
    // when it is null.
    if (!m_compiled) {
      Installation installation = detect_installation(m_ctx.env);
      compile::CompileServices services{m_ctx.env, m_ctx.terminal.err()};
      m_compiled = compile::compile_project(*layout(), m_path / ".vyr" / "build", installation.bundled_runtime_path,
                                            services);
    }
    return *m_compiled;
  }

 private:
  CommandContext& m_ctx;
  fs::path m_path;
  bool m_discovered = false;
  std::optional<compile::ProjectLayout> m_layout;
  std::optional<compile::CompiledProject> m_compiled;
};

// The one user-owned MCP server of the project that uses `slug`, if any.
std::optional<compile::McpConnectionEntry> discover_mcp_connection(CommandContext& ctx, ProjectFacts& project,
                                                                   const std::string& slug) {
  const compile::ProjectLayout* layout = project.layout();
  if (!layout) return std::nullopt;
  std::vector<compile::McpConnectionEntry> found;
  for (auto& entry : compile::emit_mcp_connections(*layout, project.compiled(), ctx.env)) {
    // Only user-owned entries qualify; an agent-owned MCP server with the same slug does not make
    // this an MCP connection.
    if (entry.slug == slug && entry.owner_policy == "user") found.push_back(std::move(entry));
  }
  if (found.empty()) return std::nullopt;
  // Two user-owned servers sharing the slug leave no single URL to use, so the command refuses
  // instead of picking one.
  if (found.size() > 1) {
    std::vector<std::string> names;
    for (const auto& entry : found) names.push_back(entry.connector_name + "::" + entry.server_name);
    throw user_input_error(fmt::format(
        "connection '{}' is used by multiple user-owned MCP servers in this project: {}. Keep the slug unique per MCP "
        "server, or create the connection with explicit OAuth flags.",
        escape_control_chars(slug), join(names, ", ")));
  }
  return std::move(found.front());
}

DeclaredOwner declared_owner(CommandContext& ctx, ProjectFacts& project, const std::string& slug) {
  const compile::ProjectLayout* layout = project.layout();
  if (!layout) return DeclaredOwner::Undeclared;
  compile::ConnectorManifests manifests = compile::emit_connector_requirements(*layout, project.compiled(), ctx.env);
  // An exact string match of the slug against one owner's list of connection names.
  auto has = [&](const std::vector<std::string>& names) {
    return std::find(names.begin(), names.end(), slug) != names.end();
  };
  const bool agent = has(compile::agent_connection_names(manifests));
  const bool user = has(compile::user_connection_names(manifests));
  // A slug in both lists gives no single owner to check the command against, so it is refused.
  if (agent && user) {
    throw user_input_error(fmt::format(
        "connection '{}' is declared as both agent-owned and user-owned in this project. Use one owner per slug in "
        "connectors.",
        escape_control_chars(slug)));
  }
  return agent ? DeclaredOwner::Agent : user ? DeclaredOwner::User : DeclaredOwner::Undeclared;
}

void run_fixed_secret(CommandContext& ctx, const ConnectionCreate& create, const DotenvMap& dotenv,
                      std::optional<SecretValue> stdin_value) {
  // A value already read from redirected standard input wins; otherwise read_connection_secret
  // takes it from the secret source and the dotenv map.
  SecretValue secret = stdin_value ? std::move(*stdin_value)
                                   : read_connection_secret(ctx, create.secret, dotenv, "Secret value");
  const quillmere::PlatformClient client = quillmere::connection_context(ctx, create.common, dotenv);
  const std::string deployment_id = resolve_deployment_owner(ctx, client, create.common.path);
  try {
    // Fixed secrets are created agent-owned for the resolved deployment.
    quillmere::create_opaque_connection(client, create.slug, OwnerPolicy::Agent, deployment_id, secret.value);
  } catch (Error& e) {
    throw quillmere::explain_connection_error(std::move(e), create.slug);
  }
  std::vector<std::optional<std::string>> lines{escape_control_chars(create.slug)};
  // The source line is shown only when the secret records where it came from, such as "stdin".
  if (!secret.source.empty()) lines.emplace_back("Source: " + secret.source);
  cli_output::show_output_sequence(ctx.terminal,
                                   {cli_output::output_item_from_text_list("Agent connection created", std::move(lines))});
}

void run_mcp(CommandContext& ctx, const ConnectionCreate& create, const DotenvMap& dotenv, const std::string& url,
             quillmere::OAuthWaitTiming timing) {
  // Sealwick cannot reach a server on this machine unless the platform runs here too.
  if (is_local_url(url) && !is_local_url(quillmere::connection_host_url(create.common, dotenv, ctx.env))) {
    throw user_input_error(
        fmt::format("Could not reach '{}'. Make sure the MCP server is available on the public internet.",
                    shown_url(url)));
  }
  const quillmere::PlatformClient client = quillmere::connection_context(ctx, create.common, dotenv);
  std::optional<std::string> deployment_id;
  // A deployment is looked up only with --authorize; without it no authorization session is
  // started.
  if (create.authorize) deployment_id = resolve_deployment_owner(ctx, client, create.common.path);
  quillmere::ConnectionSummary created = create_mcp_connection(client, ctx.http, create.slug, url);
  std::optional<quillmere::OAuthAuthorizationSession> session;
  if (deployment_id) {
    try {
      session = quillmere::start_oauth_authorization(client, created.connection_id, *deployment_id);
    } catch (Error& e) {
      // The connection already exists here, so the failure is handed to
      // remove_after_failed_authorization together with the new connection's id.
      throw quillmere::remove_after_failed_authorization(client, created.connection_id, create.slug, std::move(e));
    }
  }
  std::vector<cli_output::OutputItem> items;
  if (session) {
    // A session without a verification URL gives the sign-in item an empty string.
    items.push_back(quillmere::agent_sign_in_item(create.slug, session->verification_url.value_or("")));
  } else {
    items.push_back(cli_output::output_item_from_text_list(
        "Automatically discovered and created MCP connection",
        {"connection:   " + escape_control_chars(create.slug), "url:          " + shown_url(url)}));
  }
  quillmere::sign_in_agent_account(ctx, client, created.connection_id, create.slug, items, session, timing);
}

}  // namespace

bool has_oauth_flags(const args::ConnectionOAuthCreateArgs& o) {
  // A single set option or one non-empty repeated list is enough, so a lone scope list makes the
  // command an OAuth one.
  return o.oauth || o.grant_type || o.client_id || o.auth_method || o.authorize_url || o.token_url ||
         !o.scopes.empty() || !o.allowed_scopes.empty() || !o.authorization_params.empty() ||
         !o.token_params.empty() || !o.token_request_headers.empty();
}

ConnectionCreate connection_create_from_args(const args::ConnectionCreateArgs& args) {
  ConnectionCreate create;
  create.slug = args.slug;
  create.common = args.common;
  // When both sources are given, the environment variable wins and the file is ignored.
  if (args.value.secret_from_env) {
    create.secret = SecretFromEnv{*args.value.secret_from_env};
  } else if (args.value.secret_from_file) {
    create.secret = SecretFromFile{*args.value.secret_from_file};
  }
  // Kept only when some option is set, so a present create.oauth always means OAuth options were
  // given.
  if (has_oauth_flags(args.oauth)) create.oauth = args.oauth;
  create.authorize = args.authorize;
  create.mcp = args.mcp;
  return create;
}

ConnectionMode connection_mode(const std::optional<args::ConnectionOAuthCreateArgs>& oauth, const SecretSource& secret,
                               bool stdin_value_read) {
  // OAuth options take precedence, so OAuth options together with a secret option still give
  // GeneralOAuth.
  if (oauth && has_oauth_flags(*oauth)) return ConnectionMode::GeneralOAuth;
  if (!std::holds_alternative<SecretUnspecified>(secret) || stdin_value_read) return ConnectionMode::FixedSecret;
  return ConnectionMode::Undecided;
}

void run_connections_create(CommandContext& ctx, const ConnectionCreate& create, quillmere::OAuthWaitTiming timing) {
  std::optional<std::string> mcp_url;
  // Normalized first, so a malformed --mcp value is refused before standard input is read or the
  // project is compiled.
  if (create.mcp) mcp_url = normalize_mcp_url(*create.mcp);

  std::optional<SecretValue> stdin_value;
  ConnectionMode mode = connection_mode(create.oauth, create.secret, false);
  // A terminal over buffers (tests) has no standard input to read.
  if (mode == ConnectionMode::Undecided && !ctx.terminal.stdin_is_tty() && ctx.terminal.stdin_fd() >= 0) {
    if (auto value = read_secret_from_stdin(ctx.terminal.stdin_fd())) {
      stdin_value = SecretValue{std::move(*value), "stdin"};
      mode = ConnectionMode::FixedSecret;
    }
  }
  // --mcp chooses the MCP flow itself, so any other mode, including a value piped on standard
  // input, conflicts with it.
  if (mcp_url && mode != ConnectionMode::Undecided) {
    throw user_input_error("--mcp cannot be combined with --oauth, --authorize-url, --token-url, --client-id, or a secret value.");
  }

  ProjectFacts project(ctx, create.common.path);
  // Example: creating slug gh with no other options, in a project where one user-owned MCP server
  // uses gh, takes that server's URL and follows the MCP path.
  if (mode == ConnectionMode::Undecided && !mcp_url) {
    if (auto entry = discover_mcp_connection(ctx, project, create.slug)) mcp_url = entry->url;
  }

  // General OAuth and MCP connections are both OAuth kinds, and only they may take --authorize.
  const bool oauth_kind = mode == ConnectionMode::GeneralOAuth || mcp_url;
  if (!oauth_kind && create.authorize) throw user_input_error("--authorize requires OAuth connection flags such as --oauth <service>.");

  const DeclaredOwner declared = declared_owner(ctx, project, create.slug);
  // Without OAuth options, as on the MCP path, the grant is taken as authorization code.
  const OAuthGrantType grant = create.oauth ? parse_grant_type(create.oauth->grant_type) : OAuthGrantType::AuthorizationCode;

  // Fixed secrets and client credentials are agent-owned and refuse a user declaration;
  // authorization code with --authorize follows an agent declaration and is otherwise user-owned;
  // without --authorize it is user-owned and refuses an agent declaration.
  OwnerPolicy owner = OwnerPolicy::Agent;
  if (!oauth_kind) {
    if (declared == DeclaredOwner::User) {
      throw user_input_error("Fixed secrets are agent-owned. Change the connector declaration to owner agent.");
    }
  } else if (grant == OAuthGrantType::ClientCredentials) {
    if (declared == DeclaredOwner::User) {
      throw user_input_error("OAuth client credentials connections are agent-owned. Change the connector declaration to owner agent.");
    }
  } else if (create.authorize) {
    owner = declared == DeclaredOwner::Agent ? OwnerPolicy::Agent : OwnerPolicy::User;
  } else {
    if (declared == DeclaredOwner::Agent) {
      throw user_input_error("OAuth connections are user-owned. Change the connector declaration to owner user.");
    }
    owner = OwnerPolicy::User;
  }

  // Loaded only after every refusal above, from .env in the project path.
  const DotenvMap dotenv = load_dotenv(create.common.path / ".env");
  // Checked before oauth_kind because an MCP connection is also an OAuth kind but may have no
  // OAuth options to dereference.
  if (mcp_url) return run_mcp(ctx, create, dotenv, *mcp_url, timing);
  if (oauth_kind) {
    run_general_oauth_create(ctx, {create.slug, create.common, *create.oauth, owner, create.authorize, create.secret, dotenv},
                             timing);
    return;
  }
  run_fixed_secret(ctx, create, dotenv, std::move(stdin_value));
}

}  // namespace vyr::connection
