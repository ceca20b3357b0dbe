#include "util/dotenv_document.hpp"

#include <algorithm>
#include <iterator>

#include "util/dotenv_parser.hpp"
#include "util/text.hpp"

namespace vyr {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::size_t quote_index(char quote) { return quote == '"' ? 0 : 1; }

}  // namespace

DotenvDocument::DotenvDocument(std::string text) {
  const auto feed = text.find('\n');
  m_line_end = feed != std::string::npos && feed > 0 && text[feed - 1] == '\r' ? "\r\n" : "\n";
  read(std::move(text));
}

void DotenvDocument::read(std::string text) {
  m_text = std::move(text);
  m_lines.clear();
  m_first = m_last = kNone;
  m_kept.clear();
  for (auto& lines : m_closing) lines.clear();
  m_invalid.clear();
  for (auto& lines : m_looking) lines.clear();
  m_names.clear();
  const std::string_view all(m_text);
  m_bom = all.starts_with(kBom);
  std::size_t pos = m_bom ? kBom.size() : 0;
  // Room for every line and name up front: a large text is not moved and rehashed as it is read.
  const std::size_t lines = static_cast<std::size_t>(std::count(all.begin(), all.end(), '\n')) + 1;
  m_lines.reserve(lines);
  m_names.reserve(lines);
  while (pos < all.size()) {
    const std::size_t feed = all.find('\n', pos);
    const std::size_t end = feed == std::string_view::npos ? all.size() : feed;
    m_lines[add_line(all.substr(pos, end - pos))].terminated = feed != std::string_view::npos;
    pos = end + 1;
  }
  if (m_first != kNone) read_on(m_first, kNone);
}

std::size_t DotenvDocument::add_line(std::string_view content) {
  const std::size_t at = m_lines.size();
  Line line;
  line.prev = m_last;
  m_lines.push_back(std::move(line));
  if (m_last == kNone) {
    m_first = at;
  } else {
    m_lines[m_last].next = at;
  }
  m_last = at;
  set_content(at, content);
  return at;
}

std::string_view DotenvDocument::keep(std::string content) { return m_kept.emplace_back(std::move(content)); }

void DotenvDocument::set_content(std::size_t at, std::string_view content) {
  Line& line = m_lines[at];
  line.content = content;
  m_bytes_read += content.size();
  for (char quote : {'"', '\''}) {
    const std::size_t index = quote_index(quote);
    line.closes_well[index] = false;
    if (!line.stop.empty()) {
      // The stop line before it closes the quote, with more than a comment after it.
      m_closing[index].insert(at);
      continue;
    }
    if (!dotenv_line_closes_quote(content, quote)) {
      m_closing[index].erase(at);
      continue;
    }
    m_closing[index].insert(at);
    // Whether only a comment follows the quote (and the line is valid UTF-8): read after a line
    // that opens the quote and holds nothing else.
    std::string opened = std::string("A=") + quote + '\n';
    opened += content;
    m_bytes_read += opened.size();
    line.closes_well[index] = read_dotenv_assignment(opened).value.has_value();
  }
  if (is_valid_utf8(content)) {
    m_invalid.erase(at);
  } else {
    m_invalid.insert(at);
  }
}

void DotenvDocument::drop(std::size_t at) {
  forget(at);
  Line& line = m_lines[at];
  line.dropped = true;
  line.role = Role::Inside;
  for (auto& closing : m_closing) closing.erase(at);
  m_invalid.erase(at);
  (line.prev == kNone ? m_first : m_lines[line.prev].next) = line.next;
  (line.next == kNone ? m_last : m_lines[line.next].prev) = line.prev;
}

void DotenvDocument::forget(std::size_t at) {
  Line& line = m_lines[at];
  if (line.role != Role::Start) return;
  if (!line.name.empty()) {
    auto& assignments = m_names[line.name];
    assignments.all.erase(at);
    assignments.readable.erase(at);
  }
  if (line.looks_to != line.last) m_looking[quote_index(line.quote)].erase(at);
  line.role = Role::Unread;
}

DotenvDocument::Reading DotenvDocument::read_at(std::size_t at) {
  const Line& line = m_lines[at];
  Reading reading;
  if (line.role == Role::Start && line.looks_to != line.last) {
    // A quote that did not close where it should: its own line reads as it did.
    reading = {line.name, std::nullopt, at, at, line.quote};
  } else {
    m_bytes_read += line.content.size();
    DotenvSpan span = read_dotenv_assignment(line.content);
    reading = {std::move(span.name), std::move(span.value), at, at, span.open_quote};
    if (!span.open_quote) return reading;
  }
  // The quote reads on up to the next line that closes it; with none, it never closes.
  const std::size_t quote = quote_index(reading.quote);
  auto close = m_closing[quote].upper_bound(at);
  if (close == m_closing[quote].end()) {
    reading.looks_to = kNone;
    return reading;
  }
  reading.looks_to = *close;
  // Whether the quote closes there as it should; the lines between must also be valid UTF-8.
  if (!m_lines[*close].closes_well[quote]) return reading;
  if (auto bad = m_invalid.upper_bound(at); bad != m_invalid.end() && *bad < *close) return reading;
  // It does: the value takes every line up to that one.
  std::string text(line.content);
  for (std::size_t next = line.next; next != kNone && next <= *close; next = m_lines[next].next) {
    text += '\n';
    text += m_lines[next].content;
  }
  m_bytes_read += text.size();
  DotenvSpan span = read_dotenv_assignment(text);
  if (!span.value) return reading;
  reading.value = std::move(span.value);
  reading.last = reading.looks_to = *close;
  return reading;
}

