/*
 * Finds and removes the Runhall crons that vyr marks as its own. search_all_crons pages through
 * POST /runs/crons/search, cron_list accepts either answer shape, and is_managed_cron filters the
 * collected crons by the chosen rule. remove_managed_crons runs the whole search before deleting
 * anything, then deletes the matching ids one by one. ManagedCronMetadata builds the marker that
 * is_managed_cron reads back, and schedule_summary_line words the outcome.
 */
#include "quillmere/runtime_crons.hpp"

#include <fmt/format.h>

#include "quillmere/path_segment.hpp"
#include "util/server_text.hpp"

namespace vyr::quillmere {

namespace {

// Returns a pointer into the answer, so it is valid only while that answer lives; it is null for
// any other shape.
const Json* cron_list(const Json& answer) {
  if (answer.is_array()) return &answer;
  if (answer.is_object()) {
    auto items = answer.find("items");
    if (items != answer.end() && items->is_array()) return &*items;
  }
  return nullptr;
}

Error unexpected_shape() {
  return error_msg(
      "unexpected cron search response shape: expected a JSON array or an object with an \"items\" array");
}

// Every page asks for the same sort, by creation time ascending, so that successive offsets walk
// one order.
Json search_body(std::size_t limit, std::size_t offset) {
  Json body = Json::object();
  body["limit"] = limit;
  body["offset"] = offset;
  body["sort_by"] = "created_at";
  body["sort_order"] = "asc";
  return body;
}

// Every cron of the runtime, page after page while pages are full.
Json search_all_crons(const PlatformClient& client, const std::string& base, const CronSearchLimits& limits) {
  // Each request's offset is the number of crons collected so far, which grows by one full page
  // per round.
  Json collected = Json::array();
  std::string previous_page;
  for (std::size_t pages = 0;; ++pages) {
    if (pages == limits.max_pages) {
      throw error_msg(fmt::format("the cron search did not end after {} pages", limits.max_pages));
    }
    Json answer = request_with_auth_scheme(client, base, http::Method::Post, "/runs/crons/search",
                                           search_body(limits.page_size, collected.size()));
    const Json* page = cron_list(answer);
    if (!page) throw unexpected_shape();
    // With page_size 100 and 250 crons, requests go out at offsets 0, 100 and 200, and the last
    // returns 50 and ends the loop. With exactly 200 crons, the third request returns 0 and ends
    // it.
    if (page->size() < limits.page_size) {
      for (const Json& cron : *page) collected.push_back(cron);
      break;
    }
    // A full page equal to the one before: the server ignores the offset.
    std::string this_page = page->dump();
    if (this_page == previous_page) {
      throw error_msg(fmt::format("the cron search repeated a page at offset {}; the server ignores paging",
                                  collected.size()));
    }
    for (const Json& cron : *page) collected.push_back(cron);
    previous_page = std::move(this_page);
  }
  return collected;
}

}  // namespace

Json ManagedCronMetadata::to_json() const {
  Json metadata = Json::object();
  metadata["vyr_managed"] = true;
  if (managed_by) metadata["vyr_managed_by"] = *managed_by;
  if (schedule) metadata["vyr_schedule"] = *schedule;
  return metadata;
}

bool is_managed_cron(const Json& cron, ManagedCronRule rule) {
  if (!cron.is_object()) return false;
  auto metadata = cron.find("metadata");
  if (metadata == cron.end() || !metadata->is_object()) return false;
  auto managed = metadata->find("vyr_managed");
  // vyr_managed must be the boolean true; a string "true" or the number 1 does not count.
  if (managed == metadata->end() || !managed->is_boolean() || !managed->get<bool>()) return false;
  if (rule == ManagedCronRule::Loose) return true;
  auto by = metadata->find("vyr_managed_by");
  // When vyr_managed_by is present it alone decides, so any value but the string "deploy" rejects
  // the cron even if vyr_schedule is set.
  if (by != metadata->end()) return by->is_string() && by->get_ref<const std::string&>() == "deploy";
  auto schedule = metadata->find("vyr_schedule");
  // Without vyr_managed_by, Strict accepts the cron only when vyr_schedule is a non-empty string.
  return schedule != metadata->end() && schedule->is_string() && !schedule->get_ref<const std::string&>().empty();
}

std::vector<std::string> managed_cron_ids(const Json& answer, ManagedCronRule rule) {
  const Json* crons = cron_list(answer);
  if (!crons) throw unexpected_shape();
  std::vector<std::string> ids;
  for (const Json& cron : *crons) {
    if (!is_managed_cron(cron, rule)) continue;
    auto id = cron.find("cron_id");
    if (id != cron.end() && id->is_string()) ids.push_back(id->get<std::string>());
  }
  return ids;
}

std::vector<std::string> cron_search_parse_context(const Json& answer, ManagedCronRule rule) {
  return with_context("failed to parse managed cron search response", [&] { return managed_cron_ids(answer, rule); });
}

std::size_t remove_managed_crons(const PlatformClient& client, std::string_view runhall_url, ManagedCronRule rule,
                                 const CronSearchLimits& limits) {
  std::string base(runhall_url);
  while (base.ends_with('/')) base.pop_back();
  // Every page is read before the first delete, so deleting cannot shift the offsets of pages
  // still to come.
  Json crons = with_context("failed to search existing managed crons",
                            [&] { return search_all_crons(client, base, limits); });
  const std::vector<std::string> ids = cron_search_parse_context(crons, rule);
  for (const auto& id : ids) {
    // The id is escaped both in the URL path and in the shown context. A failed delete stops the
    // loop, and the earlier deletions stay.
    with_context("failed to delete existing cron " + shown_server_text(id, LineBreaks::Escape), [&] {
      request_with_auth_scheme(client, base, http::Method::Delete, "/runs/crons/" + encode_path_segment(id),
                               std::nullopt);
    });
  }
  // This is reached only when every delete succeeded, so the count equals the crons deleted.
  return ids.size();
}

std::optional<std::string> schedule_summary_line(std::optional<std::size_t> reconciled,
                                                 std::optional<std::size_t> removed) {
  // A reconciled count wins when both are given, and zero still yields a line: a reconciled count
  // of 0 gives "Reconciled 0 schedule(s)".
  if (reconciled) return fmt::format("Reconciled {} schedule(s)", *reconciled);
  if (removed) return fmt::format("Removed {} schedule(s)", *removed);
  return std::nullopt;
}

}  // namespace vyr::quillmere
