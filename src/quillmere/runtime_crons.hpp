// The crons vyr keeps on a Runhall server for a project's schedules: the metadata that marks
// them as vyr's own, the rule that recognises them in a cron search answer, their removal from
// a deployed runtime and the one-line summary of a reconciliation.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillmere/platform_client.hpp"

namespace vyr::quillmere {

// The "metadata" object of a cron that vyr manages.
struct ManagedCronMetadata {
  // "deploy" on crons that deploy made.
  std::optional<std::string> managed_by;
  // The schedule the cron was made for.
  std::optional<std::string> schedule;

  // {"vyr_managed": true, "vyr_managed_by": ..., "vyr_schedule": ...}, the last two when given.
  Json to_json() const;
};

// Which crons count as vyr's own: Loose, every cron whose metadata.vyr_managed is true; Strict,
// only those that deploy made (vyr_managed_by "deploy", or no vyr_managed_by and a non-empty
// vyr_schedule).
enum class ManagedCronRule { Loose, Strict };

bool is_managed_cron(const Json& cron, ManagedCronRule rule);

// The cron_id of every managed cron of a search answer (a list, or an object with an "items"
// list), in answer order; managed crons without a text cron_id are passed over. Throws
// "unexpected cron search response shape: expected a JSON array or an object with an "items"
// array" for any other answer.
std::vector<std::string> managed_cron_ids(const Json& answer, ManagedCronRule rule);

// managed_cron_ids with the context "failed to parse managed cron search response".
std::vector<std::string> cron_search_parse_context(const Json& answer, ManagedCronRule rule);

// Bounds on the search, so that a server that ignores the offset cannot keep it going.
struct CronSearchLimits {
  std::size_t page_size = 100;
  std::size_t max_pages = 1000;
};

// Searches every cron of the runtime at `runhall_url` (pages of 100 by offset, with the
// platform key and the auth-scheme header), then deletes the managed ones in order. Returns how
// many it deleted. Throws: "failed to search existing managed crons" (with the cause: a request
// error, an answer of another shape, a full page repeating the one before, or too many pages),
// the parse context above, or "failed to delete existing cron {id}" (crons deleted before it
// stay deleted).
std::size_t remove_managed_crons(const PlatformClient& client, std::string_view runhall_url, ManagedCronRule rule,
                                 const CronSearchLimits& limits = {});

// "Reconciled {n} schedule(s)" when a reconciled count is given, else "Removed {n}
// schedule(s)" when a removed count is, else none.
std::optional<std::string> schedule_summary_line(std::optional<std::size_t> reconciled,
                                                 std::optional<std::size_t> removed);

}  // namespace vyr::quillmere