std::vector<std::size_t> DotenvDocument::quotes_open_at(std::size_t at) const {
  std::vector<std::size_t> openers;
  for (char quote : {'"', '\''}) {
    // Only the last opener before `at` can reach it: the quote of an earlier one closes at the
    // latest on that opener's own line.
    const auto& looking = m_looking[quote_index(quote)];
    auto it = looking.lower_bound(at);
    if (it == looking.begin()) continue;
    const std::size_t opener = *std::prev(it);
    const auto& closing = m_closing[quote_index(quote)];
    if (auto close = closing.upper_bound(opener); close == closing.end() || *close >= at) openers.push_back(opener);
  }
  return openers;
}

bool DotenvDocument::quote_closes_well(std::size_t opener) const {
  // As read_at decides it, without putting the value together.
  const std::size_t quote = quote_index(m_lines[opener].quote);
  auto close = m_closing[quote].upper_bound(opener);
  if (close == m_closing[quote].end() || !m_lines[*close].closes_well[quote]) return false;
  auto bad = m_invalid.upper_bound(opener);
  return bad == m_invalid.end() || *bad >= *close;
}

void DotenvDocument::place(std::size_t at, Reading reading) {
  forget(at);
  for (std::size_t line = m_lines[at].next; line != kNone && line <= reading.last; line = m_lines[line].next) {
    forget(line);
    m_lines[line].role = Role::Inside;
  }
  Line& line = m_lines[at];
  line.role = Role::Start;
  static_cast<Reading&>(line) = std::move(reading);
  if (!line.name.empty()) {
    auto& assignments = m_names[line.name];
    assignments.all.insert(at);
    if (line.value) assignments.readable.insert(at);
  }
  if (line.looks_to != line.last) m_looking[quote_index(line.quote)].insert(at);
}

std::size_t DotenvDocument::read_on(std::size_t at, std::size_t edited) {
  while (at != kNone) {
    // From a line the reader stood at before the edit on, it reads as it did.
    if (at > edited && m_lines[at].role == Role::Start) return at;
    place(at, read_at(at));
    at = m_lines[m_lines[at].last].next;
  }
  return kNone;
}

void DotenvDocument::settle(std::vector<std::size_t> edited) {
  std::sort(edited.begin(), edited.end());
  edited.erase(std::unique(edited.begin(), edited.end()), edited.end());
  // The lines before `fresh` read as the text stands now.
  std::size_t fresh = 0;
  for (std::size_t at : edited) {
    if (at < fresh) continue;
    // The lines before `at` that looked at it are the last of each quote whose reading looked
    // past its own lines: a later one in the same quote would have closed it.
    std::vector<std::size_t> lookers;
    for (const auto& looking : m_looking) {
      auto it = looking.lower_bound(at);
      if (it == looking.begin()) continue;
      --it;
      const Line& line = m_lines[*it];
      if (*it >= fresh && (line.looks_to == kNone || line.looks_to >= at)) lookers.push_back(*it);
    }
    std::sort(lookers.begin(), lookers.end());
    bool read_past = false;
    for (std::size_t looker : lookers) {
      // An earlier one may now take it into its value.
      if (m_lines[looker].role != Role::Start) continue;
      const std::size_t last = m_lines[looker].last;
      place(looker, read_at(looker));
      if (m_lines[looker].last != last) {
        fresh = read_on(m_lines[m_lines[looker].last].next, at);
        read_past = true;
        break;
      }
    }
    if (!read_past && !m_lines[at].dropped) fresh = read_on(at, at);
    if (fresh == kNone) return;
  }
}

void DotenvDocument::end_last_line() {
  const bool first = !m_changed;
  m_changed = true;
  if (!first) return;
  for (std::size_t at = m_last; at != kNone; at = m_lines[at].prev) {
    Line& line = m_lines[at];
    if (line.added) continue;
    if (line.terminated) return;
    line.terminated = true;
    // A carriage return joins the line end. One that was there already, which the reader took for
    // the end of the line, becomes that line end's: the line reads as it did.
    if (m_line_end == "\r\n" && !line.content.ends_with('\r')) set_content(at, keep(std::string(line.content) + '\r'));
    return;
  }
}

