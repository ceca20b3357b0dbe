/*
 * Parses a Server-Sent Events stream incrementally: feed splits bytes into lines at CR, LF or
 * CRLF, keeping a partial line in m_line across calls, and end_line applies each line to the
 * pending event. A blank line dispatches that event; once a handler returns false, the reader
 * stops and later calls do nothing. finish flushes a last unterminated line and event.
 */
#include "util/sse_reader.hpp"

#include "util/error.hpp"
#include "util/text.hpp"

namespace vyr {

bool SseReader::feed(std::string_view bytes, const Handler& handler) {
  for (std::size_t i = 0; i < bytes.size() && !m_stopped; ++i) {
    char c = bytes[i];
    // m_after_cr outlives the call, so a CR ending one chunk and an LF starting the next make a
    // single line end.
    if (c == '\n' && m_after_cr) {
      m_after_cr = false;
      continue;
    }
    m_after_cr = c == '\r';
    if (c == '\n' || c == '\r') {
      end_line(handler);
      continue;
    }
    // Copy the run of plain bytes up to the next line end at once.
    std::size_t end = bytes.find_first_of("\r\n", i);
    if (end == std::string_view::npos) end = bytes.size();
    if (m_line.size() + (end - i) > m_limits.max_line_bytes) {
      throw error_msg("an event stream line is longer than " + std::to_string(m_limits.max_line_bytes) + " bytes");
    }
    m_line.append(bytes.substr(i, end - i));
    // The loop's ++i then lands on the line end.
    i = end - 1;
  }
  return !m_stopped;
}

bool SseReader::finish(const Handler& handler) {
  if (m_stopped) return false;
  if (!m_line.empty()) end_line(handler);
  if (!m_stopped && (!m_event.name.empty() || m_has_data)) dispatch(handler);
  return !m_stopped;
}

void SseReader::end_line(const Handler& handler) {
  std::string line = std::move(m_line);
  m_line.clear();
  // The check runs on the whole line, so a character split across chunks is not rejected.
  if (!is_valid_utf8(line)) throw error_msg("the event stream contains invalid UTF-8");
  if (line.empty()) {
    if (!m_event.name.empty() || m_has_data) dispatch(handler);
    return;
  }
  if (line.front() == ':') return;
  std::string_view field = line;
  std::string_view value;
  if (auto colon = field.find(':'); colon != std::string_view::npos) {
    value = field.substr(colon + 1);
    field = field.substr(0, colon);
    // Only one space is dropped, so "data:  x" gives " x".
    if (value.starts_with(' ')) value.remove_prefix(1);
  }
  if (field == "event") {
    m_event.name = value;
  } else if (field == "data") {
    // The lines "data: a" and then "data: b" give a and b joined by a line feed.
    if (m_has_data) m_event.data += '\n';
    m_event.data.append(value);
    m_has_data = true;
  } else {
    return;
  }
  if (m_event.name.size() + m_event.data.size() > m_limits.max_event_bytes) {
    throw error_msg("an event stream event is larger than " + std::to_string(m_limits.max_event_bytes) + " bytes");
  }
}

void SseReader::dispatch(const Handler& handler) {
  SseEvent event = std::move(m_event);
  m_event = {};
  m_has_data = false;
  if (!handler(event)) m_stopped = true;
}

}  // namespace vyr
