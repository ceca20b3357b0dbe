// The calls of the platform's sandbox service that the bake, deploy, prepare, dev and delete
// use: sandboxes, recipe snapshots (create, wait, list, delete) and private registries, with
// the records they exchange. Every call goes to the platform API base; a client without one
// fails with "the Quillmere platform API is not available for this host". Ids and names are
// escaped as path segments.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clock.hpp"
#include "interrupt.hpp"
#include "quillmere/platform_client.hpp"

namespace vyr::quillmere {

struct SandboxSummary {
  std::string name;
  std::optional<std::string> status;
  std::optional<std::string> dataplane_url;
  std::optional<std::string> id;
  bool operator==(const SandboxSummary&) const = default;
};

struct SandboxListPage {
  std::vector<SandboxSummary> sandboxes;
};

struct SandboxSkipped {
  std::string name;
  std::optional<std::string> reason;
  bool operator==(const SandboxSkipped&) const = default;
};

struct SandboxBatchDelete {
  std::vector<std::string> deleted;
  std::vector<SandboxSkipped> skipped;
};

// The answer of a command run in a sandbox: "stdout" and "stderr" (empty when absent) and
// "exit_code" (-1 when absent).
struct SandboxCommandResult {
  std::string stdout_text;
  std::string stderr_text;
  std::int32_t exit_code = -1;
};

struct SnapshotSummary {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> status;
  std::optional<std::vector<std::string>> tags;
  bool operator==(const SnapshotSummary&) const = default;
};

struct SnapshotListPage {
  std::vector<SnapshotSummary> snapshots;
};

struct RegistrySummary {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> url;
  bool operator==(const RegistrySummary&) const = default;
};

enum class SnapshotDeleteOutcome { Deleted, Absent, InUse };

// Readers of the records from the platform's JSON (unknown members ignored). Throw Error
// without context: the caller names the answer.
SandboxSummary read_sandbox_summary(const Json& value);
SandboxListPage read_sandbox_list_page(const Json& value);
SandboxBatchDelete read_sandbox_batch_delete(const Json& value);
SandboxCommandResult read_sandbox_command_result(const Json& value);
SnapshotSummary read_snapshot_summary(const Json& value);
SnapshotListPage read_snapshot_list_page(const Json& value);
RegistrySummary read_registry_summary(const Json& value);

// "{platform API base}/v2/sandboxes", or the not-available Error.
std::string sandboxes_base_url(const PlatformClient& client);
// "{url}/v2/sandboxes", the URL trimmed and without trailing "/"; none when nothing is left.
std::optional<std::string> sandbox_api_url(std::string_view url);

// DELETE "/v2/sandboxes/boxes/{name}"; a sandbox that is already gone (404) counts as deleted.
void delete_sandbox_box(const PlatformClient& client, std::string_view name);

// GET "/v2/sandboxes/boxes?limit=1&offset=0": succeeds when the sandbox service answers the key.
void probe_sandbox_api(const PlatformClient& client);

// DELETE "{sandboxes}/snapshots/{id}": Deleted, Absent on 404, InUse on 409; any other failure
// throws.
SnapshotDeleteOutcome delete_snapshot(const PlatformClient& client, std::string_view snapshot_id);

// How a snapshot wait passes its time: the clock it sleeps on, the Ctrl-C flag that ends it
// (with an interruption), and the pause between two looks.
struct SnapshotWait {
  Clock& clock;
  const InterruptFlag& interrupt;
  std::chrono::milliseconds poll_interval{std::chrono::seconds(2)};
};

// Looks at the snapshot until it is "ready" (returned) or "failed" ("snapshot {id} failed to
// become ready"), or `limit` has passed ("snapshot {id} did not become ready within {limit}s").
// Blocks, in slices that watch Ctrl-C: a set flag throws interrupted_error() (a look in flight is
// cut). No look starts, or runs, past the deadline. Request errors end the wait.
SnapshotSummary wait_for_snapshot_ready(const PlatformClient& client, std::string_view snapshot_id,
                                        std::chrono::seconds limit, const SnapshotWait& wait);

// Bounds on a listing, so that a server that ignores the offset cannot keep it going.
struct PageLimits {
  std::size_t page_size = 100;
  std::size_t max_pages = 1000;
};

// Every snapshot whose name starts with `prefix`, page after page while pages are full. Throws
// "failed to decode the snapshot list response", "snapshot list repeated a page at offset {}"
// when a full page repeats the one before, or "snapshot list did not end after {} pages".
std::vector<SnapshotSummary> list_snapshots(const PlatformClient& client, std::string_view prefix,
                                            const PageLimits& limits = {});

// Every sandbox whose name begins with `prefix`: GET "/v2/sandboxes/boxes" with name_contains,
// page after page while pages are full. The answer is a list or an object with "sandboxes";
// anything else throws "failed to decode the sandbox list response". Also throws "sandbox list
// repeated a page at offset {}" and "sandbox list did not end after {} pages".
std::vector<SandboxSummary> list_sandboxes(const PlatformClient& client, std::string_view prefix,
                                           const PageLimits& limits = {});

// POST "/v2/sandboxes/boxes/batch-delete" with the names. An empty answer deleted and skipped
// nothing; an unreadable one throws "failed to decode the sandbox batch-delete response".
SandboxBatchDelete delete_sandboxes(const PlatformClient& client, const std::vector<std::string>& names);

// DELETE "/api/v2/sandboxes/registries/{segment}" (escaped): true when deleted, false when it
// was already gone (404).
bool delete_sandbox_registry(const PlatformClient& client, std::string_view registry);

// POST "{sandboxes}/snapshots" (1 GiB file system) and waits up to 300 seconds for it.
SnapshotSummary create_snapshot(const PlatformClient& client, std::string_view name, std::string_view docker_image,
                                const std::optional<std::string>& registry_id, const SnapshotWait& wait);

// GET "/api/v2/sandboxes/registries/{segment}" (escaped); none on 404 or an empty answer.
std::optional<RegistrySummary> get_sandbox_registry(const PlatformClient& client, std::string_view registry);

// Whether `name` is the agent's own, or one of its per-user ("{agent}--u--...") or per-thread
// ("{agent}--t--...") resources (sandboxes, Quirehold repos).
bool is_agent_resource_name(std::string_view name, std::string_view agent);

// The first name that is the agent's own, or one of its per-user ("{agent}--u--...") or
// per-thread ("{agent}--t--...") sandboxes.
std::optional<std::string> find_agent_sandbox(const std::vector<std::string>& names, std::string_view agent);

// Reads a registry answer, adding "failed to decode sandbox registry response" to a failure.
RegistrySummary registry_decode_context(const Json& value);

}  // namespace vyr::quillmere
