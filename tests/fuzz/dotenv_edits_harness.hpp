// Edits of `.env` text checked against the plainest way to make them: each edit on a fresh read
// of the whole text before it, spliced into that text. Shared by the libFuzzer target and the
// unit tests of DotenvDocument.
#pragma once

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/dotenv_document.hpp"
#include "util/dotenv_parser.hpp"
#include "util/text.hpp"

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

// Whether the reader, going through `text` from its first line, stands at `at` (the start of a
// line): no quoted value before it reads on over it.
inline bool reader_starts_at(std::string_view text, std::size_t at) {
  std::size_t pos = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  while (pos < at) pos += read_dotenv_assignment(text.substr(pos)).end + 1;
  return pos == at;
}

// `edit` made on `text` read afresh from its first line to its last, each assignment where the
// reader takes it up against the whole rest of the text.
inline std::string edit_afresh(std::string text, const DotenvEdit& edit) {
  struct Assignment {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool readable = false;
  };
  std::vector<Assignment> assignments;
  std::optional<std::string> current;
  auto scan = [&] {
    assignments.clear();
    current.reset();
    std::size_t pos = std::string_view(text).starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (pos < text.size()) {
      auto span = read_dotenv_assignment(std::string_view(text).substr(pos));
      if (span.name == edit.name) {
        assignments.push_back({pos, pos + span.end, span.value.has_value()});
        if (span.value) current = span.value;
      }
      pos += span.end + 1;
    }
  };
  scan();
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
  // The new line goes between `head` and `tail`: in place of the last assignment, keeping its
  // line end (a carriage return included; the last line gets that of the text), or after the
  // last line.
  std::string head = ended(text);
  std::string end = line_end == "\r\n" ? "\r" : "";
  std::string tail = "\n";
  if (!assignments.empty()) {
    const auto& last = assignments.back();
    const bool keeps_return = last.end > last.begin && text[last.end - 1] == '\r';
    head = text.substr(0, last.begin);
    end = keeps_return || (last.end == text.size() && line_end == "\r\n") ? "\r" : "";
    tail = text.substr(last.end);
  }
  // The first way to write the value that leaves the reader standing at the line, so that no
  // quote left open above takes it; where none does, a stop line goes before it.
  const auto texts = dotenv_value_texts(*edit.value);
  for (const auto& value_text : texts) {
    std::string out = head + edit.name + "=" + value_text + end + tail;
    if (reader_starts_at(out, head.size())) return ended(std::move(out));
  }
  const std::string stop = std::string(DotenvDocument::kQuoteStop) + end + "\n";
  return ended(head + stop + edit.name + "=" + texts.front() + end + tail);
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

// The values parse_dotenv reads in `text`, the last assignment of a name winning.
inline std::map<std::string, std::string> fresh_values(std::string_view text) {
  std::map<std::string, std::string> out;
  for (auto& item : parse_dotenv(text)) {
    if (auto* entry = std::get_if<DotenvEntry>(&item)) out.insert_or_assign(entry->key, entry->value);
  }
  return out;
}

// Where one document that takes every edit differs from the edits made afresh, after any edit:
// in the text (unless the line end of added lines cannot be compared), in a value it reads where
// parse_dotenv reads its text another way, in a name set that does not read as its value (valid
// UTF-8), or in another name that a set made read otherwise. None when they agree.
inline std::optional<std::string> dotenv_edits_disagree(const std::string& text,
                                                        const std::vector<DotenvEdit>& edits) {
  DotenvDocument document(text);
  std::string want = text;
  bool same_line_end = true;
  for (std::size_t i = 0; i < edits.size(); ++i) {
    const auto& edit = edits[i];
    const std::string shown = "after edit " + std::to_string(i + 1) + " (" + edit.name +
                              (edit.value ? "=" + *edit.value : std::string(" removed")) + "), ";
    if (first_line_end(want) != first_line_end(text)) same_line_end = false;
    want = edit_afresh(want, edit);
    auto others_before = document.values();
    apply(document, edit);
    const std::string got = document.text();
    if (same_line_end && got != want) return shown + "text:\n" + got + "\ninstead of:\n" + want;
    if (edit.value && is_valid_utf8(*edit.value) && document.value(edit.name) != *edit.value) {
      return shown + "it reads as " + std::string(document.value(edit.name).value_or("(none)")) + " in:\n" + got;
    }
    if (edit.value) {
      auto others = document.values();
      others.erase(edit.name);
      others_before.erase(edit.name);
      if (others != others_before) return shown + "another name reads otherwise in:\n" + got;
    }
    const auto fresh = fresh_values(got);
    if (document.values() != fresh) {
      std::string diff;
      for (const auto& [name, value] : document.values()) {
        auto it = fresh.find(name);
        if (it == fresh.end() || it->second != value) diff += " " + name + "=" + value + ";";
      }
      for (const auto& [name, value] : fresh) {
        if (!document.value(name)) diff += " " + name + " (none);";
      }
      return shown + "the document reads" + diff + " unlike a fresh read of:\n" + got;
    }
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
