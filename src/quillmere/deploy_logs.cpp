/*
 * Builds a page request body, posts it to the deployment-host API, and decodes the answer into
 * LogEntry values with JsonRecord, ignoring extra keys. print_log_entries then writes the entries
 * and returns the keys of those it printed. It checks the stream after every line: a broken pipe
 * sets output_closed, and any other failure throws an Error.
 */
#include "quillmere/deploy_logs.hpp"

#include <cerrno>
#include <chrono>
#include <ostream>

#include <fmt/format.h>

#include "quillmere/path_segment.hpp"
#include "util/json_record.hpp"
#include "util/utc_time.hpp"
#include "util/utf8.hpp"

namespace vyr::quillmere {

namespace {

constexpr std::chrono::seconds kLogsTimeout{60};

// The trailing return covers an enum value that the switch does not list, mapping it to "INFO".
constexpr std::string_view level_word(args::LogLevel level) {
  switch (level) {
    case args::LogLevel::Debug: return "DEBUG";
    case args::LogLevel::Info: return "INFO";
    case args::LogLevel::Warning: return "WARNING";
    case args::LogLevel::Error: return "ERROR";
    case args::LogLevel::Critical: return "CRITICAL";
  }
  return "INFO";
}

constexpr JsonField kLogPageFields[] = {{"logs", Presence::Required}, {"next_offset", Presence::Optional}};
constexpr JsonField kEntryFields[] = {{"id", Presence::Optional},
                                      {"timestamp", Presence::Optional},
                                      {"level", Presence::Optional},
                                      {"message", Presence::Optional}};

// An absent timestamp becomes the empty text. A text stays text, and an integer becomes signed
// millis, e.g. 42 becomes 42. An unsigned value above INT64_MAX, or a non-integer value such as
// 4.5 or true, throws.
LogTimestamp read_timestamp(const Json* value) {
  if (!value) return std::string();
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number_integer()) {
    if (value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      throw error_msg("data did not match any variant of untagged enum LogTimestamp");
    }
    return value->get<std::int64_t>();
  }
  throw error_msg("data did not match any variant of untagged enum LogTimestamp");
}

// A missing id, level or message becomes an empty text, which later selects the fallbacks in
// log_entry_key and print_log_entries.
LogEntry read_entry(const Json& value) {
  JsonRecord record(value, "LogEntry", kEntryFields, UnknownKeys::Ignore);
  LogEntry entry;
  entry.id = record.optional_string("id").value_or("");
  entry.timestamp = read_timestamp(record.member("timestamp"));
  entry.level = record.optional_string("level").value_or("");
  entry.message = record.optional_string("message").value_or("");
  return entry;
}

// Millis key as their decimal digits, e.g. 42 gives "42", not the formatted UTC time.
std::string timestamp_key(const LogTimestamp& timestamp) {
  if (const auto* millis = std::get_if<std::int64_t>(&timestamp)) return std::to_string(*millis);
  return std::get<std::string>(timestamp);
}

// Whether the last write failed because the reader has gone away.
bool reader_gone(int saved_errno) { return saved_errno == EPIPE; }

}  // namespace

Json log_query_body(const LogQuery& query) {
  Json body = Json::object();
  body["order"] = query.ascending ? "asc" : "desc";
  body["limit"] = query.limit;
  if (query.start_time) body["start_time"] = *query.start_time;
  if (query.level) body["level"] = std::string(level_word(*query.level));
  return body;
}

LogPage read_log_page(const Json& value) {
  JsonRecord record(value, "LogPage", kLogPageFields, UnknownKeys::Ignore);
  const Json* logs = record.member("logs");
  if (!logs->is_array()) throw error_msg(invalid_type_message(*logs, "a sequence"));
  LogPage page;
  page.logs.reserve(logs->size());
  for (const Json& item : *logs) page.logs.push_back(read_entry(item));
  page.next_offset = record.optional_value("next_offset");
  return page;
}

LogPage fetch_deploy_logs(const PlatformClient& client, std::string_view deployment_id, const LogQuery& query,
                          const std::function<bool()>& should_cancel) {
  const std::string path = "/v1/projects/" + encode_path_segment(deployment_id) + "/deploy_logs";
  RequestOptions options;
  options.timeout = kLogsTimeout;
  // Log lines are only shown: one byte that is not UTF-8 must not cost the page.
  options.ill_formed_utf8 = IllFormedUtf8::Replace;
  options.should_cancel = should_cancel;
  Json answer = platform_request_with_options(client, client.host_url, http::Method::Post, path, {},
                                              log_query_body(query), options);
  // Only the decoding step gets this context; errors from the request above propagate as they are.
  return with_context("failed to decode the deployment logs response", [&] { return read_log_page(answer); });
}

std::optional<std::string> entry_timestamp_text(const LogEntry* entry) {
  if (!entry) return std::nullopt;
  if (const auto* millis = std::get_if<std::int64_t>(&entry->timestamp)) return format_epoch_millis(*millis);
  const auto& text = std::get<std::string>(entry->timestamp);
  // An empty text, which is what a missing timestamp leaves, gives none, so the printer shows "-".
  if (text.empty()) return std::nullopt;
  return text;
}

std::string log_entry_key(const LogEntry& entry) {
  if (!entry.id.empty()) return entry.id;
  // Without an id, lines with equal timestamp and message share one key; e.g. millis 42 with
  // message "ready" gives "42|ready".
  return timestamp_key(entry.timestamp) + "|" + entry.message;
}

PrintedLogs print_log_entries(std::ostream& out, const std::vector<LogEntry>& entries, ControlChars control_chars) {
  PrintedLogs printed;
  printed.keys.reserve(entries.size());
  // In Remove mode, control characters are stripped but line breaks are kept, so a multi-line
  // message still prints across several lines.
  auto shown = [&](std::string_view text) {
    return control_chars == ControlChars::Remove ? strip_control_chars(text, LineBreaks::Keep) : std::string(text);
  };
  // A failed stream with errno EPIPE sets output_closed and stops. Any other failure throws, using
  // EIO when errno is zero.
  auto check = [&]() {
    if (out) return true;
    const int saved = errno;
    if (reader_gone(saved)) {
      printed.output_closed = true;
      return false;
    }
    throw io_error(saved ? saved : EIO).context("failed to write logs to stdout");
  };
  for (const LogEntry& entry : entries) {
    const std::string time = entry_timestamp_text(&entry).value_or("-");
    const std::string level = entry.level.empty() ? std::string("INFO") : shown(entry.level);
    // One write per line, so that errno still tells why it failed when check() reads it.
    const std::string line = fmt::format("{}  {:<8}  {}\n", shown(time), level, shown(entry.message));
    // errno is cleared first, so a leftover value from an earlier call is not taken as the cause
    // of this write's failure.
    errno = 0;
    out << line;
    if (!check()) return printed;
    // The key is added only after its line was written, so an entry cut off by a closed pipe is
    // not counted as printed.
    printed.keys.insert(log_entry_key(entry));
  }
  errno = 0;
  out.flush();
  check();
  return printed;
}

}  // namespace vyr::quillmere
