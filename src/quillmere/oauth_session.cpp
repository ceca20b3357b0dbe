/*
 * Creates OAuth authorization sessions on Sealwick and waits for a person to finish them.
 * sign_in_agent_account shows the items, then wait_for_person prompts and opens the browser on a
 * full terminal and calls wait_for_oauth_authorization, which repeats watch_oauth_authorization
 * while the status is "pending". Each round runs one_long_poll: a GET with wait_seconds on a new
 * thread that hands its result back through a shared WatchChannel, while the calling thread checks
 * the interrupt flag. spawn_oauth_authorization_watch pads a quick "pending" answer up to
 * min_poll_interval, and any failure of the wait removes the new connection before the error
 * leaves.
 */
#include "quillmere/oauth_session.hpp"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "browser.hpp"
#include "cli_output/prompt_theme.hpp"
#include "cli_output/spinner.hpp"
#include "cli_output/style.hpp"
#include "quillmere/path_segment.hpp"
#include "quillmere/sealwick.hpp"
#include "util/json_record.hpp"
#include "util/server_text.hpp"
#include "util/text.hpp"
#include "util/url.hpp"

namespace vyr::quillmere {

namespace {

constexpr std::string_view kWaitingLine = "Waiting for you to finish signing in...";
constexpr std::string_view kDidNotComplete = "Sign-in did not complete";

// Only id and status must be present; whether a missing verification_url is an error is decided by
// the creation call, not the reader.
constexpr JsonField kSessionFields[] = {{"id", Presence::Required},
                                        {"status", Presence::Required},
                                        {"verification_url", Presence::Optional},
                                        {"error_code", Presence::Optional}};

// uuid_path_segment throws for an id that cannot be a path segment, which one_long_poll uses to
// fail before starting a thread.
std::string session_path(std::string_view session_id) {
  return std::string(kSealwickSessionsPath) + "/" + uuid_path_segment(session_id);
}

// What one watch thread hands back. The thread and the waiter each hold a reference.
struct WatchChannel {
  std::mutex mutex;
  std::condition_variable ready;
  // The waiter's condition; session and error are written under the mutex before it turns true,
  // and when neither is set the thread caught something other than a std::exception.
  bool closed = false;
  std::optional<OAuthAuthorizationSession> session;
  std::optional<Error> error;
  // Set by a waiter that leaves: the thread's request then ends within its cancel poll.
  std::atomic<bool> abandoned{false};
};

// Catches everything, since an exception leaving a thread's function calls std::terminate; in
// every case the channel is marked closed so the waiter wakes.
void run_watch(const std::shared_ptr<WatchChannel>& channel, const PlatformClient& client,
               const std::string& session_id, std::uint32_t wait_seconds) {
  std::optional<OAuthAuthorizationSession> session;
  std::optional<Error> error;
  try {
    session = get_oauth_authorization_session(client, session_id, wait_seconds,
                                              [&channel] { return channel->abandoned.load(); });
  } catch (Error& e) {
    error = std::move(e).context("failed to check the OAuth authorization session");
  } catch (const std::exception& e) {
    error = error_msg(e.what()).context("failed to check the OAuth authorization session");
  } catch (...) {
    // Closed without a message; the waiter reports that.
  }
  {
    // closed is set under the same mutex the waiter's predicate reads it with, so a notify sent
    // before the waiter starts waiting is not lost.
    std::lock_guard lock(channel->mutex);
    channel->session = std::move(session);
    channel->error = std::move(error);
    channel->closed = true;
  }
  channel->ready.notify_all();
}

// One status request on a thread of its own while this thread watches the flag.
OAuthAuthorizationSession one_long_poll(const PlatformClient& client, std::string_view session_id,
                                        const InterruptFlag& flag, OAuthWaitTiming timing) {
  // Checked before any thread exists, so a flag already set costs no request.
  if (flag.is_set()) throw interrupted_error();
  // A session id that cannot go into a path fails here, not on the thread.
  session_path(session_id);
  auto channel = std::make_shared<WatchChannel>();
  std::thread watcher;
  try {
    // The thread gets its own copies of the client, the id and the seconds, and shares only the
    // channel through the shared_ptr; std::thread throws std::system_error when it cannot start
    // one.
    watcher = std::thread([channel, client, id = std::string(session_id), seconds = timing.long_poll_seconds] {
      run_watch(channel, client, id, seconds);
    });
  } catch (const std::system_error& e) {
    throw error_msg(std::string("failed to spawn thread: ") + e.what());
  }
  // On every way out the thread is told to stop and joined: its request ends within one poll
  // slice, so no thread outlives the wait, and none can still be inside the HTTP client (or
  // its TLS library) while the process tears things down after the command.
  struct StopAndJoin {
    std::thread& thread;
    WatchChannel& channel;
    // Runs on the return and on every throw below; setting abandoned before join lets the
    // request's cancel callback end it, so the join does not wait out the long poll.
    ~StopAndJoin() {
      channel.abandoned = true;
      thread.join();
    }
  } stop_and_join{watcher, *channel};
  // Declared after stop_and_join, so it is released before that destructor joins; joining while
  // holding the mutex would deadlock against run_watch's lock_guard.
  std::unique_lock lock(channel->mutex);
  for (;;) {
    if (flag.is_set()) throw interrupted_error();
    // wait_for with a predicate returns false only on a timeout with closed still false; the loop
    // then rechecks the flag, so Ctrl-C is seen within check_interval (50 ms by default).
    if (!channel->ready.wait_for(lock, timing.check_interval, [&] { return channel->closed; })) continue;
    if (channel->session) return *channel->session;
    if (channel->error) throw *channel->error;
    // Reached only when the thread ended with neither a session nor an error.
    throw error_msg("OAuth authorization status check stopped unexpectedly.");
  }
}

void write_plain_line(const Terminal& terminal, std::string_view text) {
  cli_output::write_stderr(terminal, std::string(text) + "\n");
}

// Step by step as the person sees it: the browser hand-off and the wait, on a spinner when
// both standard input and standard error are terminals, as two plain lines otherwise.
void wait_for_person(CommandContext& ctx, const PlatformClient& client, const OAuthAuthorizationSession& session,
                     const InterruptFlag& flag, OAuthWaitTiming timing) {
  const Terminal& terminal = ctx.terminal;
  // No browser is opened and nothing is asked on this path; a failed wait writes kDidNotComplete
  // and rethrows the same error.
  if (!terminal.can_prompt_full()) {
    write_plain_line(terminal, kWaitingLine);
    try {
      wait_for_oauth_authorization(session.status, client, session.id, ctx.clock, flag, timing);
    } catch (const Error&) {
      write_plain_line(terminal, kDidNotComplete);
      throw;
    }
    return;
  }
  with_context("failed to wait for browser confirmation", [&] {
    cli_output::ScopedPromptTheme theme(std::make_shared<cli_output::PressEnterTheme>());
    // A select with one empty choice serves as a press-Enter pause under the PressEnterTheme; its
    // errors get the browser-confirmation context.
    ctx.prompter.select({.message = "Press Enter to open your browser", .choices = {{"", ""}}});
  });
  // An absent URL is passed as an empty string; creation already rejects a session that is neither
  // completed nor holding a URL.
  open_in_browser(ctx.env, session.verification_url.value_or(""));
  cli_output::Spinner spinner(terminal, std::string(kWaitingLine));
  try {
    wait_for_oauth_authorization(session.status, client, session.id, ctx.clock, flag, timing);
  } catch (const Error& e) {
    // The spinner ends one way for a cancellation and another for any other failure; the rethrown
    // error is unchanged either way.
    if (is_cancelled(e)) {
      spinner.cancel("Sign-in cancelled");
    } else {
      spinner.fail(kDidNotComplete);
    }
    throw;
  }
  // Cleared on success, so the caller's "Agent account connected" line follows without the
  // spinner.
  spinner.clear();
}

}  // namespace

OAuthAuthorizationSession oauth_session_from_json(const Json& value) {
  JsonRecord record(value, "OAuthAuthorizationSession", kSessionFields, UnknownKeys::Ignore);
  return {record.string("id"), record.string("status"), record.optional_string("verification_url"),
          record.optional_string("error_code")};
}

OAuthAuthorizationSession create_oauth_authorization_session(const PlatformClient& client,
                                                             std::string_view connection_id,
                                                             std::string_view owner_id, Json extra_fields) {
  // A non-object extra_fields is replaced by an empty object; the three assignments below
  // overwrite the values of same-named keys.
  Json body = extra_fields.is_object() ? std::move(extra_fields) : Json::object();
  body["connection_id"] = connection_id;
  body["owner_type"] = "agent";
  body["owner_id"] = owner_id;
  Json answer = sealwick_request(client, http::Method::Post, kSealwickSessionsPath, {}, body);
  OAuthAuthorizationSession session = with_context("failed to decode the OAuth authorization session",
                                                   [&] { return oauth_session_from_json(answer); });
  // A blank id counts as missing, e.g. "  " throws here.
  if (trim_ascii(session.id).empty()) throw error_msg("OAuth authorization session response missing id");
  // A completed session needs no URL since nothing is left to open; any other status must carry a
  // non-blank one.
  if (session.status != "completed" && (!session.verification_url || trim_ascii(*session.verification_url).empty())) {
    throw error_msg("OAuth authorization session response missing verification_url");
  }
  return session;
}

OAuthAuthorizationSession start_oauth_authorization(const PlatformClient& client, std::string_view connection_id,
                                                    std::string_view owner_id) {
  return create_oauth_authorization_session(client, connection_id, owner_id);
}

OAuthAuthorizationSession get_oauth_authorization_session(const PlatformClient& client, std::string_view session_id,
                                                          std::uint32_t wait_seconds,
                                                          const std::function<bool()>& should_cancel) {
  // wait_seconds is sent as decimal text, e.g. 25 becomes "25"; should_cancel goes down to the
  // request so it can stop mid-poll.
  Json answer = sealwick_request(client, http::Method::Get, session_path(session_id),
                                 {{"wait_seconds", std::to_string(wait_seconds)}}, std::nullopt, should_cancel);
  return with_context("failed to decode the OAuth authorization session status",
                      [&] { return oauth_session_from_json(answer); });
}

OAuthAuthorizationSession spawn_oauth_authorization_watch(const PlatformClient& client, std::string_view session_id,
                                                          Clock& clock, const InterruptFlag& flag,
                                                          OAuthWaitTiming timing) {
  const auto started = clock.now();
  OAuthAuthorizationSession session = one_long_poll(client, session_id, flag, timing);
  // Only "pending" is padded: any other status ends the caller's loop, so it returns at once.
  if (session.status == "pending") {
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started);
    // With min_poll_interval 1000 ms, an answer after 200 ms sleeps 800 more; a false from
    // clock.sleep is treated as an interruption.
    if (spent < timing.min_poll_interval && !clock.sleep(timing.min_poll_interval - spent, flag)) {
      throw interrupted_error();
    }
  }
  return session;
}

