// Help pages and usage lines of the command-line parser.
#include <algorithm>
#include <cctype>
#include <functional>

#include "util/command_line.hpp"
#include "util/command_line_internal.hpp"
#include "util/text.hpp"

namespace vyr::cmdline {

namespace {

// Left margin of every help row, and also the gap left between the widest left column and the
// texts placed beside it.
constexpr std::size_t kIndent = 2;
// Column of help texts printed below their argument.
constexpr std::size_t kNextLineIndent = 10;
// Width the layout decisions assume; texts are never wrapped.
constexpr std::size_t kLayoutWidth = 100;

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so a multi-byte character
// such as "é" (two bytes) counts as one column while plain ASCII counts one per byte.
std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++width;  // count code points, not continuation bytes
  }
  return width;
}

// The first paragraph of a text, for short help when only a long text exists.
std::string first_paragraph(std::string_view text) {
  // With no blank line, find gives npos and substr(0, npos) keeps the whole text; an empty text
  // gives an empty string.
  auto end = text.find("\n\n");
  return std::string(text.substr(0, end));
}

bool has_value_help(const Arg& arg) {
  return std::any_of(arg.possible_values.begin(), arg.possible_values.end(),
                     [](const PossibleValue& v) { return !v.help.empty(); });
}

// Whether --help shows more than -h for this command.
bool has_long_content(const Command& cmd) {
  // When this is false, help_page renders --help exactly like -h, so long help only changes layout
  // when it has something extra to show.
  if (!cmd.long_about.empty()) return true;
  return std::any_of(cmd.args.begin(), cmd.args.end(), [](const Arg& a) {
    return !a.hidden && (!a.long_help.empty() || (a.kind == ValueKind::Choice && has_value_help(a)));
  });
}

// One entry of a help section: the left column and what goes beside or below it.
struct Row {
  std::string left;
  std::string text;                  // help text (long text in long mode)
  std::vector<std::string> annotations;  // "[default: .]", "[possible values: ...]", "[aliases: ...]"
  std::vector<std::string> values;   // "- name: help" lines of long help
};

// Builds "-o, --output <OUTPUT>"; without a short name the four spaces stand in for "-o, " so long
// names line up in one column, e.g. "    --output <OUTPUT>".
std::string arg_left(const Arg& arg) {
  if (arg.positional) return arg.display();
  std::string left;
  if (arg.short_name) {
    left += '-';
    left += arg.short_name;
    if (!arg.long_name.empty()) left += ", ";
  } else {
    left += "    ";
  }
  if (!arg.long_name.empty()) left += "--" + arg.long_name;
  if (arg.takes_value()) left += " " + arg.value_placeholder();
  return left;
}

Row arg_row(const Arg& arg, bool long_mode) {
  Row row;
  row.left = arg_left(arg);
  // The long text is used only in long mode and only when one is set; otherwise the short help is
  // kept.
  row.text = long_mode && !arg.long_help.empty() ? arg.long_help : arg.help;
  // Only value-taking arguments show their default, so flags never get a "[default: ...]" note.
  if (arg.takes_value() && arg.default_value) row.annotations.push_back("[default: " + *arg.default_value + "]");
  // In long mode, a value list with at least one described value replaces the inline "[possible
  // values: ...]" annotation below.
  bool value_list = long_mode && has_value_help(arg);
  if (arg.kind == ValueKind::Choice && !value_list) {
    std::vector<std::string> names;
    for (const auto& v : arg.possible_values) names.push_back(v.name);
    row.annotations.push_back("[possible values: " + join(names, ", ") + "]");
  }
  std::vector<std::string> aliases;
  for (const auto& a : arg.short_aliases) {
    if (a.visibility == Visibility::Visible) aliases.push_back(std::string("-") + a.name);
  }
  for (const auto& a : arg.long_aliases) {
    if (a.visibility == Visibility::Visible) aliases.push_back("--" + a.name);
  }
  if (!aliases.empty()) row.annotations.push_back("[aliases: " + join(aliases, ", ") + "]");
  if (value_list) {
    // Pads every described value to the longest name so the texts line up: for names "a" and "bbb"
    // this gives "- a:   text" and "- bbb: text" (3 - 1 + 1 = 3 spaces, then 1).
    std::size_t name_width = 0;
    for (const auto& v : arg.possible_values) name_width = std::max(name_width, v.name.size());
    for (const auto& v : arg.possible_values) {
      std::string line = "- " + v.name + ":";
      if (!v.help.empty()) line += std::string(name_width - v.name.size() + 1, ' ') + v.help;
      row.values.push_back(line);
    }
  }
  return row;
}

