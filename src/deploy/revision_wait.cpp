/*
 * Polls one deployment revision until it reaches a final status, the deadline passes, too many
 * polls in a row fail, or the run is interrupted. Each outcome becomes a spinner line, an optional
 * dashboard note and a Deployment-category error. Polling uses the injected clock and interrupt
 * for timing, sleeping and cancellation. Status text from the server is shown only when it passes
 * shown_revision_status, and "UNKNOWN" is shown otherwise. latest_revision_id asks for a single
 * revision and returns its id without throwing on an odd answer shape.
 */
#include "deploy/revision_wait.hpp"

#include <array>

#include <fmt/format.h>

#include "cli_output/link_note.hpp"
#include "cli_output/spinner.hpp"
#include "cli_output/style.hpp"
#include "deploy/spinner_step.hpp"
#include "quillmere/path_segment.hpp"
#include "util/error.hpp"
#include "util/server_text.hpp"
#include "util/url.hpp"
#include "util/utf8.hpp"

namespace vyr::deploy {

namespace {

// The time-out of one poll while the deadline is further away.
constexpr std::chrono::milliseconds kPollTimeout = std::chrono::seconds(30);

// The statuses that end polling; of these, only DEPLOYED counts as success.
constexpr std::array<std::string_view, 6> kFinalStatuses = {"DEPLOYED",      "CREATE_FAILED", "BUILD_FAILED",
                                                            "DEPLOY_FAILED", "SKIPPED",       "INTERRUPTED"};

std::string revisions_path(std::string_view deployment_id) {
  return "/v2/deployments/" + quillmere::encode_path_segment(deployment_id) + "/revisions";
}

// A missing or non-string status reads "UNKNOWN", which is not final, so polling continues.
std::string status_of(const Json& revision) {
  if (revision.is_object()) {
    auto it = revision.find("status");
    if (it != revision.end() && it->is_string()) return it->get<std::string>();
  }
  return "UNKNOWN";
}

// The note after a failure, with the dashboard link when one is known.
void show_dashboard_note(const RevisionWait& wait, std::string_view title) {
  if (wait.dashboard_url) {
    cli_output::show_link_note_simple(wait.terminal, title, {"", shown_url(*wait.dashboard_url)});
  }
}

// Marked [[noreturn]] so the calls at the end of wait_for_revision need no return after them.
[[noreturn]] void fail_wait(const RevisionWait& wait, cli_output::Spinner& spinner, std::string_view spinner_text,
                            std::string_view note_title, std::string message) {
  spinner.fail(spinner_text);
  show_dashboard_note(wait, note_title);
  throw categorized_error(ErrorCategory::Deployment, std::move(message));
}

}  // namespace

std::string shown_revision_status(std::string_view status) {
  // Accepts 1 to 64 characters drawn from digits, upper-case letters and underscore. For example,
  // "deployed" or "FAILED: x" show as "UNKNOWN".
  bool ok = !status.empty() && status.size() <= 64;
  for (char c : status) ok = ok && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_');
  return ok ? std::string(status) : std::string("UNKNOWN");
}

bool is_final_revision_status(std::string_view status) {
  for (auto final_status : kFinalStatuses) {
    if (status == final_status) return true;
  }
  return false;
}

std::optional<std::string> latest_revision_id(const quillmere::PlatformClient& client, std::string_view deployment_id) {
  // The request error gains the "failed to list revisions" context. Every unexpected shape of the
  // answer yields std::nullopt rather than an error.
  Json answer = with_context("failed to list revisions", [&] {
    return quillmere::platform_request(client, client.host_url, http::Method::Get, revisions_path(deployment_id),
                                       {{"limit", "1"}});
  });
  if (!answer.is_object()) return std::nullopt;
  auto resources = answer.find("resources");
  if (resources == answer.end() || !resources->is_array() || resources->empty()) return std::nullopt;
  const Json& first = resources->front();
  if (!first.is_object()) return std::nullopt;
  auto id = first.find("id");
  if (id == first.end() || !id->is_string()) return std::nullopt;
  return id->get<std::string>();
}

void wait_for_revision(const RevisionWait& wait, std::string_view deployment_id, std::string_view revision_id,
                       std::string_view deployment_name) {
  const std::string path = revisions_path(deployment_id) + "/" + quillmere::encode_path_segment(revision_id);
  cli_output::Spinner spinner(wait.terminal, "Waiting for deployment");
  // The deadline comes from the injected clock, so tests can drive time.
  const auto deadline = wait.clock.now() + wait.options.timeout;
  const bool tty = wait.terminal.stderr_is_tty();

  // Ctrl-C cuts a poll in flight, and no poll runs past the deadline.
  quillmere::RequestOptions poll;
  poll.should_cancel = cancel_on(wait.interrupt);
  std::string last_status;
  // Counts consecutive failed polls and is reset by every successful one.
  int failed_in_a_row = 0;
  finish_spinner_step(spinner, "Stopped waiting for the deployment", [&] {
    for (;;) {
      if (wait.interrupt.is_set()) throw interrupted_error();
      // Reaching the deadline leaves last_status as last seen; the code after the loop turns it
      // into the time-out or not-deployed error.
      if (wait.clock.now() >= deadline) return;
      // Recorded before the poll, so the first success after failures rewrites the status message,
      // replacing the retry text even when the status is unchanged.
      bool pass_had_failures = failed_in_a_row > 0;
      poll.timeout = timeout_before(wait.clock, deadline, kPollTimeout);
      Json revision;
      try {
        revision = quillmere::platform_request_with_options(wait.client, wait.client.host_url, http::Method::Get, path,
                                                            {}, std::nullopt, poll);
      } catch (const Error& e) {
        // A cancelled poll is rethrown at once and never counted as a failure.
        if (is_cancelled(e)) throw;
        // The poll was cut by the deadline: the wait is over.
        if (poll.timeout < kPollTimeout && http::timed_out(e)) return;
        // With max_failed_polls at 3, the third failure in a row throws, with the spinner marked
        // failed.
        if (++failed_in_a_row >= wait.options.max_failed_polls) {
          spinner.fail("Lost connection while polling status");
          throw e.context("lost connection while polling deployment status");
        }
        if (tty) {
          spinner.set_message("Could not check deployment status. Retrying…");
        } else {
          cli_output::write_stderr(wait.terminal,
                                   fmt::format("warning: could not check deployment status ({}); retrying\n",
                                               escape_control_chars(e.chain_text())));
        }
        if (!wait.clock.sleep(wait.options.poll_interval, wait.interrupt)) throw interrupted_error();
        continue;
      }
      failed_in_a_row = 0;
      std::string status = status_of(revision);
      // Without a terminal, one stderr line is written per change of status.
      if (status != last_status || pass_had_failures) {
        std::string shown = shown_revision_status(status);
        spinner.set_message(shown + "…");
        if (!tty) cli_output::write_stderr(wait.terminal, "Deployment status: " + shown + "\n");
        last_status = std::move(status);
      }
      if (is_final_revision_status(last_status)) return;
      if (!wait.clock.sleep(wait.options.poll_interval, wait.interrupt)) throw interrupted_error();
    }
  });

  if (last_status == "DEPLOYED") {
    spinner.succeed("Deployment live");
    return;
  }
  // INTERRUPTED is tested before the generic final-status branch, which would otherwise report it
  // as a failure.
  if (last_status == "INTERRUPTED") {
    fail_wait(wait, spinner, "Deployment interrupted from another interface", "Inspect the deployment",
              fmt::format("deployment of '{}' was interrupted (status {})", deployment_name, last_status));
  }
  if (is_final_revision_status(last_status)) {
    fail_wait(wait, spinner, fmt::format("Deployment failed ({})", shown_revision_status(last_status)),
              "Inspect the failure",
              fmt::format("deployment of '{}' failed with status {}", deployment_name, last_status));
  }
  // An empty last_status means no poll succeeded before the deadline.
  if (last_status.empty()) {
    fail_wait(wait, spinner, "Timed out waiting for the deployment", "Inspect the deployment",
              fmt::format("timed out waiting for '{}' to deploy (no status reported)", deployment_name));
  }
  // The deadline passed on a non-final status. The spinner shows the filtered status, while the
  // message escapes the server text instead.
  fail_wait(wait, spinner, fmt::format("Deployment did not reach DEPLOYED ({})", shown_revision_status(last_status)),
            "Inspect the deployment",
            fmt::format("deployment of '{}' did not reach DEPLOYED (last status: {})", deployment_name,
                        shown_server_text(last_status, LineBreaks::Escape)));
}

}  // namespace vyr::deploy
