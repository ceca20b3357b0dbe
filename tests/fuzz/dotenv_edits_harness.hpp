// Edits of `.env` text checked against the plainest way to make them: each edit on a fresh read
// of the whole text before it, spliced into that text. Shared by the libFuzzer target and the
// unit tests of DotenvDocument.
#pragma once

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/dotenv_document.hpp"
#include "util/dotenv_parser.hpp"

namespace vyr::fuzz {

// One edit: set `name` to `value`, or remove it when there is no value.
struct DotenvEdit {
  std::string name;
  std::optional<std::string> value;
};

inline void apply(DotenvDocument& document, const DotenvEdit& edit) {
  if (edit.value) {
    document.set(edit.name, *edit.value);
  } else {
    document.remove(edit.name);
  }
}

// The line end of the first line of `text`, none when it has none.
inline std::optional<std::string> first_line_end(std::string_view text) {
  auto feed = text.find('\n');
  if (feed == std::string_view::npos) return std::nullopt;
  return feed > 0 && text[feed - 1] == '\r' ? "\r\n" : "\n";
}

// `edit` made on `text` read afresh from its first line to its last, each assignment where the
// reader takes it up against the whole rest of the text.
inline std::string edit_afresh(const std::string& text, const DotenvEdit& edit) {
  struct Assignment {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool readable = false;
  };
  std::vector<Assignment> assignments;
  std::optional<std::string> current;
  std::size_t pos = std::string_view(text).starts_with("\xEF\xBB\xBF") ? 3 : 0;
  while (pos < text.size()) {
    auto span = read_dotenv_assignment(std::string_view(text).substr(pos));
    if (span.name == edit.name) {
      assignments.push_back({pos, pos + span.end, span.value.has_value()});
      if (span.value) current = span.value;
    }
    pos += span.end + 1;
  }
  const std::string line_end = first_line_end(text).value_or("\n");
  // A carriage return that ends the last line becomes part of the line end it gets.
  auto ended = [&](std::string out) {
    if (!out.empty() && !out.ends_with('\n')) out += out.ends_with('\r') ? "\n" : line_end;
    return out;
  };
  if (!edit.value) {
    if (assignments.empty()) return text;
    std::string out;
    std::size_t copied = 0;
    for (const auto& a : assignments) {
      out.append(text, copied, a.begin - copied);
      copied = std::min(a.end + 1, text.size());
    }
    out.append(text, copied);
    return ended(std::move(out));
  }
  if (current == *edit.value) return text;
  const std::string assignment = edit.name + "=" + dotenv_value_text(*edit.value);
  if (assignments.empty()) return ended(text) + assignment + line_end;
  const auto& last = assignments.back();
  const bool keeps_return = last.end > last.begin && text[last.end - 1] == '\r';
  // The line keeps its own line end, a carriage return included.
  return ended(text.substr(0, last.begin) + assignment + text.substr(last.end - (keeps_return ? 1 : 0)));
}

// The edits one after another, each made afresh on the text before it. Sets `same_line_end` to
// false when a text on the way has lost the line end of the first (a fresh read then adds lines
// with another one, and a document that read the first text does not).
inline std::string edits_afresh(std::string text, const std::vector<DotenvEdit>& edits,
                                bool* same_line_end = nullptr) {
  const auto first = first_line_end(text);
  for (const auto& edit : edits) {
    if (same_line_end && first_line_end(text) != first) *same_line_end = false;
    text = edit_afresh(text, edit);
  }
  return text;
}

inline std::string edits_on_one_document(const std::string& text, const std::vector<DotenvEdit>& edits) {
  DotenvDocument document(text);
  for (const auto& edit : edits) apply(document, edit);
  return document.text();
}

// Where one document that takes every edit differs from the edits made afresh: in the text, or
// in a value it reads where parse_dotenv reads the text another way. None when they agree (or
// when the line end of added lines cannot be compared).
inline std::optional<std::string> dotenv_edits_disagree(const std::string& text,
                                                        const std::vector<DotenvEdit>& edits) {
  bool same_line_end = true;
  const std::string want = edits_afresh(text, edits, &same_line_end);
  if (!same_line_end) return std::nullopt;
  DotenvDocument document(text);
  for (const auto& edit : edits) apply(document, edit);
  const std::string got = document.text();
  if (got != want) return "text:\n" + got + "\ninstead of:\n" + want;
  std::vector<std::string> names;
  std::vector<std::optional<std::string>> values;
  for (const auto& item : parse_dotenv(got)) {
    const auto* entry = std::get_if<DotenvEntry>(&item);
    if (!entry) continue;
    std::size_t i = 0;
    while (i < names.size() && names[i] != entry->key) ++i;
    if (i == names.size()) {
      names.push_back(entry->key);
      values.emplace_back();
    }
    values[i] = entry->value;
  }
  for (const auto& edit : edits) {
    std::optional<std::string> want_value;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == edit.name) want_value = values[i];
    }
    auto value = document.value(edit.name);
    if (value != want_value) return "the value of " + edit.name + ": " + std::string(value.value_or("(none)"));
  }
  return std::nullopt;
}

// Bytes as a text (up to the first NUL) and edits (a byte for the name and one for the value or
// a removal, from small sets that quotes, comments and line ends make awkward).
inline std::optional<std::string> dotenv_edits_disagree(std::string_view data) {
  static const char* const kNames[] = {"A", "B", "C", "D", "E", "F", "G"};
  static const char* const kValues[] = {
      "v", "", "it's", "say \"hi\"", "two\nlines", "#x", "x\" #", "y' #", "a\\", "\"", "'", " pad ", "\xC3",
      "$x",
  };
  const auto nul = data.find('\0');
  const std::string text(data.substr(0, nul));
  std::vector<DotenvEdit> edits;
  if (nul != std::string_view::npos) {
    const auto rest = data.substr(nul + 1);
    for (std::size_t i = 0; i + 1 < rest.size() && edits.size() < 64; i += 2) {
      const auto name = static_cast<unsigned char>(rest[i]);
      const auto value = static_cast<unsigned char>(rest[i + 1]);
      DotenvEdit edit{kNames[name % std::size(kNames)], std::nullopt};
      if (value % 8 != 0) edit.value = kValues[value % std::size(kValues)];
      edits.push_back(std::move(edit));
    }
  }
  return dotenv_edits_disagree(text, edits);
}

}  // namespace vyr::fuzz