std::string watch_oauth_authorization(const PlatformClient& client, std::string_view session_id, Clock& clock,
                                      const InterruptFlag& flag, OAuthWaitTiming timing) {
  return spawn_oauth_authorization_watch(client, session_id, clock, flag, timing).status;
}

void wait_for_oauth_authorization(std::string status, const PlatformClient& client, std::string_view session_id,
                                  Clock& clock, const InterruptFlag& flag, OAuthWaitTiming timing) {
  while (status == "pending") status = watch_oauth_authorization(client, session_id, clock, flag, timing);
  // The loop above stops at the first status that is not "pending"; only "completed" returns,
  // every other word throws.
  if (status == "completed") return;
  if (status == "failed") throw error_msg("Agent account sign-in failed; try again.");
  if (status == "expired") throw error_msg("Agent account sign-in expired; run the command again.");
  // The unknown status is escaped before being shown, so line breaks in it appear as escapes, not
  // new lines.
  throw error_msg(fmt::format("Agent account sign-in returned an unexpected status: {}.",
                              shown_server_text(status, LineBreaks::Escape)));
}

cli_output::OutputItem agent_sign_in_item(std::string_view slug, std::string_view verification_url) {
  return cli_output::output_item_from_text(
      fmt::format("Sign in to the account that this agent will use for '{}'", escape_control_chars(slug)),
      shown_url(verification_url));
}

