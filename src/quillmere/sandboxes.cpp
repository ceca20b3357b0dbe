/*
 * Turns the platform sandbox service's JSON answers into summary records, and sends the sandbox,
 * snapshot and registry requests. Each reader builds a JsonRecord over its own member table and
 * ignores unknown keys. The request functions wrap those readers in with_context, so a decode
 * failure names the answer it came from. Listings run through collect_pages, which fetches offset
 * pages and stops servers that ignore the offset. create_snapshot posts the snapshot and then
 * hands its id to wait_for_snapshot_ready, which polls until the snapshot is ready or failed, or
 * until the deadline passes.
 */
#include "quillmere/sandboxes.hpp"

#include <fmt/format.h>

#include "quillmere/api_error.hpp"
#include "quillmere/path_segment.hpp"
#include "quillmere/platform_urls.hpp"
#include "util/json_record.hpp"
#include "util/text.hpp"

namespace vyr::quillmere {

namespace {

// create_snapshot passes this as the wait limit; it is also the number of seconds that the
// too-late message reports.
constexpr std::chrono::seconds kSnapshotReadyLimit{300};
// 2^30 bytes, sent as fs_capacity_bytes on every snapshot creation.
constexpr std::uint64_t kSnapshotCapacityBytes = 1073741824;

// Member tables for JsonRecord, one per record; Required members are read with string(), the
// others with optional readers.
constexpr JsonField kSandboxFields[] = {{"name", Presence::Required},
                                        {"status", Presence::Optional},
                                        {"dataplane_url", Presence::Optional},
                                        {"id", Presence::Optional}};
constexpr JsonField kSandboxPageFields[] = {{"sandboxes", Presence::Required}};
// Both lists are Defaulted, so an answer without them still decodes; read_list turns a missing or
// null member into an empty vector.
constexpr JsonField kBatchDeleteFields[] = {{"deleted", Presence::Defaulted}, {"skipped", Presence::Defaulted}};
constexpr JsonField kSkippedFields[] = {{"name", Presence::Required}, {"reason", Presence::Optional}};
constexpr JsonField kCommandFields[] = {
    {"stdout", Presence::Optional}, {"stderr", Presence::Optional}, {"exit_code", Presence::Optional}};
constexpr JsonField kSnapshotFields[] = {{"id", Presence::Required},
                                         {"name", Presence::Optional},
                                         {"status", Presence::Optional},
                                         {"tags", Presence::Optional}};
constexpr JsonField kSnapshotPageFields[] = {{"snapshots", Presence::Required}};
constexpr JsonField kRegistryFields[] = {
    {"id", Presence::Required}, {"name", Presence::Optional}, {"url", Presence::Optional}};

// The elements of a list member, each read by `read`.
template <class T, class Read>
std::vector<T> read_list(const Json* value, Read read) {
  std::vector<T> items;
  // An absent member and a JSON null both give an empty list rather than an error.
  if (!value || value->is_null()) return items;
  if (!value->is_array()) throw error_msg(invalid_type_message(*value, "a sequence"));
  items.reserve(value->size());
  for (const Json& item : *value) items.push_back(read(item));
  return items;
}

// name_contains, limit and offset of one page of a listing by name.
QueryPairs page_query(std::string_view prefix, const PageLimits& limits, std::size_t offset) {
  // The server filters by name_contains, which is looser than the prefix match that the callers'
  // keep filters apply afterwards.
  return {{"name_contains", std::string(prefix)},
          {"limit", std::to_string(limits.page_size)},
          {"offset", std::to_string(offset)}};
}

// Every item of an offset-paged listing that `keep` accepts: pages from `fetch(offset)` while
// they are full. A full page whose keys (`key_of`) repeat the page before means the server
// ignores the offset; `limits.max_pages` bounds the rest.
template <class T, class Fetch, class Key, class Keep>
std::vector<T> collect_pages(std::string_view what, const PageLimits& limits, Fetch fetch, Key key_of, Keep keep) {
  std::vector<T> found;
  std::size_t offset = 0;
  std::string previous_page;
  for (std::size_t pages = 0;; ++pages) {
    // The check comes before the fetch, so at most max_pages requests are sent; a max_pages of 0
    // throws before any request.
    if (pages == limits.max_pages) throw error_msg(fmt::format("{} did not end after {} pages", what, limits.max_pages));
    std::vector<T> page = fetch(offset);
    const std::size_t count = page.size();
    // Keys are gathered for every item, including those that keep rejects, so filtering cannot
    // hide a repeated page.
    std::string this_page;
    for (auto& item : page) {
      this_page += key_of(item) + '\n';
      if (keep(item)) found.push_back(std::move(item));
    }
    // A short page ends the listing: with page_size 100, a page of 37 stops, while a page of
    // exactly 100 causes one more fetch, which may come back empty and stop.
    if (count < limits.page_size) break;
    // This runs only for full pages, so a short page that repeats the one before still ends
    // normally.
    if (this_page == previous_page) {
      throw error_msg(fmt::format("{} repeated a page at offset {}; the server ignores paging", what, offset));
    }
    previous_page = std::move(this_page);
    // The offset grows by the number of items actually received.
    offset += count;
  }
  return found;
}

std::string snapshot_path(std::string_view snapshot_id) { return "/snapshots/" + encode_path_segment(snapshot_id); }

}  // namespace

SandboxSummary read_sandbox_summary(const Json& value) {
  JsonRecord record(value, "SandboxSummary", kSandboxFields, UnknownKeys::Ignore);
  return {record.string("name"), record.optional_string("status"), record.optional_string("dataplane_url"),
          record.optional_string("id")};
}

SandboxListPage read_sandbox_list_page(const Json& value) {
  JsonRecord record(value, "SandboxListPage", kSandboxPageFields, UnknownKeys::Ignore);
  return {read_list<SandboxSummary>(record.member("sandboxes"), read_sandbox_summary)};
}

SandboxBatchDelete read_sandbox_batch_delete(const Json& value) {
  JsonRecord record(value, "SandboxBatchDelete", kBatchDeleteFields, UnknownKeys::Ignore);
  SandboxBatchDelete result;
  result.deleted = record.string_list("deleted");
  result.skipped = read_list<SandboxSkipped>(record.member("skipped"), [](const Json& item) {
    JsonRecord skipped(item, "SandboxSkipped", kSkippedFields, UnknownKeys::Ignore);
    return SandboxSkipped{skipped.string("name"), skipped.optional_string("reason")};
  });
  return result;
}

SandboxCommandResult read_sandbox_command_result(const Json& value) {
  JsonRecord record(value, "SandboxCommandResult", kCommandFields, UnknownKeys::Ignore);
  SandboxCommandResult result;
  result.stdout_text = record.optional_string("stdout").value_or("");
  result.stderr_text = record.optional_string("stderr").value_or("");
  // A null exit_code is treated like a missing one and keeps the default of -1.
  if (const Json* code = record.member("exit_code"); code && !code->is_null()) {
    // Floats fail is_number_integer. The unsigned test catches values that wrap when read as
    // int64: 18446744073709551615 reads as -1, which is inside the range, but is rejected because
    // it is unsigned and above INT32_MAX.
    const bool fits = code->is_number_integer() && code->get<std::int64_t>() >= INT32_MIN &&
                      code->get<std::int64_t>() <= INT32_MAX &&
                      !(code->is_number_unsigned() && code->get<std::uint64_t>() > INT32_MAX);
    if (!fits) throw error_msg(invalid_type_message(*code, "i32"));
    result.exit_code = static_cast<std::int32_t>(code->get<std::int64_t>());
  }
  return result;
}

SnapshotSummary read_snapshot_summary(const Json& value) {
  JsonRecord record(value, "SnapshotSummary", kSnapshotFields, UnknownKeys::Ignore);
  return {record.string("id"), record.optional_string("name"), record.optional_string("status"),
          record.optional_string_list("tags")};
}

SnapshotListPage read_snapshot_list_page(const Json& value) {
  JsonRecord record(value, "SnapshotListPage", kSnapshotPageFields, UnknownKeys::Ignore);
  return {read_list<SnapshotSummary>(record.member("snapshots"), read_snapshot_summary)};
}

RegistrySummary read_registry_summary(const Json& value) {
  JsonRecord record(value, "RegistrySummary", kRegistryFields, UnknownKeys::Ignore);
  return {record.string("id"), record.optional_string("name"), record.optional_string("url")};
}

RegistrySummary registry_decode_context(const Json& value) {
  // Adds the registry context to any failure from read_registry_summary, so callers get one
  // message for all decode errors.
  return with_context("failed to decode sandbox registry response", [&] { return read_registry_summary(value); });
}

std::string sandboxes_base_url(const PlatformClient& client) { return platform_api_url(client) + "/v2/sandboxes"; }

std::optional<std::string> sandbox_api_url(std::string_view url) {
  std::string_view text = trim_ascii(url);
  while (text.ends_with('/')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  return std::string(text) + "/v2/sandboxes";
}

void delete_sandbox_box(const PlatformClient& client, std::string_view name) {
  // Uses the platform API base with the full "/v2/sandboxes" path. The lookup's optional result is
  // discarded, so an absent sandbox ends the call quietly.
  platform_lookup(client, platform_api_url(client), http::Method::Delete,
                  "/v2/sandboxes/boxes/" + encode_path_segment(name));
}

void probe_sandbox_api(const PlatformClient& client) {
  // The answer is discarded; the probe's only signal is whether platform_request throws.
  platform_request(client, platform_api_url(client), http::Method::Get, "/v2/sandboxes/boxes",
                   {{"limit", "1"}, {"offset", "0"}});
}

SnapshotDeleteOutcome delete_snapshot(const PlatformClient& client, std::string_view snapshot_id) {
  try {
    auto answer = platform_lookup(client, sandboxes_base_url(client), http::Method::Delete, snapshot_path(snapshot_id));
    // platform_lookup yields no value for an absent snapshot, which maps to Absent.
    return answer ? SnapshotDeleteOutcome::Deleted : SnapshotDeleteOutcome::Absent;
  } catch (const Error& e) {
    // Only a 409 ApiError found inside the error chain becomes InUse; every other error, 409s
    // without an ApiError included, is rethrown unchanged.
    const auto* api = e.find<ApiError>();
    if (api && api->status() == 409) return SnapshotDeleteOutcome::InUse;
    throw;
  }
}

SnapshotSummary wait_for_snapshot_ready(const PlatformClient& client, std::string_view snapshot_id,
                                        std::chrono::seconds limit, const SnapshotWait& wait) {
  const std::string base = sandboxes_base_url(client);
  const std::string path = snapshot_path(snapshot_id);
  // The deadline is taken from the clock in the wait, the same clock that later checks and sleeps
  // read.
  const auto deadline = wait.clock.now() + limit;
  auto too_late = [&] {
    return error_msg(fmt::format("snapshot {} did not become ready within {}s", snapshot_id, limit.count()));
  };
  // Ctrl-C cuts a look in flight, and no look runs past the deadline.
  RequestOptions look;
  look.should_cancel = cancel_on(wait.interrupt);
  constexpr std::chrono::milliseconds kLookTimeout = std::chrono::seconds(30);
  for (;;) {
    // Each look gets a fresh timeout computed against the deadline, capped at 30 seconds.
    look.timeout = timeout_before(wait.clock, deadline, kLookTimeout);
    Json answer;
    try {
      answer = platform_request_with_options(client, base, http::Method::Get, path, {}, std::nullopt, look);
    } catch (const Error& e) {
      // A timeout shorter than 30 s was cut by the deadline, so a timed-out look is reported as
      // the wait running out; a timeout at the full 30 s is rethrown as a request failure.
      if (look.timeout < kLookTimeout && http::timed_out(e)) throw too_late();
      throw;
    }
    SnapshotSummary snapshot =
        with_context("failed to decode the snapshot response", [&] { return read_snapshot_summary(answer); });
    // An absent status equals neither literal, so a snapshot without one keeps being polled.
    if (snapshot.status == "ready") return snapshot;
    if (snapshot.status == "failed") throw error_msg(fmt::format("snapshot {} failed to become ready", snapshot_id));
    // Checked before sleeping so the wait does not pause once the deadline has passed.
    if (wait.clock.now() >= deadline) throw too_late();
    // sleep returns false when the interrupt flag ends it early.
    if (!wait.clock.sleep(wait.poll_interval, wait.interrupt)) throw interrupted_error();
    // No look starts once the deadline has passed.
    if (wait.clock.now() >= deadline) throw too_late();
  }
}

std::vector<SnapshotSummary> list_snapshots(const PlatformClient& client, std::string_view prefix,
                                            const PageLimits& limits) {
  const std::string base = sandboxes_base_url(client);
  return collect_pages<SnapshotSummary>(
      "snapshot list", limits,
      [&](std::size_t offset) {
        Json answer = platform_request(client, base, http::Method::Get, "/snapshots",
                                       page_query(prefix, limits, offset));
        // A null answer counts as an empty page, which is short and so ends the listing.
        if (answer.is_null()) return std::vector<SnapshotSummary>{};
        return with_context("failed to decode the snapshot list response",
                            [&] { return read_snapshot_list_page(answer).snapshots; });
      },
      [](const SnapshotSummary& snapshot) { return snapshot.id; },
      [&](const SnapshotSummary& snapshot) { return snapshot.name && snapshot.name->starts_with(prefix); });
}

std::vector<SandboxSummary> list_sandboxes(const PlatformClient& client, std::string_view prefix,
                                           const PageLimits& limits) {
  const std::string base = platform_api_url(client);
  return collect_pages<SandboxSummary>(
      "sandbox list", limits,
      [&](std::size_t offset) {
        Json answer = platform_request(client, base, http::Method::Get, "/v2/sandboxes/boxes",
                                       page_query(prefix, limits, offset));
        return with_context("failed to decode the sandbox list response", [&] {
          // Both a bare array and an object with "sandboxes" are accepted; a null answer is
          // neither and throws inside the decode context.
          if (answer.is_array()) return read_list<SandboxSummary>(&answer, read_sandbox_summary);
          if (answer.is_object()) return read_sandbox_list_page(answer).sandboxes;
          throw error_msg(invalid_type_message(answer, "a sequence or a map"));
        });
      },
      [](const SandboxSummary& sandbox) { return sandbox.name; },
      [&](const SandboxSummary& sandbox) { return sandbox.name.starts_with(prefix); });
}

SandboxBatchDelete delete_sandboxes(const PlatformClient& client, const std::vector<std::string>& names) {
  Json answer = platform_request(client, platform_api_url(client), http::Method::Post,
                                 "/v2/sandboxes/boxes/batch-delete", {}, Json{{"names", names}});
  // A null answer gives empty deleted and skipped lists.
  if (answer.is_null()) return {};
  return with_context("failed to decode the sandbox batch-delete response",
                      [&] { return read_sandbox_batch_delete(answer); });
}

bool delete_sandbox_registry(const PlatformClient& client, std::string_view registry) {
  // Registry paths carry an "/api/v2" prefix, unlike the box paths; has_value is false when the
  // lookup found nothing.
  return platform_lookup(client, platform_api_url(client), http::Method::Delete,
                         "/api/v2/sandboxes/registries/" + encode_path_segment(registry))
      .has_value();
}

SnapshotSummary create_snapshot(const PlatformClient& client, std::string_view name, std::string_view docker_image,
                                const std::optional<std::string>& registry_id, const SnapshotWait& wait) {
  Json body = Json::object();
  body["name"] = std::string(name);
  body["docker_image"] = std::string(docker_image);
  body["fs_capacity_bytes"] = kSnapshotCapacityBytes;
  // registry_id is sent only when present, never as null.
  if (registry_id) body["registry_id"] = *registry_id;
  Json answer = platform_request(client, sandboxes_base_url(client), http::Method::Post, "/snapshots", {}, body);
  SnapshotSummary created =
      with_context("failed to decode create snapshot response", [&] { return read_snapshot_summary(answer); });
  // Waits on the id from the server's answer, not on the requested name, with the fixed 300 s
  // limit.
  return wait_for_snapshot_ready(client, created.id, kSnapshotReadyLimit, wait);
}

std::optional<RegistrySummary> get_sandbox_registry(const PlatformClient& client, std::string_view registry) {
  auto answer = platform_lookup(client, platform_api_url(client), http::Method::Get,
                                "/api/v2/sandboxes/registries/" + encode_path_segment(registry));
  // A found but null answer is treated as absent, just like a 404.
  if (!answer || answer->is_null()) return std::nullopt;
  return registry_decode_context(*answer);
}

bool is_agent_resource_name(std::string_view name, std::string_view agent) {
  if (name == agent) return true;
  if (!name.starts_with(agent)) return false;
  std::string_view rest = name.substr(agent.size());
  // For agent "bot": "bot" and "bot--u--7" match, while "botany" and "bot-x" do not, because the
  // text after the agent name must open with a marker.
  return rest.starts_with("--u--") || rest.starts_with("--t--");
}

std::optional<std::string> find_agent_sandbox(const std::vector<std::string>& names, std::string_view agent) {
  // Returns the first match in the order of `names`, so when several names match, the order of the
  // input decides which one is returned.
  for (const auto& name : names) {
    if (is_agent_resource_name(name, agent)) return name;
  }
  return std::nullopt;
}

}  // namespace vyr::quillmere
