// Waiting for a deployment's newest revision to reach a final state on the deployment-host API:
// one look-up of the revision to track, then polls under the spinner "Waiting for deployment"
// until the revision ends, the deadline passes, five polls in a row fail, or Ctrl-C.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "clock.hpp"
#include "interrupt.hpp"
#include "quillmere/platform_client.hpp"
#include "terminal.hpp"

namespace vyr::deploy {

// The status the server reported, as shown on a terminal: 1 to 64 characters of 0-9, A-Z and
// "_", else "UNKNOWN", so that a long or odd status cannot garble the line.
std::string shown_revision_status(std::string_view status);

// Whether the status ends the wait (DEPLOYED or one of the failed or stopped states).
bool is_final_revision_status(std::string_view status);

// GET "/v2/deployments/{id}/revisions?limit=1": the id of the newest revision, none when the
// deployment has none yet. Throws Error "failed to list revisions" over the request's error.
std::optional<std::string> latest_revision_id(const quillmere::PlatformClient& client, std::string_view deployment_id);

struct RevisionWaitOptions {
  // From the start of the wait; checked before each poll, and no poll runs past it (a poll
  // cut by it ends the wait as the deadline does), so only one pause may run past it.
  std::chrono::seconds timeout{1800};
  // Between two polls, and after a failed one.
  std::chrono::milliseconds poll_interval{std::chrono::seconds(3)};
  // Failed polls in a row that end the wait.
  int max_failed_polls = 5;
};

struct RevisionWait {
  const Terminal& terminal;
  Clock& clock;
  const InterruptFlag& interrupt;
  const quillmere::PlatformClient& client;
  // For the notes shown after a failure; none shows no note.
  std::optional<std::string> dashboard_url;
  RevisionWaitOptions options;
};

// Polls the revision until it ends. Returns normally only for DEPLOYED (the spinner then stops
// with "Deployment live"). Throws a Deployment Error naming `deployment_name` and the status as
// read for a revision that failed, was interrupted elsewhere, or did not end in time (after a
// link note to the dashboard, when there is one); Error "lost connection while polling
// deployment status" after too many failed polls in a row; the interruption error when Ctrl-C
// sets the flag during the wait (a poll in flight is cut).
void wait_for_revision(const RevisionWait& wait, std::string_view deployment_id, std::string_view revision_id,
                       std::string_view deployment_name);

}  // namespace vyr::deploy
