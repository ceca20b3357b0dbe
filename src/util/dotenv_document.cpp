#include "util/dotenv_document.hpp"

#include <algorithm>

#include "util/dotenv_parser.hpp"

namespace vyr {

DotenvDocument::DotenvDocument(std::string text) {
  const auto feed = text.find('\n');
  m_line_end = feed != std::string::npos && feed > 0 && text[feed - 1] == '\r' ? "\r\n" : "\n";
  read(std::move(text));
}

void DotenvDocument::read(std::string text) {
  m_text = std::move(text);
  m_lines.clear();
  m_lines_of.clear();
  m_values.clear();
  m_open_double = m_open_single = std::string::npos;
  // Spans come in order, so a line lies in the look-ahead of an earlier one when it starts
  // before the furthest point those looked at.
  std::size_t looked_to = 0;
  for (auto& span : dotenv_assignment_spans(m_text)) {
    m_lines_of[span.name].push_back(m_lines.size());
    if (span.value) m_values[span.name] = std::move(*span.value);
    if (span.read_to > span.end) looked_to = std::max(looked_to, span.read_to);
    if (span.open_quote == '"' && m_open_double == std::string::npos) m_open_double = span.begin;
    if (span.open_quote == '\'' && m_open_single == std::string::npos) m_open_single = span.begin;
    Line line{std::move(span.name), span.begin, span.end, std::nullopt, false, false, false};
    line.read_by_another = span.begin < looked_to;
    m_lines.push_back(std::move(line));
  }
}

std::optional<std::string_view> DotenvDocument::value(std::string_view name) const {
  auto it = m_values.find(std::string(name));
  if (it == m_values.end()) return std::nullopt;
  return it->second;
}

bool DotenvDocument::changes_other_readings(const Line& line, const std::string* new_text) const {
  if (line.read_by_another) return true;
  if (!new_text) return false;
  // A quote that never closed may close in the new line.
  const std::size_t at = line.added ? m_text.size() : line.begin;
  return (m_open_double < at && new_text->find('"') != std::string::npos) ||
         (m_open_single < at && new_text->find('\'') != std::string::npos);
}

bool DotenvDocument::set(std::string_view name, std::string_view value) {
  const std::string key(name);
  if (auto it = m_values.find(key); it != m_values.end() && it->second == value) return false;
  std::string assignment = key + "=" + dotenv_value_text(value);
  auto& lines = m_lines_of[key];
  if (lines.empty()) {
    lines.push_back(m_lines.size());
    m_lines.push_back({key, 0, 0, std::nullopt, false, true, false});
  }
  Line& line = m_lines[lines.back()];
  const bool reread = changes_other_readings(line, &assignment);
  line.replacement = std::move(assignment);
  m_values[key] = std::string(value);
  m_changed = true;
  // What a fresh read of the edited text sees is known only by reading it.
  if (reread) read(text());
  return true;
}

bool DotenvDocument::remove(std::string_view name) {
  auto it = m_lines_of.find(std::string(name));
  if (it == m_lines_of.end() || it->second.empty()) return false;
  bool reread = false;
  for (std::size_t index : it->second) {
    m_lines[index].removed = true;
    reread = reread || changes_other_readings(m_lines[index], nullptr);
  }
  it->second.clear();
  m_values.erase(std::string(name));
  m_changed = true;
  if (reread) read(text());
  return true;
}

std::string DotenvDocument::text() const {
  if (!m_changed) return m_text;
  std::string out;
  out.reserve(m_text.size() + 256);
  std::size_t copied = 0;
  for (const Line& line : m_lines) {
    if (line.added || (!line.removed && !line.replacement)) continue;
    out.append(m_text, copied, line.begin - copied);
    if (line.removed) {
      copied = std::min(line.end + 1, m_text.size());
    } else {
      out += *line.replacement;
      // The line keeps its own line end, a carriage return included.
      copied = line.end > line.begin && m_text[line.end - 1] == '\r' ? line.end - 1 : line.end;
    }
  }
  out.append(m_text, copied, std::string::npos);
  for (const Line& line : m_lines) {
    if (!line.added || line.removed) continue;
    if (!out.empty() && !out.ends_with('\n')) out += m_line_end;
    out += *line.replacement;
    out += m_line_end;
  }
  if (!out.empty() && !out.ends_with('\n')) out += m_line_end;
  return out;
}

}  // namespace vyr
