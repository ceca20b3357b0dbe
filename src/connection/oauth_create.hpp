// The general OAuth mode of `vyr connections create`: the OAuth options (a catalog service,
// manual endpoints, or both) turned into one provider registration, checked before anything is
// sent, created in Sealwick, and for client credentials or --authorize granted at once.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "args/args.hpp"
#include "command_context.hpp"
#include "connection/secret_input.hpp"
#include "env.hpp"
#include "quillmere/oauth_session.hpp"
#include "quillmere/sealwick.hpp"
#include "util/json.hpp"

namespace vyr::connection {

enum class OAuthGrantType { AuthorizationCode, ClientCredentials };

// "authorization_code" or "client_credentials".
std::string_view grant_type_text(OAuthGrantType grant);

// The --grant-type text trimmed: absent or blank is an authorization code grant. Anything but
// the two words throws the UserInput error "unsupported OAuth grant type '{}'; expected
// authorization_code or client_credentials".
OAuthGrantType parse_grant_type(const std::optional<std::string>& text);

// "KEY=VALUE" texts as a JSON object in the order given (a repeated key keeps its first place
// and takes its last value); the key is trimmed, the value kept as typed. Throws UserInput
// errors naming `option`: no "=", an empty key, or a key equal to one of `reserved` ignoring
// ASCII case.
Json parse_key_value_params(std::string_view option, const std::vector<std::string>& texts,
                            std::initializer_list<std::string_view> reserved);

// Exactly "none": a public client that holds no secret.
bool is_none_method(std::string_view method);

// The project's existing deployment, which will own an agent-owned connection or hold an agent
// grant: found by the project's agent name. Throws the discovery and agent-name errors, "failed
// to check for an existing deployment" over a failed listing, the UserInput errors "No
// deployment named '{}' exists in this workspace. Deploy it with `vyr deploy` first." and "...
// exists but is not a Managed Cindral ...", the Remote error "deployment '{}' is missing an id",
// or "failed to read the existing deployment" when its full record had to be read.
std::string resolve_deployment_owner(CommandContext& ctx, const quillmere::PlatformClient& client,
                                     const std::filesystem::path& project);

struct GeneralOAuthCreate {
  std::string slug;
  args::ConnectionCommonArgs common;
  args::ConnectionOAuthCreateArgs options;
  // Decided from the project's connector declarations.
  quillmere::OwnerPolicy owner = quillmere::OwnerPolicy::User;
  bool authorize = false;
  SecretSource secret;
  DotenvMap dotenv;
};

// Checks every option before any request (UserInput errors naming the option to change),
// creates the connection, and for client credentials (or with --authorize) opens an
// authorization session for the project's deployment and waits for it; a failure after the
// create removes the connection again. A secret or header value never reaches an error through
// an answer that echoes it. Blocks on Sealwick and, during a sign-in, on the person.
void run_general_oauth_create(CommandContext& ctx, const GeneralOAuthCreate& create,
                              quillmere::OAuthWaitTiming timing = {});

}  // namespace vyr::connection
