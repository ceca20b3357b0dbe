/*
 * Turns the project's compiled schedules into crons on the local dev server.
 * provision_local_schedules waits for a due time and a healthy server, then clears next_attempt so
 * that each due time gets one attempt. It asks /info whether crons are switched off, and otherwise
 * calls reconcile. reconcile reads the handoff secret from the staged .env, pages through the cron
 * search, deletes the crons that the strict managed rule picks out and creates one cron per
 * schedule. Every request goes through local_dev_request. Failures become one warning line, and a
 * cancellation prints nothing.
 */
#include "dev/local_schedules.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "cli_output/log_lines.hpp"
#include "compile/schedules.hpp"
#include "env.hpp"
#include "quillmere/api_error.hpp"
#include "quillmere/path_segment.hpp"
#include "quillmere/platform_client.hpp"
#include "quillmere/runhall.hpp"
#include "quillmere/runtime_crons.hpp"
#include "util/error.hpp"
#include "util/server_text.hpp"
#include "util/text.hpp"

namespace vyr::dev {
namespace {

// Page size of the cron search; a page shorter than this one ends the paging.
constexpr std::size_t kPageSize = 100;
// A server that ignores the offset would otherwise page forever.
constexpr std::size_t kMaxPages = 1000;

std::string without_trailing_slashes(std::string url) {
  while (url.ends_with('/')) url.pop_back();
  return url;
}

// The server's /info says crons: false.
bool crons_reported_off(HttpClientFactory& http, const std::string& base, std::chrono::milliseconds limit,
                        const std::function<bool()>& should_cancel) {
  // Any failure here (client build, transport, non-2xx status, bad JSON) counts as "not reported
  // off". The caller then goes on to reconcile, and a real error surfaces there.
  try {
    auto client = http.build(limit);
    http::Request request{http::Method::Get, base + "/info"};
    request.should_cancel = should_cancel;
    auto response = client.send(request);
    if (response.status < 200 || response.status >= 300) return false;
    Json info = parse_json(response.body);
    // Only an explicit false at /flags/crons counts; a missing flag, true, null or a string leaves
    // crons assumed on.
    auto pointer = Json::json_pointer("/flags/crons");
    return info.contains(pointer) && info.at(pointer) == Json(false);
  } catch (const std::exception&) {
    return false;
  }
}

// Removes vyr's crons and creates the schedules' ones; returns (created, removed).
std::pair<std::size_t, std::size_t> reconcile(const LocalSchedules& state, HttpClientFactory& http,
                                              const std::string& base, const ScheduleTimings& timings,
                                              const std::function<bool()>& should_cancel) {
  // The secret comes from the staged .env, not from the process environment. A missing entry, or
  // one that is blank after trimming, stops the attempt with an error before any request is sent.
  DotenvMap staged = load_dotenv(state.dev_build_dir / ".env");
  auto secret_it = staged.find("VYR_HANDOFF_SECRET");
  std::string secret = secret_it == staged.end() ? "" : std::string(trim_ascii(secret_it->second));
  if (secret.empty()) throw error_msg(fmt::format("{} is not staged in .vyr/dev/.env", "VYR_HANDOFF_SECRET"));
  register_secret(secret);

  http::Client client = with_context("failed to build HTTP client", [&] { return http.build(timings.request); });

  Json found = Json::array();
  // The offset is the number of crons gathered so far, so each request asks for the next 100 in
  // created_at order. A full page always leads to one more request, so 200 crons cost a third,
  // empty page. Past kMaxPages pages the search fails.
  with_context("failed to search existing managed crons", [&] {
    for (std::size_t page = 0;; ++page) {
      if (page == kMaxPages) throw error_msg("the cron search did not end");
      Json body = Json::object();
      body["limit"] = kPageSize;
      body["offset"] = found.size();
      body["sort_by"] = "created_at";
      body["sort_order"] = "asc";
      auto answer = local_dev_request(client, secret, http::Method::Post, base, "/runs/crons/search", body, should_cancel);
      // An empty answer or a non-array is a broken response, not an empty result.
      if (!answer || !answer->is_array()) throw error_msg("unexpected cron search response shape");
      for (auto& cron : *answer) found.push_back(std::move(cron));
      if (answer->size() < kPageSize) break;
    }
  });

  // Deletes run before creates, so the new crons replace the ones the rule picks out instead of
  // adding to them.
  auto ids = quillmere::cron_search_parse_context(found, quillmere::ManagedCronRule::Strict);
  for (const auto& id : ids) {
    with_context(fmt::format("failed to delete existing cron {}", shown_server_text(id, LineBreaks::Escape)), [&] {
      local_dev_request(client, secret, http::Method::Delete, base, "/runs/crons/" + quillmere::encode_path_segment(id), std::nullopt, should_cancel);
    });
  }
  for (const auto& [name, payload] : state.schedules.items()) {
    // Each schedule is its own step, so an error names the schedule. The first failure leaves
    // reconcile, so later schedules are not created, and deletions already made stand.
    with_context(fmt::format("failed to create cron for schedule '{}'", name), [&, &name = name, &payload = payload] {
      auto run = compile::schedule_run_payload(name, payload);
      // A payload with a thread id gets a cron bound to that thread; the id is encoded as one path
      // segment.
      std::string path = run.thread_id ? fmt::format("/threads/{}/runs/crons", quillmere::encode_path_segment(*run.thread_id)) : "/runs/crons";
      local_dev_request(client, secret, http::Method::Post, base, path, run.body, should_cancel);
    });
  }
  // Created is the number of schedules and removed is the number of ids deleted; both are counted
  // only when reconcile returns without throwing.
  return {state.schedules.size(), ids.size()};
}

}  // namespace

std::optional<Json> local_dev_request(const http::Client& client, const std::string& handoff_secret,
                                      http::Method method, const std::string& base_url, const std::string& path,
                                      const std::optional<Json>& body, const std::function<bool()>& should_cancel) {
  // For example "POST /runs/crons/search", which prefixes transport errors.
  std::string label = fmt::format("{} {}", http::method_name(method), path);
  http::Request request;
  request.method = method;
  request.url = without_trailing_slashes(base_url) + path;
  request.headers = {{"x-vyr-handoff-secret", handoff_secret}, {"x-vyr-user-id", "vyr:local-dev"}};
  request.should_cancel = should_cancel;
  if (body) {
    request.headers.push_back({"Content-Type", "application/json"});
    // Content-Type is sent only with a body, so a delete carries neither.
    request.body = body->dump();
  }
  http::Response response =
      with_context(fmt::format("{} request failed", label), [&] { return client.send(request); });
  if (response.status < 200 || response.status > 299) {
    throw quillmere::api_error_from_body(static_cast<std::uint16_t>(response.status), response.body);
  }
  // Only a null decoded from an empty body means none; a body that spells out null comes back as a
  // JSON null.
  Json answer = quillmere::decode_json_body(response.body, path);
  if (answer.is_null() && response.body.empty()) return std::nullopt;
  return answer;
}

void provision_local_schedules(LocalSchedules& state, LocalSchedules::TimePoint now, HttpClientFactory& http,
                               const Terminal& terminal, const ScheduleTimings& timings,
                               const std::function<bool()>& should_cancel) {
  // With nothing due, or not due yet, the call does nothing; the caller retries with a later
  // `now`.
  if (!state.next_attempt || *state.next_attempt > now) return;
  const std::string base = without_trailing_slashes(state.local_url);
  // The first probe limit is capped at 2 s. A server that does not answer leaves next_attempt set,
  // so a later call tries again.
  if (!quillmere::runhall_is_up(http, base, {std::min(timings.probe, std::chrono::milliseconds(2000)), timings.probe},
                                should_cancel)) {
    return;
  }
  // Cleared before any work, so a failed attempt is not retried until next_attempt is set again.
  state.next_attempt.reset();

  // crons_unsupported is set even with no schedules; the warning is printed only when there are
  // schedules to lose.
  if (crons_reported_off(http, base, timings.probe, should_cancel)) {
    state.crons_unsupported = true;
    if (!state.schedules.empty()) {
      cli_output::log_warning(
          terminal,
          "Schedules are not active locally: this dev server has no cron support (its /info reports crons: "
          "false). The JavaScript Tessarine dev server that runs TypeScript projects does not implement crons "
          "yet. Schedules run once deployed with `vyr deploy`.");
    }
    return;
  }

  try {
    auto [created, removed] = reconcile(state, http, base, timings, should_cancel);
    // A zero count is passed as none, so an attempt that created and removed nothing prints no
    // line.
    auto line = quillmere::schedule_summary_line(created > 0 ? std::optional(created) : std::nullopt,
                                                removed > 0 ? std::optional(removed) : std::nullopt);
    if (line) cli_output::log_success(terminal, *line + " on the local dev server");
  } catch (const Error& e) {
    // Ctrl-C: `vyr dev` is stopping, and says nothing of the unfinished attempt.
    if (is_cancelled(e)) return;
    cli_output::log_warning(terminal, fmt::format("Could not provision schedules on the local dev server: {}\n"
                                                  "Schedules will not run locally until the next change to "
                                                  "schedules/ or a restart of `vyr dev`.",
                                                  escape_control_chars(e.chain_text(), LineBreaks::Keep)));
  }
}

}  // namespace vyr::dev
