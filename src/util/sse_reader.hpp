// A reader of server-sent events that takes the stream in pieces as they arrive and hands
// over each event as soon as the blank line that ends it has been read.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace vyr {

struct SseEvent {
  // Empty when the event named none.
  std::string name;
  // The data lines joined by "\n".
  std::string data;
};

struct SseLimits {
  // Longest line kept, in bytes; a longer one is an error.
  std::size_t max_line_bytes = std::size_t{1} << 20;
  // Largest event (name and data together), in bytes.
  std::size_t max_event_bytes = std::size_t{16} << 20;
};

// Lines end at "\n", "\r" or "\r\n" (also when the "\r" and the "\n" come in two pieces).
// An empty line dispatches the event collected so far when it has a name or a data line;
// lines starting with ":" are comments; "event" sets the name, "data" adds a data line (one
// space after the colon dropped), every other field is skipped. Each line must be UTF-8.
class SseReader {
 public:
  // Returns false to stop reading: the rest of the stream is then ignored.
  using Handler = std::function<bool(SseEvent& event)>;

  explicit SseReader(SseLimits limits = {}) : m_limits(limits) {}

  // Reads one piece of the stream, dispatching every event it completes. Returns false once
  // the handler asked to stop. Throws Error "the event stream contains invalid UTF-8" for a
  // line that is not UTF-8, and an Error naming the limit for an oversized line or event;
  // what the handler throws passes through.
  bool feed(std::string_view bytes, const Handler& handler);

  // The end of the stream: an unfinished last line is read as a line, and an event not yet
  // closed by a blank line is dispatched. Same errors and result as feed.
  bool finish(const Handler& handler);

 private:
  void end_line(const Handler& handler);
  void dispatch(const Handler& handler);

  SseLimits m_limits;
  std::string m_line;
  bool m_after_cr = false;
  bool m_stopped = false;
  SseEvent m_event;
  bool m_has_data = false;
};

}  // namespace vyr
