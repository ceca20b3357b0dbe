// The runtime logs of a deployment, read from the deployment-host API one page at a time, and
// the line format `vyr logs` prints them in.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "args/value_enums.hpp"
#include "quillmere/platform_client.hpp"

namespace vyr::quillmere {

struct LogQuery {
  std::optional<std::string> start_time;
  std::uint32_t limit = 1000;
  std::optional<args::LogLevel> level;
  // "asc" when set, else "desc".
  bool ascending = false;
};

// Unix milliseconds or a text; the empty text when the entry had none.
using LogTimestamp = std::variant<std::int64_t, std::string>;

struct LogEntry {
  std::string id;
  LogTimestamp timestamp = std::string();
  std::string level;
  std::string message;
  bool operator==(const LogEntry&) const = default;
};

struct LogPage {
  std::vector<LogEntry> logs;
  std::optional<Json> next_offset;
};

// POST "/v1/projects/{id}/deploy_logs" on the client's host_url (60-second time-out), the id
// escaped as a path segment. Bytes of the answer that are not UTF-8 read as U+FFFD. Throws the
// request core's Error (interrupted_error() once `should_cancel` returns true), or "failed to
// decode the deployment logs response" with the reader's message.
LogPage fetch_deploy_logs(const PlatformClient& client, std::string_view deployment_id, const LogQuery& query,
                          const std::function<bool()>& should_cancel = {});

// The JSON body of a page request: order, limit, then start_time and level when given.
Json log_query_body(const LogQuery& query);

// A page as the platform sends it: an object, or a list of its two values. Throws Error
// (without context) when it is neither.
LogPage read_log_page(const Json& value);

// The page's lines as `vyr logs` prints them, and what printing left.
struct PrintedLogs {
  // The log_entry_key of each printed entry.
  std::unordered_set<std::string> keys;
  // The reader went away (a broken pipe): nothing more can be printed, and that is no error.
  bool output_closed = false;
};

// Whether printed text may carry control characters: removed on a terminal, kept for a file or
// a pipe so that the logs are stored as the platform sent them.
enum class ControlChars { Remove, Keep };

// Writes one line per entry ("{time}  {level:<8}  {message}\n", "-" without a time, INFO without
// a level) and flushes. Throws Error "failed to write logs to stdout" for a failed write other
// than a closed pipe.
PrintedLogs print_log_entries(std::ostream& out, const std::vector<LogEntry>& entries, ControlChars control_chars);

// The entry's time: a number of milliseconds as UTC text (format_epoch_millis), a non-empty text
// as it is; else none.
std::optional<std::string> entry_timestamp_text(const LogEntry* entry);

// The key by which a line is recognised again while following: the id when there is one,
// else "{timestamp}|{message}".
std::string log_entry_key(const LogEntry& entry);

}  // namespace vyr::quillmere