Row command_row(const Command& sub) {
  Row row;
  row.left = sub.name;
  // A subcommand with only a long description shows its first paragraph here.
  row.text = sub.about.empty() ? first_paragraph(sub.long_about) : sub.about;
  std::vector<std::string> aliases;
  for (const auto& a : sub.aliases) {
    if (a.visibility == Visibility::Visible) aliases.push_back(a.name);
  }
  if (!aliases.empty()) row.annotations.push_back("[aliases: " + join(aliases, ", ") + "]");
  return row;
}

// Joins help and annotations with single spaces, with no leading space when the help is empty.
std::string inline_text(const Row& row) {
  std::string text = row.text;
  for (const auto& note : row.annotations) {
    if (!text.empty()) text += ' ';
    text += note;
  }
  return text;
}

// Indents every non-empty line; empty lines stay empty.
std::string indent_lines(std::string_view text, std::size_t width) {
  std::string out;
  std::string pad(width, ' ');
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(start, end - start);
    if (!line.empty()) out += pad;
    out += line;
    if (end == text.size()) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

// The text below an argument in long help: paragraphs, spec lines, the value list.
std::string block_text(const Row& row) {
  // Text, annotations and value list are separated by a blank line; the annotations themselves go
  // one per line.
  std::vector<std::string> blocks;
  if (!row.text.empty()) blocks.push_back(row.text);
  if (!row.annotations.empty()) blocks.push_back(join(row.annotations, "\n"));
  if (!row.values.empty()) blocks.push_back("Possible values:\n" + join(row.values, "\n"));
  return join(blocks, "\n\n");
}

enum class Layout { SameLine, NextLine, Long };

struct Section {
  std::string heading;
  std::vector<Row> rows;
  Layout layout;
};

// `left_width` is the page's widest left column among the sections laid out beside it,
// so that every such section of one page puts its texts at the same column.
std::string render_section(const Section& section, std::size_t left_width) {
  // SameLine pads each left column to left_width plus kIndent, so with left_width 20 a left of
  // width 8 gets 14 spaces and the text starts at column 24; rows without text get no padding.
  // Other layouts print the text on the following lines at column 10, and Long also puts a blank
  // line between rows.
  std::string out = styled_heading(section.heading);
  for (std::size_t i = 0; i < section.rows.size(); ++i) {
    const Row& row = section.rows[i];
    out += '\n';
    if (section.layout == Layout::Long && i > 0) out += '\n';
    out += std::string(kIndent, ' ') + row.left;
    if (section.layout == Layout::SameLine) {
      std::string text = inline_text(row);
      if (!text.empty()) {
        out += std::string(left_width - display_width(row.left) + kIndent, ' ');
        out += text;
      }
      continue;
    }
    std::string text = section.layout == Layout::Long ? block_text(row) : inline_text(row);
    if (!text.empty()) out += '\n' + indent_lines(text, kNextLineIndent);
  }
  return out;
}

// Lays the sections out as one page: the sections that put their texts beside the left
// column share its width, and when that column leaves too little room they all put
// their texts below it instead, as long help does.
std::string render_page(std::vector<Section> sections) {
  // Only SameLine sections set the shared width, because the other layouts never put text beside
  // the left column.
  std::size_t left_width = 0;
  for (const auto& section : sections) {
    if (section.layout != Layout::SameLine) continue;
    for (const auto& row : section.rows) left_width = std::max(left_width, display_width(row.left));
  }
  std::size_t taken = kIndent + left_width + kIndent;
  // Crowded means the left part takes over 40% of the layout width, i.e. taken > 40, which is a
  // left_width above 36 columns.
  bool crowded = taken * 10 > kLayoutWidth * 4;
  // Overflowing means at least one row's joined text would end past column 100; e.g. taken 42 plus
  // a 60-column text gives 102.
  bool overflows = std::any_of(sections.begin(), sections.end(), [&](const Section& section) {
    return section.layout == Layout::SameLine &&
           std::any_of(section.rows.begin(), section.rows.end(),
                       [&](const Row& r) { return taken + display_width(inline_text(r)) > kLayoutWidth; });
  });
  std::vector<std::string> rendered;
  for (auto& section : sections) {
    // Both conditions are needed; a wide left column alone, or one long text alone, keeps texts
    // beside it. The sections were taken by value, so changing the layout here leaves the caller's
    // data alone.
    if (crowded && overflows && section.layout == Layout::SameLine) section.layout = Layout::NextLine;
    rendered.push_back(render_section(section, left_width));
  }
  return join(rendered, "\n\n");
}

std::string all_args(const Command& cmd, bool long_mode) {
  std::vector<Section> sections;

  std::vector<Row> commands;
  for (const auto& sub : cmd.subcommands) {
    if (!sub.hidden) commands.push_back(command_row(sub));
  }
  // Subcommands are always listed beside their names, even in long help.
  if (!commands.empty()) sections.push_back({"Commands", std::move(commands), Layout::SameLine});

  Layout arg_layout = long_mode ? Layout::Long : Layout::SameLine;
  std::vector<Row> positionals;
  std::vector<Row> options;
  std::vector<std::string> headings;
  for (const auto& arg : cmd.args) {
    if (arg.hidden) continue;
    if (!arg.heading.empty()) {
      // Arguments with their own heading are left out of Arguments and Options; the headings are
      // collected in order of first appearance and rendered after those two.
      if (std::find(headings.begin(), headings.end(), arg.heading) == headings.end()) headings.push_back(arg.heading);
      continue;
    }
    (arg.positional ? positionals : options).push_back(arg_row(arg, long_mode));
  }
  if (!positionals.empty()) sections.push_back({"Arguments", std::move(positionals), arg_layout});
  if (!options.empty()) sections.push_back({"Options", std::move(options), arg_layout});
  for (const auto& heading : headings) {
    std::vector<Row> rows;
    // A second pass per heading keeps the declaration order within each custom section.
    for (const auto& arg : cmd.args) {
      if (!arg.hidden && arg.heading == heading) rows.push_back(arg_row(arg, long_mode));
    }
    sections.push_back({heading, std::move(rows), arg_layout});
  }
  return render_page(std::move(sections));
}

constexpr std::string_view kDefaultTemplate =
    "{before-help}{about-with-newline}\n{usage-heading} {usage}\n\n{all-args}{after-help}";

}  // namespace