Error remove_after_failed_authorization(const PlatformClient& client, std::string_view connection_id,
                                        std::string_view slug, Error failure) {
  try {
    // A successful removal hands back the original failure unchanged, cancellations included.
    delete_connection(client, connection_id);
    return failure;
  } catch (const Error& cleanup) {
    // chain_text() puts the whole removal error chain into one message, next to the slug twice.
    std::string text = fmt::format(
        "OAuth authorization failed and vyr could not remove the new connection '{0}'. Delete it with `vyr "
        "connections delete {0}`. Cleanup error: {1}",
        escape_control_chars(slug), cleanup.chain_text());
    if (is_cancelled(failure)) return error_msg(std::move(text));
    return std::move(failure).context(std::move(text));
  }
}

void sign_in_agent_account(CommandContext& ctx, const PlatformClient& client, std::string_view connection_id,
                           std::string_view slug, const std::vector<cli_output::OutputItem>& items,
                           const std::optional<OAuthAuthorizationSession>& session, OAuthWaitTiming timing) {
  // With no session there is nothing to wait for and no connection to remove.
  if (!session) {
    cli_output::show_output_sequence(ctx.terminal, items);
    return;
  }
  try {
    const InterruptFlag& flag = ctx.interrupt_flag();
    cli_output::show_output_sequence(ctx.terminal, items);
    // A Ctrl-C pressed while the items were shown stops here, before any prompt, and still removes
    // the connection through the catch.
    if (flag.is_set()) throw interrupted_error();
    // A session that is already completed skips the prompt and the wait.
    if (session->status != "completed") wait_for_person(ctx, client, *session, flag, timing);
  } catch (Error& e) {
    // Only Error is caught; the connection removal runs first, and its returned Error is thrown in
    // place of the original.
    throw remove_after_failed_authorization(client, connection_id, slug, std::move(e));
  }
  cli_output::show_output_sequence(ctx.terminal,
                                   {cli_output::output_item_from_text("Agent account connected",
                                                                      escape_control_chars(slug))});
}

}  // namespace vyr::quillmere