std::optional<std::string_view> DotenvDocument::value(std::string_view name) const {
  auto it = m_names.find(std::string(name));
  if (it == m_names.end() || it->second.readable.empty()) return std::nullopt;
  return *m_lines[*it->second.readable.rbegin()].value;
}

std::map<std::string, std::string> DotenvDocument::values() const {
  std::map<std::string, std::string> out;
  for (const auto& [name, assignments] : m_names) {
    if (!assignments.readable.empty()) out.emplace(name, *m_lines[*assignments.readable.rbegin()].value);
  }
  return out;
}

bool DotenvDocument::set(std::string_view name, std::string_view value) {
  if (this->value(name) == value) return false;
  const std::string key(name);
  const auto& all = m_names[key].all;
  std::vector<std::size_t> edited;
  std::size_t at = kNone;
  bool crlf = false;
  std::vector<std::size_t> openers;
  if (all.empty()) {
    if (mark_empty_text()) edited.push_back(m_last);
    // An added line ends as the first line of the text does.
    crlf = m_line_end == "\r\n";
    openers = quotes_open_at(m_lines.size());
    at = add_line({});
    m_lines[at].added = true;
  } else {
    at = *all.rbegin();
    const std::size_t last = m_lines[at].last;
    // The line keeps its own line end, a carriage return included; the last line, without one
    // yet, gets that of the text.
    crlf = m_lines[last].content.ends_with('\r') || (!m_lines[last].terminated && m_line_end == "\r\n");
    if (m_lines[at].stop.empty()) openers = quotes_open_at(at);
    m_lines[at].terminated = m_lines[last].terminated;
    forget(at);
    while (m_lines[at].next != kNone && m_lines[at].next <= last) drop(m_lines[at].next);
  }
  const std::string end = crlf ? "\r" : "";
  set_content(at, keep(key + "=" + dotenv_value_text(value) + end));
  // A quote left open above must not close on this line as it should, which would take the line
  // into its value; nor read on past it to a later line that closes it so.
  auto closes_well = [&](std::size_t opener) { return quote_closes_well(opener); };
  if (std::any_of(openers.begin(), openers.end(), closes_well)) {
    const auto texts = dotenv_value_texts(value);
    bool free = false;
    for (std::size_t i = 1; i < texts.size() && !free; ++i) {
      set_content(at, keep(key + "=" + texts[i] + end));
      free = std::none_of(openers.begin(), openers.end(), closes_well);
    }
    if (!free) {
      m_lines[at].stop = crlf ? keep(std::string(kQuoteStop) + '\r') : kQuoteStop;
      set_content(at, keep(key + "=" + texts.front() + end));
    }
  }
  edited.push_back(at);
  // A name that holds a line feed writes more than one line: the text is read again whole.
  const bool several_lines = m_lines[at].content.find('\n') != std::string_view::npos;
  if (take_leading_mark()) edited.push_back(m_first);
  end_last_line();
  if (several_lines) {
    read(text());
  } else {
    settle(edited);
  }
  return true;
}

bool DotenvDocument::remove(std::string_view name) {
  auto it = m_names.find(std::string(name));
  if (it == m_names.end() || it->second.all.empty()) return false;
  std::vector<std::size_t> edited(it->second.all.begin(), it->second.all.end());
  for (std::size_t at : edited) {
    const std::size_t last = m_lines[at].last;
    while (m_lines[at].next != kNone && m_lines[at].next <= last) drop(m_lines[at].next);
    if (m_lines[at].stop.empty()) {
      drop(at);
      continue;
    }
    // The stop line before the assignment stays, a comment line of its own.
    forget(at);
    Line& line = m_lines[at];
    const std::string_view stop = line.stop;
    line.stop = {};
    line.terminated = true;
    set_content(at, stop);
  }
  if (mark_empty_text()) edited.push_back(m_last);
  if (take_leading_mark()) edited.push_back(m_first);
  end_last_line();
  settle(edited);
  return true;
}

bool DotenvDocument::take_leading_mark() {
  if (m_bom || m_first == kNone || !m_lines[m_first].stop.empty() || !m_lines[m_first].content.starts_with(kBom)) {
    return false;
  }
  m_bom = true;
  forget(m_first);
  set_content(m_first, m_lines[m_first].content.substr(kBom.size()));
  return true;
}

bool DotenvDocument::mark_empty_text() {
  if (!m_bom || m_first != kNone) return false;
  m_lines[add_line(keep(m_line_end == "\r\n" ? "\r" : ""))].added = true;
  return true;
}

std::string DotenvDocument::text() const {
  if (!m_changed) return m_text;
  std::string out;
  out.reserve(m_text.size() + 256);
  if (m_bom) out += kBom;
  for (std::size_t at = m_first; at != kNone; at = m_lines[at].next) {
    if (!m_lines[at].stop.empty()) {
      out += m_lines[at].stop;
      out += '\n';
    }
    out += m_lines[at].content;
    if (m_lines[at].terminated) out += '\n';
  }
  return out;
}

}  // namespace vyr