std::string Arg::value_placeholder() const {
  // With no value name the id is upper-cased, so id "path" gives "<PATH>".
  return "<" + (value_name.empty() ? detail::upper_id(id) : value_name) + ">";
}

std::string Arg::display() const {
  if (positional) {
    std::string out = value_placeholder();
    // An optional positional swaps the angle brackets for square ones, "<SLUG>" becoming "[SLUG]";
    // a repeatable one then gets "..." appended.
    if (!required) out = "[" + out.substr(1, out.size() - 2) + "]";
    if (repeatable) out += "...";
    return out;
  }
  // An option is named by its long name when it has one, and by "-c" only otherwise.
  std::string out = long_name.empty() ? std::string("-") + short_name : "--" + long_name;
  if (takes_value()) out += " " + value_placeholder();
  return out;
}

namespace detail {

std::string upper_id(std::string_view id) {
  std::string out(id);
  // Cast to unsigned char first, since std::toupper is undefined for negative char values other
  // than EOF.
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::vector<const Command*> command_chain(const Command& root, const std::vector<std::string>& path) {
  std::vector<const Command*> chain{&root};
  for (const auto& name : path) {
    const Command* next = chain.back()->find_subcommand(name);
    // An unknown name ends the walk, so a partly wrong path yields the deepest command found
    // instead of an error.
    if (!next) break;
    chain.push_back(next);
  }
  return chain;
}

std::string usage_for(const std::vector<const Command*>& chain) {
  std::vector<std::string> parts;
  for (const auto* c : chain) parts.push_back(c->name);
  const Command& cmd = *chain.back();
  // "[OPTIONS]" appears only if at least one visible optional option exists other than help and
  // version; required options are listed one by one after it, then the visible positionals, then
  // the subcommand placeholder.
  bool optional_options = std::any_of(cmd.args.begin(), cmd.args.end(), [](const Arg& a) {
    return !a.positional && !a.hidden && !a.required && a.action != ArgAction::Help &&
           a.action != ArgAction::Version;
  });
  if (optional_options) parts.push_back("[OPTIONS]");
  for (const auto& a : cmd.args) {
    if (!a.positional && !a.hidden && a.required) parts.push_back(a.display());
  }
  for (const auto& a : cmd.args) {
    if (a.positional && !a.hidden) parts.push_back(a.display());
  }
  if (!cmd.subcommands.empty()) parts.push_back(cmd.subcommand_required ? "<COMMAND>" : "[COMMAND]");
  return join(parts, " ");
}

std::string help_page(const std::vector<const Command*>& chain, bool long_help, bool colour) {
  const Command& cmd = *chain.back();
  bool long_mode = long_help && has_long_content(cmd);
  // Long help prefers long_about; otherwise about, falling back to the first paragraph of
  // long_about.
  std::string about = long_mode && !cmd.long_about.empty() ? cmd.long_about
                      : cmd.about.empty()                  ? first_paragraph(cmd.long_about)
                                                           : cmd.about;
  std::string_view layout = cmd.help_template ? std::string_view(*cmd.help_template) : kDefaultTemplate;
  // One pass over the layout, so that inserted texts are never scanned for placeholders.
  const std::pair<std::string_view, std::function<std::string()>> placeholders[] = {
      {"{before-help}", [] { return std::string(); }},
      {"{about-with-newline}", [&] { return about.empty() ? std::string() : about + "\n"; }},
      {"{usage-heading}", [] { return styled_heading("Usage"); }},
      {"{usage}", [&] { return usage_for(chain); }},
      {"{all-args}", [&] { return all_args(cmd, long_mode); }},
      {"{after-help}", [] { return std::string(); }},
  };
  std::string page;
  // Placeholders are matched at each '{'; an unknown one such as "{x}" is copied character by
  // character, and each value is computed only when its placeholder occurs.
  for (std::size_t i = 0; i < layout.size();) {
    bool replaced = false;
    if (layout[i] == '{') {
      for (const auto& [name, value] : placeholders) {
        if (layout.substr(i, name.size()) == name) {
          page += value();
          i += name.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) page += layout[i++];
  }
  // Every page ends in exactly one added newline if it lacks one, including an empty page.
  if (page.empty() || page.back() != '\n') page += '\n';
  // Headings always carry styling, so without colour it is removed here from the finished page.
  return colour ? page : strip_styling(page);
}

}  // namespace detail

std::string render_help(const Command& root, const std::vector<std::string>& path, bool long_help, bool colour) {
  return detail::help_page(detail::command_chain(root, path), long_help, colour);
}

std::string usage_line(const Command& root, const std::vector<std::string>& path) {
  return detail::usage_for(detail::command_chain(root, path));
}

std::string styled_heading(std::string_view word) {
  std::string out(kStyleHeading);
  out += word;
  out += ':';
  out += kStyleReset;
  return out;
}

std::string strip_styling(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only sequences of ESC, '[', digits or ';' and a final 'm' are removed; any other or
    // unfinished escape is copied unchanged.
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t j = i + 2;
      while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == ';')) ++j;
      if (j < text.size() && text[j] == 'm') {
        // Jumping to the 'm' lets the loop's increment step past the whole sequence.
        i = j;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace vyr::cmdline
