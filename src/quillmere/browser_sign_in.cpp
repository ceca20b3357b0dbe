/*
 * Obtains a platform access token and mints an API key with it. obtain_session_token tries the
 * stored session first, then renew_session with its refresh token, then device_flow. Both renewal
 * and the device flow parse the token answer with read_token_response and save it through
 * store_session. Every token, refresh token and device code is registered as a secret as soon as
 * it is read, so later messages withhold it. Failures are Errors with a context naming the step.
 */
#include "quillmere/browser_sign_in.hpp"

#include <algorithm>

#include "browser.hpp"
#include "cli_output/log_lines.hpp"
#include "cli_output/spinner.hpp"
#include "quillmere/api_error.hpp"
#include "util/json.hpp"
#include "util/percent_encoding.hpp"
#include "util/server_text.hpp"
#include "util/text.hpp"
#include "util/url.hpp"
#include "util/utc_time.hpp"
#include "util/utf8.hpp"

namespace vyr::quillmere {

namespace {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// Seconds a stored session must still have left to be used without renewal.
constexpr std::uint64_t kValidityMargin = 30;
// Cap on the device wait, in seconds, whatever expires_in the server gives.
constexpr std::uint64_t kLongestDeviceWait = 300;
// Seconds added to the polling interval on each "slow_down".
constexpr std::uint64_t kSlowDownStep = 5;
// A token request of a client without a time-out of its own.
constexpr std::chrono::milliseconds kLongestTokenRequest = std::chrono::seconds(30);

// Clamps instead of wrapping: a = UINT64_MAX - 3 and b = 10 give UINT64_MAX, so a huge expires_in
// never turns into a time in the past.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

bool is_success(int status) { return status >= 200 && status < 300; }

// A null timeout leaves the client's own time-out in force, and an empty should_cancel makes the
// request uncancellable.
http::Response post_form(const http::Client& http, const std::string& url, const FormPairs& form,
                         std::function<bool()> should_cancel = {},
                         std::optional<std::chrono::milliseconds> timeout = std::nullopt) {
  http::Request request;
  request.timeout = timeout;
  request.method = http::Method::Post;
  request.url = url;
  request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  request.body = form_urlencode(form);
  request.should_cancel = std::move(should_cancel);
  return http.send(request);
}

struct TokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::uint64_t expires_in = 0;
};

// Absent or null optional members stay unset. A missing expires_in leaves 0, so the stored session
// expires at once and the next run renews it.
TokenResponse read_token_response(std::string_view body) {
  try {
    Json json = parse_json(body);
    auto token = json.is_object() ? json.find("access_token") : json.end();
    if (token == json.end() || !token->is_string()) throw error_msg("no text member \"access_token\"");
    TokenResponse out{token->get<std::string>(), std::nullopt, 0};
    // Registered before any later member can throw, so the token is withheld even from the error
    // about that member.
    register_secret(out.access_token);
    if (auto refresh = json.find("refresh_token"); refresh != json.end() && !refresh->is_null()) {
      if (!refresh->is_string()) throw error_msg("\"refresh_token\" is not a text");
      out.refresh_token = refresh->get<std::string>();
      register_secret(*out.refresh_token);
    }
    if (auto expires = json.find("expires_in"); expires != json.end() && !expires->is_null()) {
      if (!expires->is_number_unsigned()) throw error_msg("\"expires_in\" is not a number of seconds");
      out.expires_in = expires->get<std::uint64_t>();
    }
    return out;
  } catch (Error& e) {
    // Every failure inside, including a JSON parse error, gets the same context.
    throw std::move(e).context("Quillmere returned an unreadable sign-in token");
  }
}

struct DeviceCode {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::optional<std::string> verification_uri_complete;
  std::uint64_t expires_in = 0;
  std::uint64_t interval = 0;
};

DeviceCode read_device_code(std::string_view body) {
  try {
    Json json = parse_json(body);
    if (!json.is_object()) throw error_msg("not an object");
    // Throws naming the first member that is missing or not a text.
    auto text = [&](const char* name) {
      auto it = json.find(name);
      if (it == json.end() || !it->is_string()) throw error_msg(std::string("no text member \"") + name + "\"");
      return it->get<std::string>();
    };
    // Only unsigned integers pass, so negative or fractional seconds are rejected.
    auto seconds = [&](const char* name) {
      auto it = json.find(name);
      if (it == json.end() || !it->is_number_unsigned()) {
        throw error_msg(std::string("no number of seconds \"") + name + "\"");
      }
      return it->get<std::uint64_t>();
    };
    // The braced initialiser runs left to right, so the first bad member in this order is the one
    // reported.
    DeviceCode code{text("device_code"), text("user_code"), text("verification_uri"), std::nullopt,
                    seconds("expires_in"), seconds("interval")};
    // Whoever holds the device code can collect the sign-in's token; the user code is shown.
    register_secret(code.device_code);
    if (auto complete = json.find("verification_uri_complete"); complete != json.end() && !complete->is_null()) {
      if (!complete->is_string()) throw error_msg("\"verification_uri_complete\" is not a text");
      code.verification_uri_complete = complete->get<std::string>();
    }
    return code;
  } catch (Error& e) {
    throw std::move(e).context("Quillmere returned an unreadable sign-in response");
  }
}

// Without a sessions file nothing is kept. A read or write failure is swallowed, because the token
// still works for this run.
void store_session(const SignInStore& store, const Session& session) {
  if (!store.sessions_path) return;
  try {
    auto sessions = read_sessions(*store.sessions_path);
    sessions[store.resource] = session;
    write_sessions(*store.sessions_path, sessions);
  } catch (const Error&) {
    // The session is still good for this run.
  }
}

// Reached only from obtain_session_token inside its sessions_path check. It rewrites the file only
// when an entry was removed.
void forget_session(const SignInStore& store) {
  try {
    auto sessions = read_sessions(*store.sessions_path);
    if (sessions.erase(store.resource) > 0) write_sessions(*store.sessions_path, sessions);
  } catch (const Error&) {
  }
}

// expires_at is now plus expires_in: now 1000 and expires_in 3600 give 4600.
Session session_from(const TokenResponse& token, std::uint64_t now) {
  return {token.access_token, token.refresh_token, saturating_add(now, token.expires_in)};
}

// A renewed access token; throws when the session cannot be renewed.
std::string renew_session(CommandContext& ctx, const SignInStore& store, const http::Client& http,
                          const std::string& refresh_token) {
  http::Response answer;
  try {
    answer = post_form(http, store.api_base + "/oauth/token",
                       {{"grant_type", "refresh_token"},
                        {"refresh_token", refresh_token},
                        {"client_id", std::string(kOAuthClientId)}});
  } catch (Error& e) {
    throw std::move(e).context("failed to reach Quillmere to renew your sign-in");
  }
  // Any non-2xx answer fails. The caller catches it and drops the stored session.
  if (!is_success(answer.status)) {
    throw error_msg("Quillmere would not renew your sign-in (" +
                    shown_server_text(oauth_error_code(answer.status, answer.body), LineBreaks::Escape) + ")");
  }
  TokenResponse token = read_token_response(answer.body);
  // When the answer has no refresh_token, the stored session has none either, so its next expiry
  // leads to the device flow.
  store_session(store, session_from(token, unix_seconds(ctx.clock.now())));
  return token.access_token;
}

std::string device_flow(CommandContext& ctx, const SignInStore& store, const http::Client& http) {
  http::Response started;
  try {
    started = post_form(http, store.api_base + "/oauth/device/code",
                        {{"client_id", std::string(kOAuthClientId)}, {"resource", store.resource}});
    // A status of 400 or more becomes an ApiError, prefixed by the context below.
    if (started.status >= 400) throw api_error_from_body(static_cast<std::uint16_t>(started.status), started.body);
  } catch (Error& e) {
    throw std::move(e).context("failed to start Quillmere sign-in");
  }
  const DeviceCode code = read_device_code(started.body);

  // The user code comes from the server, so its control characters are escaped before it reaches
  // the terminal.
  cli_output::log_info(ctx.terminal, "Sign in to Quillmere to continue:\n" +
                                         shown_url(code.verification_uri) +
                                         "\n\nYour code: " + escape_control_chars(code.user_code));
  // The complete address, which carries the code, is opened unless it is absent or blank.
  const std::string& page = code.verification_uri_complete && !trim_ascii(*code.verification_uri_complete).empty()
                                ? *code.verification_uri_complete
                                : code.verification_uri;
  open_in_browser(ctx.env, page);

  // The same flag is polled by the sleep between polls and by each token request.
  InterruptFlag& interrupt = ctx.interrupt_flag();
  cli_output::Spinner spinner(ctx.terminal, "Waiting for you to finish signing in");
  try {
    const std::uint64_t started_at = unix_seconds(ctx.clock.now());
    // expires_in 900 is clamped to 300, so the deadline is started_at + 300; an expires_in of 0
    // becomes 1.
    const std::uint64_t deadline = saturating_add(started_at, std::clamp<std::uint64_t>(code.expires_in, 1, kLongestDeviceWait));
    // A zero interval would poll without pause, so it is raised to 1 second.
    std::uint64_t interval = std::max<std::uint64_t>(code.interval, 1);
    // No token request runs past the deadline.
    const auto deadline_at = std::chrono::system_clock::time_point(std::chrono::seconds(deadline));
    const std::chrono::milliseconds request_limit = http.options().timeout.value_or(kLongestTokenRequest);
    auto too_late = [] { return error_msg("timed out waiting for Quillmere sign-in; try again"); };
    for (;;) {
      // The interval is slept before each poll, including the first. A false result means the flag
      // ended the sleep.
      if (!ctx.clock.sleep(std::chrono::seconds(interval), interrupt)) throw interrupted_error();
      if (unix_seconds(ctx.clock.now()) >= deadline) throw too_late();
      // A bound chosen so the request cannot outlast the deadline; at most request_limit.
      const std::chrono::milliseconds timeout = timeout_before(ctx.clock, deadline_at, request_limit);
      http::Response answer;
      try {
        answer = post_form(http, store.api_base + "/oauth/token",
                           {{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                            {"device_code", code.device_code},
                            {"client_id", std::string(kOAuthClientId)}},
                           cancel_on(interrupt), timeout);
      } catch (Error& e) {
        // A cancelled request is rethrown unchanged, so callers still see it as cancelled.
        if (is_cancelled(e)) throw;
        // A shortened timeout that expires means the wait ran out, not the network: with 4 s left
        // and a 30 s limit, the 4 s request timing out gives the time-out message.
        if (timeout < request_limit && http::timed_out(e)) throw too_late();
        throw std::move(e).context("failed to reach Quillmere while signing in");
      }
      if (is_success(answer.status)) {
        TokenResponse token = read_token_response(answer.body);
        spinner.succeed("Signed in to Quillmere");
        // The spinner is ended before storing, so the catch below leaves a succeeded spinner
        // alone.
        store_session(store, session_from(token, unix_seconds(ctx.clock.now())));
        return token.access_token;
      }
      const std::string error = oauth_error_code(answer.status, answer.body);
      // The user has not finished yet: poll again at the same interval.
      if (error == "authorization_pending") continue;
      if (error == "slow_down") {
        // An interval of 5 becomes 10, then 15, for every later poll.
        interval += kSlowDownStep;
        continue;
      }
      if (error == "access_denied") throw error_msg("Quillmere sign-in was declined");
      if (error == "expired_token") throw error_msg("the sign-in code expired; try again");
      // Any other code ends the wait; it is escaped because the server chose it.
      throw error_msg("Quillmere rejected the sign-in (" + shown_server_text(error, LineBreaks::Escape) + ")");
    }
  } catch (const Error& e) {
    // Only a running spinner is ended, cancelled on Ctrl-C and failed otherwise. The error is
    // always rethrown as it is.
    if (spinner.running()) {
      if (is_cancelled(e)) {
        spinner.cancel("Sign-in did not complete");
      } else {
        spinner.fail("Sign-in did not complete");
      }
    }
    throw;
  }
}

}  // namespace

// A body that is not JSON, or lacks a text "error", falls back to the status text.
std::string oauth_error_code(int status, std::string_view body) {
  try {
    Json json = parse_json(body);
    if (json.is_object()) {
      if (auto error = json.find("error"); error != json.end() && error->is_string()) return error->get<std::string>();
    }
  } catch (const Error&) {
  }
  return http::status_text(status);
}

std::string obtain_session_token(CommandContext& ctx, const SignInStore& store, const http::Client& http) {
  // Without a sessions file, it goes straight to the device flow. An error from read_sessions is
  // not caught here.
  if (store.sessions_path) {
    auto sessions = read_sessions(*store.sessions_path);
    if (auto it = sessions.find(store.resource); it != sessions.end()) {
      const Session session = it->second;
      // Both stored tokens are registered before any request can show them.
      register_secret(session.access_token);
      if (session.refresh_token) register_secret(*session.refresh_token);
      // With now 1000 a session expiring at 1031 is used, since 1030 < 1031; one expiring at 1030
      // is renewed.
      if (saturating_add(unix_seconds(ctx.clock.now()), kValidityMargin) < session.expires_at) {
        return session.access_token;
      }
      // Without a refresh token the expired session is not removed; a new session from the device
      // flow overwrites it.
      if (session.refresh_token) {
        try {
          return renew_session(ctx, store, http, *session.refresh_token);
        } catch (const Error&) {
          // A session that cannot be renewed is dropped; the device flow starts afresh.
          forget_session(store);
        }
      }
    }
  }
  return device_flow(ctx, store, http);
}

std::string mint_api_key(const http::Client& http, std::string_view api_base, std::string_view access_token,
                         std::uint64_t now) {
  Json body = Json::object();
  // The body is built once and sent unchanged by both attempts.
  body["description"] = "vyr CLI";
  // now + 7200 seconds, formatted as UTC: now 1000 gives the UTC time of second 8200.
  body["expires_at"] = format_utc_seconds(saturating_add(now, kMintedKeyLifetime));
  auto send = [&](http::Header credential) {
    http::Request request;
    request.method = http::Method::Post;
    request.url = std::string(api_base) + "/api/v1/orgs/current/personal-access-tokens";
    request.headers = {std::move(credential), {"Content-Type", "application/json"}};
    request.body = body.dump();
    try {
      return http.send(request);
    } catch (Error& e) {
      // A failure while reading the answer's body gets its own context, apart from failing to send
      // the request.
      const auto* failure = e.find<http::HttpError>();
      if (failure && failure->while_reading_body()) throw std::move(e).context("failed to read Quillmere API key response");
      throw std::move(e).context("failed to create a Quillmere API key after sign-in");
    }
  };
  http::Response answer = send({"X-Api-Key", std::string(access_token)});
  // Only a 401 or 403 triggers the bearer retry, and the second answer replaces the first.
  if (answer.status == 401 || answer.status == 403) answer = send({"Authorization", "Bearer " + std::string(access_token)});

  if (is_success(answer.status)) {
    Json json;
    try {
      json = parse_json(answer.body);
    } catch (Error& e) {
      throw std::move(e).context("Quillmere returned an unreadable API key response");
    }
    auto key = json.is_object() ? json.find("key") : json.end();
    // A key that is blank after trimming counts as missing; the key returned is trimmed.
    if (key == json.end() || !key->is_string() || trim_ascii(key->get<std::string>()).empty()) {
      throw error_msg("Quillmere API key response did not include a key");
    }
    return std::string(trim_ascii(key->get<std::string>()));
  }
  // The raw body is the fallback. A JSON "detail" replaces it, as text or as compact JSON.
  std::string detail = answer.body;
  try {
    Json json = parse_json(utf8_lossy(answer.body));
    if (auto member = json.is_object() ? json.find("detail") : json.end(); member != json.end()) {
      detail = member->is_string() ? member->get<std::string>()
                                   : member->dump(-1, ' ', false, Json::error_handler_t::replace);
    }
  } catch (const Error&) {
  }
  // The detail goes through shown_server_text, so registered secrets and control characters are
  // not echoed.
  throw error_msg("could not create a Quillmere API key after sign-in (HTTP " + http::status_text(answer.status) +
                  "): " + shown_server_text(detail) +
                  ". Create one under Settings → API Keys and paste it when prompted");
}

}  // namespace vyr::quillmere
