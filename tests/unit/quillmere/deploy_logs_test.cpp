/*
 * Checks fetch_deploy_logs, print_log_entries and log_entry_key. fetch_deploy_logs builds the POST
 * body from its query options, accepts two page shapes and reports decode errors and HTTP errors.
 * print_log_entries writes one line per entry, returns the keys of the entries it printed, and
 * stops quietly when the output pipe is closed. log_entry_key gives a key for each entry,
 * including entries without an id. ClosingPipeBuf plays a pipe whose reader goes away after a set
 * number of bytes.
 */
#include "quillmere/deploy_logs.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <streambuf>

#include "support/error_text.hpp"
#include "support/failing_stream.hpp"
#include "support/fake_deployments.hpp"
#include "support/fake_server.hpp"
#include "support/test_context.hpp"

namespace vyr::quillmere {
namespace {

using test::Answer;
using test::FakeServer;
namespace fake = test::deployments;

// Takes `room` bytes, then fails every write as a pipe whose reader has gone.
class ClosingPipeBuf : public std::streambuf {
 public:
  // m_room is the number of bytes still accepted before writes start failing.
  explicit ClosingPipeBuf(std::size_t room) : m_room(room) {}
  std::string text;

 protected:
  int_type overflow(int_type c) override {
    // A single character goes through xsputn so both paths share the same room accounting.
    char ch = static_cast<char>(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    // A write larger than the room left is refused whole: nothing is appended, errno is set to
    // EPIPE and 0 is returned, which fails the stream.
    if (static_cast<std::size_t>(n) > m_room) {
      errno = EPIPE;
      return 0;
    }
    m_room -= static_cast<std::size_t>(n);
    text.append(s, static_cast<std::size_t>(n));
    return n;
  }

 private:
  std::size_t m_room;
};

LogEntry entry(std::string id, LogTimestamp timestamp, std::string level, std::string message) {
  return {std::move(id), std::move(timestamp), std::move(level), std::move(message)};
}

TEST(DeployLogs, FetchSendsTheQueryAndReadsBothPageForms) {
  FakeServer server;
  test::TestContext t;
  // Each fetch call uses the next reply in order. The replies are a page object, an array [logs,
  // next_offset], an object without "logs", a page with a fractional timestamp, and a 401.
  server.on("POST", "/v1/projects/dep%2F1/deploy_logs")
      .reply(fake::log_page({fake::log_entry("a", Json(1700000000123), "ERROR", "boom"),
                             fake::log_entry(std::nullopt, std::nullopt, std::nullopt, "bare")}))
      .reply(Answer::json(200, R"([[{"id":"b","timestamp":"2024-01-01T00:00:00Z"}], 5])"))
      .reply(Answer::json(200, R"({"next_offset":null})"))
      .reply(Answer::json(200, R"({"logs":[{"timestamp":1.5}]})"))
      .reply(Answer::json(401, R"({"detail":"Invalid API key"})"));
  // The last argument is nullopt, so requests carry no X-Tenant-Id header, as the final check
  // confirms.
  PlatformClient c = new_platform_client(t.http, server.base_url(), std::nullopt, "k", std::nullopt);

  // The options are start time, limit, level and ascending order. With the fourth set to false the
  // body asks for "desc" and carries no start_time or level.
  LogPage first = fetch_deploy_logs(c, "dep/1", {std::nullopt, 1000, std::nullopt, false});
  ASSERT_EQ(first.logs.size(), 2u);
  EXPECT_EQ(first.logs[0], entry("a", std::int64_t{1700000000123}, "ERROR", "boom"));
  // A missing id, timestamp or level is read as an empty value rather than as an error.
  EXPECT_EQ(first.logs[1], entry("", std::string(), "", "bare"));
  LogPage listed = fetch_deploy_logs(c, "dep/1", {"2024-01-01T00:00:00Z", 500, args::LogLevel::Warning, true});
  ASSERT_EQ(listed.logs.size(), 1u);
  EXPECT_EQ(listed.logs[0].timestamp, LogTimestamp(std::string("2024-01-01T00:00:00Z")));
  // In the array form, the second element becomes next_offset.
  EXPECT_EQ(listed.next_offset, Json(5));

  EXPECT_EQ(test::error_text([&] { fetch_deploy_logs(c, "dep/1", {}); }),
            "failed to decode the deployment logs response: missing field `logs`");
  // 1.5 matches neither the integer form nor the string form of LogTimestamp.
  EXPECT_EQ(test::error_text([&] { fetch_deploy_logs(c, "dep/1", {}); }),
            "failed to decode the deployment logs response: data did not match any variant of untagged enum "
            "LogTimestamp");
  // A failing status is reported as an API error before any decoding is tried.
  EXPECT_EQ(test::error_text([&] { fetch_deploy_logs(c, "dep/1", {}); }), "Invalid API key (HTTP 401)");

  auto r = server.requests();
  EXPECT_EQ(r[0].body, R"({"order":"desc","limit":1000})");
  EXPECT_EQ(r[1].body, R"({"order":"asc","limit":500,"start_time":"2024-01-01T00:00:00Z","level":"WARNING"})");
  EXPECT_EQ(r[0].header("X-Tenant-Id"), std::nullopt);
}

TEST(DeployLogs, KeysRecogniseLinesWithoutIds) {
  // A non-empty id is the key. Without one, the key is the timestamp and the message joined by
  // '|', and the level plays no part.
  EXPECT_EQ(log_entry_key(entry("id-1", std::int64_t{5}, "", "m")), "id-1");
  EXPECT_EQ(log_entry_key(entry("", std::int64_t{-5}, "", "m")), "-5|m");
  EXPECT_EQ(log_entry_key(entry("", std::string("t"), "INFO", "m")), log_entry_key(entry("", std::string("t"), "ERROR", "m")));
  EXPECT_EQ(log_entry_key(entry("", std::string(), "", "")), "|");
  EXPECT_EQ(entry_timestamp_text(nullptr), std::nullopt);
  auto blank = entry("", std::string(), "", "");
  EXPECT_EQ(entry_timestamp_text(&blank), std::nullopt);
}

TEST(DeployLogs, LinesAndTheirKeys) {
  const std::vector<LogEntry> entries = {
      entry("1", std::int64_t{1700000000123}, "ERROR", "boom"),
      entry("", std::string(), "", "no time, no level"),
      entry("3", std::string("yesterday"), "CRITICALLY", "long level"),
      entry("4", std::string("t"), "WARN", "red \x1b[31mtext\x1b[0m\tand\nmore"),
  };
  std::ostringstream terminal;
  // Remove drops only the ESC bytes, so "[31m" stays while tabs and newlines pass. The level is
  // padded to 8 characters and followed by two spaces, and a longer level such as CRITICALLY just
  // gets the two spaces. A missing time prints as "-" and a missing level as "INFO". The
  // millisecond time 1700000000123 prints as UTC with milliseconds.
  PrintedLogs printed = print_log_entries(terminal, entries, ControlChars::Remove);
  EXPECT_EQ(terminal.str(),
            "2023-11-14T22:13:20.123Z  ERROR     boom\n"
            "-  INFO      no time, no level\n"
            "yesterday  CRITICALLY  long level\n"
            "t  WARN      red [31mtext[0m\tand\nmore\n");
  EXPECT_FALSE(printed.output_closed);
  EXPECT_EQ(printed.keys, (std::unordered_set<std::string>{"1", "|no time, no level", "3", "4"}));

  std::ostringstream file;
  // Keep writes the control bytes unchanged.
  print_log_entries(file, {entries[3]}, ControlChars::Keep);
  EXPECT_EQ(file.str(), "t  WARN      red \x1b[31mtext\x1b[0m\tand\nmore\n");
}

TEST(DeployLogs, AClosedPipeEndsPrintingQuietly) {
  const std::vector<LogEntry> entries = {entry("1", std::string("t"), "INFO", "first"),
                                         entry("2", std::string("t"), "INFO", "second")};
  // Room 20 takes the 19-byte first line, leaving 1 byte, so the whole second line is refused.
  ClosingPipeBuf buf(20);
  std::ostream out(&buf);
  PrintedLogs printed = print_log_entries(out, entries, ControlChars::Keep);
  EXPECT_TRUE(printed.output_closed);
  EXPECT_EQ(buf.text, "t  INFO      first\n");
  // Only entries that were fully written contribute keys.
  EXPECT_EQ(printed.keys, (std::unordered_set<std::string>{"1"}));

  test::FailingStream failing;
  // Any other write failure throws. rfind at position 0 checks that the message starts with this
  // text.
  EXPECT_EQ(test::error_text([&] { print_log_entries(failing, entries, ControlChars::Keep); })
                .rfind("failed to write logs to stdout: ", 0),
            0u);
}

}  // namespace
}  // namespace vyr::quillmere
