/*
 * Runs the steps after a deployment is live. Schedules are reconciled with Runhall crons, the
 * deployment's links are shown, and each configured channel (Slack, then GitHub, then Linear) is
 * set up. Stale sandbox snapshots are then deleted and a closing line is printed. Runhall
 * addresses are checked to be plain HTTPS before endpoint URLs are built from them. Schedule and
 * snapshot failures only warn unless cancelled, while channel set-up failures propagate.
 */
#include "deploy/live_steps.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "cli_output/link_note.hpp"
#include "cli_output/log_lines.hpp"
#include "cli_output/spinner.hpp"
#include "cli_output/style.hpp"
#include "deploy/sandbox_bake.hpp"
#include "deploy/spinner_step.hpp"
#include "deploy/trigger_channels_setup.hpp"
#include "compile/schedules.hpp"
#include "quillmere/api_error.hpp"
#include "quillmere/path_segment.hpp"
#include "quillmere/platform_urls.hpp"
#include "quillmere/runtime_crons.hpp"
#include "util/server_text.hpp"
#include "util/url.hpp"
#include "util/uuid.hpp"

namespace vyr::deploy {
namespace {

using quillmere::PlatformClient;

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

// The URL's path with one trailing empty segment removed and `segments` appended, escaped.
std::string append_segments(Url url, const std::vector<std::string_view>& segments) {
  // Only one trailing slash is dropped, so a base path "/api/" with {"v1", "channels"} becomes
  // "/api/v1/channels", each segment going through encode_path_segment.
  std::string path = url.path;
  if (!path.empty() && path.back() == '/') path.pop_back();
  for (auto segment : segments) path += "/" + quillmere::encode_path_segment(segment);
  url.path = path;
  return url.to_string();
}

bool is_uuid_or_absent(const std::optional<std::string>& id) { return !id || Uuid::parse(*id).has_value(); }

// The authorization link, when it is safe to show and open.
std::optional<std::string> usable_authorization_url(const std::optional<std::string>& text, std::string_view api_key) {
  if (!text) return std::nullopt;
  // The link is dropped if it contains the API key, if it has a control character, or if it is not
  // an https URL with a host; a username, password or fragment also drops it, while a query is
  // allowed.
  if (!api_key.empty() && text->find(api_key) != std::string::npos) return std::nullopt;
  if (has_control_char(*text)) return std::nullopt;
  auto url = parse_url(*text);
  if (!url || url->scheme != "https" || url->host.empty() || !url->username.empty() || !url->password.empty() ||
      url->fragment) {
    return std::nullopt;
  }
  return *text;
}

// Without a usable detail only the status is given. With one, a full stop is added unless the
// detail ends in ".", "!" or "?", and a string "remedy" field, sanitized with the same key, is
// appended. For example, status 409 with detail "Name taken" gives "Channel setup failed (HTTP
// 409): Name taken." plus any remedy.
Error channel_setup_refused(int status, std::string_view body, std::string_view api_key) {
  auto detail = sanitize_server_message(quillmere::api_error_detail(body), api_key);
  if (!detail) return error_msg(fmt::format("Channel setup failed (HTTP {}).", status));
  std::string message = fmt::format("Channel setup failed (HTTP {}): {}", status, *detail);
  char last = detail->back();
  if (last != '.' && last != '!' && last != '?') message += ".";
  try {
    Json value = parse_json(body);
    if (value.is_object()) {
      auto remedy = value.find("remedy");
      if (remedy != value.end() && remedy->is_string()) {
        if (auto shown = sanitize_server_message(remedy->get<std::string>(), api_key)) message += " " + *shown;
      }
    }
  } catch (const Error&) {
  }
  return error_msg(message);
}

Error invalid_setup_answer() { return error_msg("Channel setup returned an invalid response."); }

}  // namespace

Url validate_runhall_url(std::string_view text) {
  auto url = parse_url(text);
  if (!url) throw error_msg("not an absolute URL").context("Runhall URL is invalid");
  // A non-empty path is accepted, since callers append their own path or segments to this URL.
  if (url->scheme != "https" || url->host.empty() || !url->username.empty() || !url->password.empty() || url->query ||
      url->fragment) {
    throw error_msg("Runhall URL must be absolute HTTPS without credentials, query, or fragment");
  }
  return *url;
}

// `path` is appended as given after the trailing slashes are stripped, so it supplies its own
// leading slash: a Runhall URL ending in "/" plus "/v1/x" yields one slash between them.
std::string runhall_endpoint_url(std::string_view runhall_url, std::string_view path) {
  return without_trailing_slashes(validate_runhall_url(runhall_url).to_string()) + std::string(path);
}

std::string slack_endpoint_url(std::string_view runhall_url, std::string_view channel_name) {
  return append_segments(validate_runhall_url(runhall_url), {"v1", "channels", channel_name, "events"});
}

void reconcile_schedules(const Terminal& terminal, const PlatformClient& client, std::string_view runhall_url,
                         const Json& schedules) {
  // The base here is used raw, not through validate_runhall_url; only trailing slashes are removed
  // before "/runs/crons" paths are joined to it.
  const std::string base = without_trailing_slashes(std::string(runhall_url));
  std::vector<std::string> names;
  if (schedules.is_object()) {
    for (const auto& [name, payload] : schedules.items()) names.push_back(name);
  }
  // Sorting fixes the order in which crons are created, independent of the JSON object's key
  // order.
  std::sort(names.begin(), names.end());
  cli_output::Spinner spinner(terminal, "Reconciling schedules");
  try {
    // Every matching managed cron is removed before any is created. If a later create fails, the
    // deleted ones stay deleted, which is why the warning says schedules may be missing.
    std::size_t removed = quillmere::remove_managed_crons(client, base, quillmere::ManagedCronRule::Strict);
    for (const auto& name : names) {
      with_context(fmt::format("failed to create cron for schedule '{}'", name), [&] {
        compile::CronRunPayload run = compile::schedule_run_payload(name, schedules.at(name));
        // A schedule bound to a thread gets its cron under that thread's path, with the thread id
        // escaped as one segment.
        std::string path = run.thread_id ? "/threads/" + quillmere::encode_path_segment(*run.thread_id) + "/runs/crons"
                                         : std::string("/runs/crons");
        quillmere::request_with_auth_scheme(client, base, http::Method::Post, path, run.body);
      });
    }
    // Zero counts are passed as absent; when the summary gives no line, the spinner is only
    // cleared.
    auto line = quillmere::schedule_summary_line(names.empty() ? std::nullopt : std::optional(names.size()),
                                                 removed == 0 ? std::nullopt : std::optional(removed));
    if (line) {
      spinner.succeed(*line);
    } else {
      spinner.clear();
    }
  } catch (const Error& e) {
    stop_spinner_failed(spinner, "Could not reconcile schedules", &e);
    // A cancellation still ends the run; any other failure only warns, with a hint that depends on
    // whether this deploy has schedules.
    if (is_cancelled(e)) throw;
    cli_output::log_warning(
        terminal, fmt::format("{}\n{} Re-run `vyr deploy` to reconcile them.",
                              escape_control_chars(e.chain_text(), LineBreaks::Keep),
                              names.empty() ? "Any schedules from a previous deploy may still be running."
                                            : "The deployment is live, but its schedules may be missing or stale."));
  }
}

Json slack_setup_body(std::string_view deployment_id, std::string_view endpoint_url, std::string_view agent_id,
                      const ResolvedSlackChannel& channel) {
  return Json{{"provider", "slack"},
              {"target",
               {{"deployment_id", deployment_id},
                {"endpoint_url", endpoint_url},
                {"channel_name", channel.name},
                {"agent_id", agent_id}}},
              {"slack", slack_settings_json(channel)}};
}

void setup_slack_channel(const SlackSetup& s) {
  const std::string endpoint = slack_endpoint_url(s.runhall_url, s.channel.name);
  const bool interactive = s.terminal.can_prompt_full();
  const Json body = slack_setup_body(s.deployment_id, endpoint, s.agent_id, s.channel);
  const std::string& key = s.client.api_key;
  // Loops until Sealwick reports no pending step, re-posting the same body each pass. At a
  // terminal the note and link are shown and the user is waited on before the next attempt;
  // without a terminal any pending step becomes an error asking to rerun deploy.
  for (;;) {
    auto base = parse_url(quillmere::sealwick_api_base(s.client));
    if (!base) throw error_msg("not an absolute URL").context("Quillmere platform API URL is invalid");
    const std::string url = append_segments(*base, {"v1", "channels"});
    std::optional<http::Client> http;
    try {
      http.emplace(quillmere::build_http_client(s.http, std::chrono::seconds(30), s.client.credentials));
    } catch (Error& e) {
      throw std::move(e).context("Failed to initialize channel setup.");
    }
    quillmere::PlatformAnswer answer;
    try {
      answer = quillmere::send_platform_request(*http, http::Method::Post, url, key, s.client.workspace_id, {}, body, false);
    } catch (Error& e) {
      throw std::move(e).context("Channel setup request failed.");
    }
    // Any status outside 200–299, redirects included, is a refusal whose message is built from the
    // body.
    if (answer.status < 200 || answer.status > 299) throw channel_setup_refused(answer.status, answer.body, key);

    ChannelSetupResponse response;
    try {
      response = read_channel_setup_response(answer.body);
    } catch (const Error&) {
      throw invalid_setup_answer();
    }
    // Ids must be UUIDs when present, and an Active answer must carry a channel id; anything else
    // counts as an invalid answer.
    if (!is_uuid_or_absent(response.channel_id) || !is_uuid_or_absent(response.source_registration_id) ||
        (response.status == ChannelSetupStatus::Active && !response.channel_id)) {
      throw invalid_setup_answer();
    }
    auto pending = channel_setup_pending(response, key);
    if (!pending) return;
    auto link = usable_authorization_url(response.authorization_url, key);
    const bool authorization = response.status == ChannelSetupStatus::AuthorizationRequired;
    // When authorization is required but the link was rejected, this throws before the terminal
    // check, so even an interactive run stops here.
    if (authorization && !link) {
      throw error_msg(fmt::format("{} Authorize the Slack app, then rerun `vyr deploy`.", pending->text));
    }
    if (!interactive) {
      if (link) {
        throw error_msg(fmt::format("{} {} the Slack app at {}, then rerun `vyr deploy`.", pending->text, pending->action, *link));
      }
      throw error_msg(fmt::format("{} {} the Slack app, then rerun `vyr deploy`.", pending->text, pending->action));
    }
    cli_output::log_info(s.terminal,
                         fmt::format("{}\n{}", pending->note_title,
                                     authorization ? "Authorize Quillmere to set up your Slack app using the link below."
                                                   : pending->text));
    if (link) cli_output::write_stderr(s.terminal, *link + "\n");
    // The answer is discarded: the prompt only waits for the user before the request is sent
    // again.
    s.prompter.text({pending->prompt, "", false, nullptr});
  }
}

void run_live_steps(const LiveStepsInputs& in) {
  reconcile_schedules(in.terminal, in.client, in.runhall_url, in.schedules);

  // Links are shown through shown_url; the HTTP channels group appears only when some manifest
  // yields an HTTP endpoint.
  std::vector<cli_output::Link> links = {{"Runhall", shown_url(in.runhall_url)}};
  if (in.dashboard_url) links.push_back({"Dashboard", shown_url(*in.dashboard_url)});
  std::optional<cli_output::LinkGroup> http_group;
  auto endpoints = http_channel_endpoints(in.channel_manifests, in.runhall_url);
  if (!endpoints.empty()) {
    http_group = cli_output::LinkGroup{"HTTP channels", {}};
    for (const auto& e : endpoints) http_group->links.push_back({e.name, shown_url(e.events_url)});
  }
  cli_output::show_link_note(in.terminal, "Deployment", links, http_group);

  if (in.channels.slack) {
    setup_slack_channel(
        {in.terminal, in.prompter, in.http, in.client, in.deployment_id, in.runhall_url, in.agent_id, *in.channels.slack});
  }
  if (in.channels.github) {
    std::string webhook = runhall_endpoint_url(in.runhall_url, in.channels.github->events_path);
    // GitHub and Linear set-up come in as callbacks; without one the run stops with an error
    // although the deployment is already live.
    if (!in.github_setup) throw error_msg("this build of vyr cannot set up GitHub channels yet");
    in.github_setup(*in.channels.github, webhook);
  }
  if (in.channels.linear) {
    const ResolvedLinearChannel& linear = *in.channels.linear;
    std::string webhook = runhall_endpoint_url(in.runhall_url, linear.events_path);
    // A Linear channel with no events and no agent sessions gets no app at all, only this hint.
    if (linear.events.empty() && !linear.handles_agent_sessions) {
      cli_output::log_info(in.terminal,
                           "The Linear channel handles no events, so no Linear app is set up. Add handlers with "
                           "`channels.linear({ onEvent: { ... } })`, or turn agent sessions on, and deploy again.");
    } else {
      if (!in.linear_setup) throw error_msg("this build of vyr cannot set up Linear channels yet");
      LinearSetupResult result = in.linear_setup(linear, webhook);
      // Skipped prints nothing here; NewApp and KeptApp both get the ready line and the
      // webhook-URL note, and KeptApp also gets the settings note.
      if (result != LinearSetupResult::Skipped) {
        cli_output::log_success(in.terminal,
                                fmt::format("Linear channel ready · the Linear app sends its events to {}", webhook));
        if (result == LinearSetupResult::KeptApp) {
          // With a known workspace it is escaped into the settings URL; without one, the settings
          // page is described in words.
          std::string settings = in.linear_workspace
                                     ? fmt::format("https://linear.app/{}/settings/api",
                                                   quillmere::encode_path_segment(*in.linear_workspace))
                                     : std::string("Settings → Administration → API in Linear");
          cli_output::log_info(in.terminal,
                               fmt::format("This deployment keeps its Linear app. The app's name, description and icon "
                                           "only apply when deploy creates it, and Linear has no API to change them, "
                                           "so change them on the app's settings page ({}).",
                                           settings));
        }
        cli_output::log_info(in.terminal,
                             "Linear has no API to change an app's webhook URL. If this deployment moves to another "
                             "URL, update it on the app's settings page in Linear.");
      }
    }
  }

  try {
    // Snapshot clean-up failures only warn, since the deployment is already live; a cancellation
    // is rethrown.
    auto retained = delete_stale_snapshots(in.client, in.deployment_name, in.current_snapshot);
    if (auto note = retained_snapshots_note(retained)) cli_output::log_info(in.terminal, *note);
  } catch (const Error& e) {
    if (is_cancelled(e)) throw;
    cli_output::log_warning(
        in.terminal,
        fmt::format("Deployment is live, but stale sandbox recipe snapshots could not be cleaned up: {}",
                    escape_control_chars(e.chain_text(), LineBreaks::Keep)));
  }

  cli_output::outro(in.terminal, fmt::format("Deployed '{}' to Quillmere.", in.deployment_name));
}

}  // namespace vyr::deploy
