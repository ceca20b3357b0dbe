// OAuth authorization sessions: Sealwick's record of one grant in progress. The tool opens a
// session for a connection and an owner, hands its verification URL to a person, and waits
// until Sealwick reports the grant completed, failed or expired. Each round of the wait is one
// long poll on a short-lived thread of its own, so that Ctrl-C ends the wait at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli_output/output_sequence.hpp"
#include "clock.hpp"
#include "command_context.hpp"
#include "interrupt.hpp"
#include "quillmere/platform_client.hpp"
#include "util/json.hpp"

namespace vyr::quillmere {

struct OAuthAuthorizationSession {
  std::string id;
  // "pending", "completed", "failed", "expired", or any other word Sealwick sends.
  std::string status;
  // The page the person opens to grant access.
  std::optional<std::string> verification_url;
  // Sealwick's reason for a failure; kept, never shown.
  std::optional<std::string> error_code;
  bool operator==(const OAuthAuthorizationSession&) const = default;
};

// How the wait for a session paces itself.
struct OAuthWaitTiming {
  // How long Sealwick may hold each status request open.
  std::uint32_t long_poll_seconds = 25;
  // How often the waiting thread looks at the interrupt flag.
  std::chrono::milliseconds check_interval{50};
  // The least time from the start of one status request to the start of the next, so that a
  // Sealwick that answers "pending" at once is not asked again and again.
  std::chrono::milliseconds min_poll_interval{std::chrono::seconds(1)};
};

// Reads a session record (unknown members ignored). Throws the reader's error without context.
OAuthAuthorizationSession oauth_session_from_json(const Json& value);

// POST "/v1/sealwick/oauth-authorization-sessions" with `extra_fields`, then "connection_id",
// "owner_type" "agent" and "owner_id" (a key already among the extra fields keeps its place).
// Throws the request errors, "failed to decode the OAuth authorization session", "OAuth
// authorization session response missing id", or "... missing verification_url" for a
// session that is not completed and has no URL to open.
OAuthAuthorizationSession create_oauth_authorization_session(const PlatformClient& client,
                                                             std::string_view connection_id,
                                                             std::string_view owner_id,
                                                             Json extra_fields = Json::object());

// The same with no extra fields: the grant is held by the agent whose id is `owner_id`.
OAuthAuthorizationSession start_oauth_authorization(const PlatformClient& client, std::string_view connection_id,
                                                    std::string_view owner_id);

// GET of the session with "wait_seconds": Sealwick holds the request open that long while the
// status does not change (0 for a plain look-up). Throws the request errors (interrupted_error()
// once `should_cancel` returns true), uuid_path_segment's, or "failed to decode the OAuth
// authorization session status".
OAuthAuthorizationSession get_oauth_authorization_session(const PlatformClient& client, std::string_view session_id,
                                                          std::uint32_t wait_seconds,
                                                          const std::function<bool()>& should_cancel = {});

// One long poll on a thread of its own, with a copy of `client` (sharing its HTTP client), while
// this thread checks `flag` every check_interval. Returns the session as Sealwick then reports
// it (possibly still pending); a "pending" answer that came sooner than min_poll_interval after
// the start (by `clock`) is returned once that much time has passed, so a loop of watches asks
// at most once per interval. Throws interrupted_error() when the flag is (or becomes) set;
// the thread is then told to stop its request and joined (one poll slice of the HTTP client,
// at most 50 ms), so it never outlives the call. Also throws "failed to check the OAuth authorization session" over
// the request's error, "failed to spawn thread", or "OAuth authorization status check stopped
// unexpectedly." when the thread ends without a result.
OAuthAuthorizationSession spawn_oauth_authorization_watch(const PlatformClient& client, std::string_view session_id,
                                                          Clock& clock, const InterruptFlag& flag,
                                                          OAuthWaitTiming timing = {});

// The status after one long poll.
std::string watch_oauth_authorization(const PlatformClient& client, std::string_view session_id, Clock& clock,
                                      const InterruptFlag& flag, OAuthWaitTiming timing = {});

// Long-polls while the status is "pending"; returns once it is "completed". Throws "Agent
// account sign-in failed; try again.", "Agent account sign-in expired; run the command again.",
// "Agent account sign-in returned an unexpected status: {}." or the errors of the watch. There
// is no deadline of its own: Sealwick ends the session, or the user presses Ctrl-C.
void wait_for_oauth_authorization(std::string status, const PlatformClient& client, std::string_view session_id,
                                  Clock& clock, const InterruptFlag& flag, OAuthWaitTiming timing = {});

// "Sign in to the account that this agent will use for '{slug}'" with the URL's lines (shown
// without user information; the browser still opens the URL itself).
cli_output::OutputItem agent_sign_in_item(std::string_view slug, std::string_view verification_url);

// The error of a failed authorization after the new connection was removed: `failure` as it is
// when the removal succeeded or found it gone. When the removal failed, a cancellation becomes
// the plain error "OAuth authorization failed and vyr could not remove the new connection
// '{slug}'. Delete it with `vyr connections delete {slug}`. Cleanup error: {chain}", and any
// other failure gets that text as context.
Error remove_after_failed_authorization(const PlatformClient& client, std::string_view connection_id,
                                        std::string_view slug, Error failure);

// Shows `items`; with a session that is not completed yet, lets the person open its URL (on a
// terminal: "Press Enter to open your browser", then a spinner) and waits for the grant, then
// shows "Agent account connected". Any failure of the wait, Ctrl-C included, removes the new
// connection first (remove_after_failed_authorization). Without a session it only shows the items.
void sign_in_agent_account(CommandContext& ctx, const PlatformClient& client, std::string_view connection_id,
                           std::string_view slug, const std::vector<cli_output::OutputItem>& items,
                           const std::optional<OAuthAuthorizationSession>& session, OAuthWaitTiming timing = {});

}  // namespace vyr::quillmere
