// Signing in through the browser: a stored session (renewed with its refresh token when it has
// expired), else the OAuth device flow; and minting a two-hour API key with the session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "command_context.hpp"
#include "quillmere/credential_cache.hpp"
#include "util/http_client.hpp"

namespace vyr::quillmere {

// The tool's OAuth client id.
inline constexpr std::string_view kOAuthClientId = "quillmere-cli";
// How long a minted key lives, in seconds.
inline constexpr std::uint64_t kMintedKeyLifetime = 7200;

// An access token for the store's API base. Uses the stored session while it is valid for 30
// more seconds, else renews it (a failed renewal removes it), else runs the device flow: shows
// the verification address and code, opens the browser, and polls "/oauth/token" at the
// server's interval (5 seconds more after each "slow_down") until the user finishes, declines,
// the code expires, or at most 5 minutes pass. The wait ends at once on Ctrl-C (cancelled). A new
// session is stored when the store has a sessions file. Throws Error with the messages of the
// sign-in ("Quillmere sign-in was declined", "the sign-in code expired; try again", ...).
std::string obtain_session_token(CommandContext& ctx, const SignInStore& store, const http::Client& http);

// Creates a personal access token that expires two hours after `now` (Unix seconds), with the
// access token in "X-Api-Key" (and once more as a bearer token after a 401 or 403). Throws Error
// "could not create a Quillmere API key after sign-in (HTTP ...)" and the like.
std::string mint_api_key(const http::Client& http, std::string_view api_base, std::string_view access_token,
                         std::uint64_t now);

// The OAuth error code of a non-2xx answer: the body's text member "error", else the status with
// its reason phrase ("400 Bad Request").
std::string oauth_error_code(int status, std::string_view body);

}  // namespace vyr::quillmere
