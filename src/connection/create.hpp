// `vyr connections create <slug>`: a fixed secret, a general OAuth connection, or an MCP OAuth
// connection, with the owner that the project's connector declarations give the slug.
#pragma once

#include <optional>
#include <string>

#include "args/args.hpp"
#include "command_context.hpp"
#include "connection/secret_input.hpp"
#include "quillmere/oauth_session.hpp"

namespace vyr::connection {

enum class ConnectionMode { GeneralOAuth, FixedSecret, Undecided };

// What the command line asked for, as the dispatcher hands it over.
struct ConnectionCreate {
  std::string slug;
  args::ConnectionCommonArgs common;
  SecretSource secret;
  // Present only when has_oauth_flags held.
  std::optional<args::ConnectionOAuthCreateArgs> oauth;
  bool authorize = false;
  std::optional<std::string> mcp;
};

// Whether any OAuth option is given (an option with a value, or a non-empty repeated list).
bool has_oauth_flags(const args::ConnectionOAuthCreateArgs& options);

// The parsed command line as the command body takes it.
ConnectionCreate connection_create_from_args(const args::ConnectionCreateArgs& args);

// GeneralOAuth with OAuth options; FixedSecret with a secret option or a value read from a
// redirected standard input; Undecided otherwise.
ConnectionMode connection_mode(const std::optional<args::ConnectionOAuthCreateArgs>& oauth, const SecretSource& secret,
                               bool stdin_value_read);

// Runs the command: decides the mode and the kind (a redirected standard input with no option
// is a fixed secret's value; a slug the project declares for one user-owned MCP server is an
// MCP connection), refuses combinations and owners that cannot work before anything is
// created, and hands over to the fixed-secret, MCP or general OAuth flow. Throws UserInput
// errors for refusals, the errors of discovery, compile and emit when the project is read, and
// those of the flows; a Ctrl-C during a sign-in is a cancellation after the new connection was
// removed.
void run_connections_create(CommandContext& ctx, const ConnectionCreate& create,
                            quillmere::OAuthWaitTiming timing = {});

}  // namespace vyr::connection
