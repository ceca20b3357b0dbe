// The command groups: connections, channels and evals, whose work is done by a verb below them.
#include "cli/command_tree.hpp"

namespace vyr::cli {

using cmdline::Arg;
using cmdline::Command;
using cmdline::PossibleValue;
using cmdline::Visibility;

namespace {

// Group titles passed to `under` for the three modes of create; every option of a mode uses the
// same constant, so one spelling gathers the mode's options together.
const char kOpaqueSecret[] = "Opaque secret";
const char kGeneralOAuth[] = "General OAuth";
const char kMcpOAuth[] = "MCP OAuth";

// --project, --workspace-id and the hidden --host-url, declared by every verb but catalog.
Command& with_common_args(Command& cmd) {
  // The "." default means an absent --project still gives a path: the current directory.
  cmd.arg(Arg::make_option("path", "project")
              .value("PATH")
              .path()
              .default_to(".")
              .describe("Path to the Cindral project (defaults to the current directory)"));
  cmd.arg(Arg::make_option("workspace_id", "workspace-id").describe("Workspace ID (overrides QUILLMERE_WORKSPACE_ID)"));
  cmd.arg(host_url_arg());
  // Returns the same command by reference so callers can chain another `.arg`, as list, get and
  // delete do.
  return cmd;
}

// Shared by list, get and catalog.
Arg json_arg() { return Arg::make_flag("json", "json").describe("Print JSON instead of a table"); }

// Required positional for get and delete; create declares its own slug with different help text.
Arg slug_arg() { return Arg::make_positional("slug").require().describe("Name of the connection"); }

// Each General OAuth option takes a value and sits under the General OAuth title; the strings are
// taken by value and moved into the Arg.
Arg oauth_option(std::string id, std::string long_name, std::string value_name, std::string help) {
  return Arg::make_option(std::move(id), std::move(long_name))
      .value(std::move(value_name))
      .under(kGeneralOAuth)
      .describe(std::move(help));
}

// Declares the slug first, then the common options, then the options of the three modes.
Command connection_create_command() {
  Command cmd("create");
  cmd.describe("Create an opaque secret, general OAuth, or MCP OAuth connection");
  cmd.describe_long(
      "Create a connection in one of three modes:\n"
      "\n"
      "  Opaque secret\n"
      "    Store a fixed secret for the agent. Read it from an environment variable,\n"
      "    a file, or stdin.\n"
      "\n"
      "  General OAuth\n"
      "    Register a BYOT OAuth app from the built-in service catalog, or provide\n"
      "    custom authorization and token endpoints.\n"
      "\n"
      "  MCP OAuth\n"
      "    With only a slug, discover the MCP server URL from a unique user-owned\n"
      "    connection in the project's connector declarations. Use --mcp to supply\n"
      "    the server URL explicitly. Add --authorize to create an agent grant.");
  cmd.arg(Arg::make_positional("slug").require().describe("Name for the new connection"));
  with_common_args(cmd);
  // The two secret sources exclude each other; the help text of the file option points to a
  // redirect or pipe when neither is given.
  cmd.arg(Arg::make_option("secret_from_env", "secret-from-env")
              .value("VAR")
              .under(kOpaqueSecret)
              .conflicts_with("secret_from_file")
              .describe("Name of an environment variable holding the value (shell or .env)"));
  cmd.arg(Arg::make_option("secret_from_file", "secret-from-file")
              .value("PATH")
              .path()
              .under(kOpaqueSecret)
              .describe("File holding the value. Redirect or pipe to read stdin instead"));
  cmd.arg(oauth_option("oauth", "oauth", "SERVICE", "Catalog OAuth service. See `vyr connections catalog`"));
  // No default_to here, so an absent --grant-type stays unset in the parse result; the
  // authorization_code default named in the help is not applied by the parser.
  cmd.arg(oauth_option("grant_type", "grant-type", "GRANT", "OAuth grant type. Defaults to authorization_code")
              .choices({PossibleValue{"authorization_code", ""}, PossibleValue{"client_credentials", ""}}));
  cmd.arg(oauth_option("client_id", "client-id", "CLIENT_ID", "BYOT client id"));
  cmd.arg(oauth_option("auth_method", "auth-method", "METHOD",
                       "How the client authenticates to the token endpoint. Defaults to the catalog service's "
                       "method, or client_secret_basic")
              .choices({PossibleValue{"client_secret_basic", ""}, PossibleValue{"client_secret_post", ""},
                        PossibleValue{"none", ""}}));
  // repeat lets --scope appear several times; the id "scopes" differs from the long name "scope",
  // and conflicts refer to the id.
  cmd.arg(oauth_option("scopes", "scope", "SCOPE", "OAuth scope to request (repeatable). Replaces the catalog defaults")
              .repeat());
  cmd.arg(oauth_option("allowed_scopes", "allowed-scope", "SCOPE",
                       "The most any authorization flow may request (repeatable). Defaults to the --scope values")
              .repeat());
  cmd.arg(oauth_option("authorization_params", "authorization-param", "KEY=VALUE",
                       "Extra authorization query parameter, as KEY=VALUE (repeatable)")
              .repeat());
  cmd.arg(oauth_option("token_params", "token-param", "KEY=VALUE",
                       "Extra token request parameter, as KEY=VALUE (repeatable)")
              .repeat());
  cmd.arg(oauth_option("token_request_headers", "token-request-header", "KEY=VALUE",
                       "Extra token request header, as KEY=VALUE (repeatable). Sent to the token and revocation "
                       "endpoints; values are stored encrypted and never returned")
              .repeat());
  cmd.arg(oauth_option("authorize_url", "authorize-url", "URL",
                       "OAuth authorization endpoint URL (manual provider registration)"));
  cmd.arg(oauth_option("token_url", "token-url", "URL", "OAuth token endpoint URL (manual provider registration)"));
  // --authorize is left out of the --mcp conflict list below, so it combines with --mcp as well as
  // with the OAuth options.
  cmd.arg(Arg::make_flag("authorize", "authorize")
              .under(kGeneralOAuth)
              .describe("Sign in to the account that the deployed agent will use for this connection"));
  // Built as a local so its conflicts can be added in the loop before it is moved into the
  // command.
  Arg mcp = Arg::make_option("mcp", "mcp")
                .value("URL")
                .under(kMcpOAuth)
                .describe("MCP server URL. Discovers OAuth and registers a client automatically");
  // These are ids, not long names: every General OAuth option except authorize, plus both secret
  // options, so --mcp with any of these thirteen is refused by the parser.
  for (const char* other : {"oauth", "grant_type", "client_id", "auth_method", "scopes", "allowed_scopes",
                            "authorization_params", "token_params", "token_request_headers", "authorize_url",
                            "token_url", "secret_from_env", "secret_from_file"}) {
    mcp.conflicts_with(other);
  }
  cmd.arg(std::move(mcp));
  return cmd;
}

Command connection_list_command() {
  Command cmd("list");
  cmd.describe("List the connections in the workspace");
  with_common_args(cmd).arg(json_arg());
  return cmd;
}

Command connection_get_command() {
  Command cmd("get");
  cmd.describe("Show one connection's metadata");
  cmd.arg(slug_arg());
  with_common_args(cmd).arg(json_arg());
  return cmd;
}

Command connection_delete_command() {
  Command cmd("delete");
  cmd.describe("Delete a connection");
  cmd.arg(slug_arg());
  with_common_args(cmd).arg(
      Arg::make_flag("yes", "yes").short_flag('y').describe("Delete without asking for confirmation"));
  return cmd;
}

// Catalog gets only --json: no --project, --workspace-id or --host-url.
Command connection_catalog_command() {
  Command cmd("catalog");
  cmd.describe("List the OAuth services `--oauth` recognizes");
  cmd.arg(json_arg());
  return cmd;
}

// A verb with a name and help text but no arguments; used for slack, github and linear.
Command channel_verb(const char* name, const char* about) {
  Command cmd(name);
  cmd.describe(about);
  return cmd;
}

}  // namespace

Command connections_command() {
  Command cmd("connections");
  // "connection" is accepted but kept out of help; require_subcommand means the group must be
  // followed by one of its five verbs.
  cmd.alias("connection", Visibility::Hidden)
      .describe("Manage workspace connections (opaque secrets and OAuth slots)")
      .require_subcommand();
  cmd.subcommand(connection_create_command())
      .subcommand(connection_list_command())
      .subcommand(connection_get_command())
      .subcommand(connection_delete_command())
      .subcommand(connection_catalog_command());
  return cmd;
}

// Two levels, `channels init <platform>`, each requiring a subcommand; init is built first and
// moved in whole.
Command channels_command() {
  Command init("init");
  init.describe("Initialize a channel in the current project").require_subcommand();
  init.subcommand(channel_verb("slack", "Create a Slack channel definition"))
      .subcommand(channel_verb("github", "Create a GitHub channel definition"))
      .subcommand(channel_verb("linear", "Create a Linear channel definition"));
  Command cmd("channels");
  cmd.alias("channel", Visibility::Hidden)
      .describe("Initialize an external messaging channel in the current project")
      .require_subcommand()
      .subcommand(std::move(init));
  return cmd;
}

Command evals_command() {
  Command init("init");
  init.describe("Initialize evaluations for a Cindral project");
  // Not required, so `vyr evals init` with no name parses too.
  init.arg(Arg::make_positional("task_name").describe("Deprecated task name (accepted for compatibility and ignored)"));
  init.arg(Arg::make_flag("coding_agent", "interactive")
               .short_flag('i')
               .describe("Offer a coding-agent handoff after initializing the eval workspace"));
  Command compile("compile");
  // Hidden from help but still parsed when named.
  compile.hide().describe("Internal entrypoint used by the VYR Harbor JobPlugin");
  // Takes project_path_arg instead of with_common_args, so compile has no --workspace-id or
  // --host-url.
  compile.arg(project_path_arg());
  compile.arg(Arg::make_option("model", "model").describe("Model override for this eval artifact"));
  compile.arg(Arg::make_option("artifact_id", "artifact-id")
                  .hide()
                  .describe("Compile into this job-scoped artifact UUID (Harbor plugin use only)"));
  Command cmd("evals");
  cmd.alias("eval", Visibility::Hidden)
      .describe("Initialize evaluations for a Cindral project")
      .require_subcommand()
      .subcommand(std::move(init))
      .subcommand(std::move(compile));
  return cmd;
}

}  // namespace vyr::cli
