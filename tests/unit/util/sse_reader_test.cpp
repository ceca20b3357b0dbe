#include "util/sse_reader.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/error_text.hpp"

namespace vyr {
namespace {

using Events = std::vector<std::pair<std::string, std::string>>;

// Feeds the pieces in order, then ends the stream.
Events read_all(const std::vector<std::string_view>& pieces, SseLimits limits = {}) {
  Events events;
  SseReader reader(limits);
  auto collect = [&](SseEvent& e) {
    events.emplace_back(e.name, e.data);
    return true;
  };
  for (auto piece : pieces) reader.feed(piece, collect);
  reader.finish(collect);
  return events;
}

TEST(SseReader, SameEventsWhereverTheStreamIsSplit) {
  struct Case {
    std::string name;
    std::string stream;
    Events want;
  };
  const std::vector<Case> cases = {
      {"lf", "event: messages\ndata: [1]\n\nevent: values\ndata: {}\n\n", {{"messages", "[1]"}, {"values", "{}"}}},
      {"crlf", "event: messages\r\ndata: [1]\r\n\r\nevent: values\r\ndata: {}\r\n\r\n",
       {{"messages", "[1]"}, {"values", "{}"}}},
      {"cr alone", "event: messages\rdata: [1]\r\revent: values\rdata: {}\r\r", {{"messages", "[1]"}, {"values", "{}"}}},
      {"data spacing", "data:a\ndata: b\ndata:  c\ndata\n\n", {{"", "a\nb\n c\n"}}},
      {"comments and other fields skipped", ": keep-alive\nid: 7\nretry: 100\nfoo: bar\nevent: x\ndata: 1\n\n",
       {{"x", "1"}}},
      {"later name wins", "event: a\nevent: b\ndata: 1\n\n", {{"b", "1"}}},
      {"name alone is an event", "event: ping\n\n", {{"ping", ""}}},
      {"blank lines alone dispatch nothing", "\n\n: c\n\n\r\n", {}},
      {"last event without a blank line", "data: first\n\nevent: error\ndata: boom", {{"", "first"}, {"error", "boom"}}},
      {"last line ends but no blank line", "event: end\ndata: x\n", {{"end", "x"}}},
      {"multi-byte characters", "data: h\xc3\xa9llo \xe2\x9c\x93\n\n", {{"", "h\xc3\xa9llo \xe2\x9c\x93"}}},
      {"colon inside the value", "data: {\"a\": 1}\n\n", {{"", "{\"a\": 1}"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_all({c.stream}), c.want);
    for (std::size_t at = 0; at <= c.stream.size(); ++at) {
      std::string_view s = c.stream;
      ASSERT_EQ(read_all({s.substr(0, at), s.substr(at)}), c.want) << "split at " << at;
    }
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < c.stream.size(); ++i) bytes.push_back(std::string_view(c.stream).substr(i, 1));
    EXPECT_EQ(read_all(bytes), c.want) << "byte by byte";
  }
}

TEST(SseReader, EventsAreHandedOverAsSoonAsTheyEnd) {
  SseReader reader;
  Events events;
  auto collect = [&](SseEvent& e) {
    events.emplace_back(e.name, e.data);
    return true;
  };
  reader.feed("data: one\n", collect);
  EXPECT_TRUE(events.empty());
  reader.feed("\ndata: tw", collect);
  EXPECT_EQ(events, (Events{{"", "one"}}));
}

TEST(SseReader, HandlerStopsTheReading) {
  SseReader reader;
  int seen = 0;
  auto stop_after_first = [&](SseEvent&) {
    ++seen;
    return false;
  };
  EXPECT_FALSE(reader.feed("data: 1\n\ndata: 2\n\n", stop_after_first));
  EXPECT_FALSE(reader.feed("data: 3\n\n", stop_after_first));
  EXPECT_FALSE(reader.finish(stop_after_first));
  EXPECT_EQ(seen, 1);
}

TEST(SseReader, RefusesInvalidUtf8AndOversizedInput) {
  EXPECT_EQ(test::error_text([] { read_all({"data: \xff\n\n"}); }), "the event stream contains invalid UTF-8");
  // A character cut at the very end of the stream is invalid too.
  EXPECT_EQ(test::error_text([] { read_all({"data: \xc3"}); }), "the event stream contains invalid UTF-8");
  SseLimits small{.max_line_bytes = 12, .max_event_bytes = 12};
  EXPECT_EQ(test::error_text([&] { read_all({"data: 12345", "678\n\n"}, small); }),
            "an event stream line is longer than 12 bytes");
  EXPECT_EQ(test::error_text([&] { read_all({"data: 1234\ndata: 1234\ndata: 1234\n\n"}, small); }),
            "an event stream event is larger than 12 bytes");
  // The limits count per line and per event, not for the whole stream.
  EXPECT_EQ(read_all({"data: 1234\n\ndata: 1234\n\ndata: 1234\n\n"}, small).size(), 3u);
}

}  // namespace
}  // namespace vyr
