// The command-line parser: one left-to-right pass over the arguments, level by level.
#include "util/command_line.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "util/command_line_internal.hpp"
#include "util/jaro_winkler.hpp"
#include "util/utf8.hpp"

namespace vyr::cmdline {

namespace {

// A suggestion needs a Jaro-Winkler score strictly above this value; a score of exactly 0.8 gives
// no tip.
constexpr double kTipThreshold = 0.8;

// A user-supplied text inside single quotes, with control characters and bytes
// that are not UTF-8 written as \xNN so that they cannot drive the terminal.
std::string quoted_input(std::string_view value) { return "'" + escape_control_chars(value) + "'"; }

// Lists every possible value in declaration order; values "a" and "b" give "  [possible values: a,
// b]".
std::string possible_values_line(const Arg& arg) {
  std::string line = "  [possible values: ";
  for (std::size_t i = 0; i < arg.possible_values.size(); ++i) {
    if (i) line += ", ";
    line += arg.possible_values[i].name;
  }
  return line + "]";
}

// The candidate most like `typed`, when it is alike enough to suggest.
std::optional<std::string> closest(std::string_view typed, const std::vector<std::string>& candidates) {
  // The best score starts at the threshold, so a candidate must beat it. Of two equal scores the
  // earlier candidate wins, and an empty list gives none.
  std::optional<std::string> best;
  double best_score = kTipThreshold;
  for (const auto& c : candidates) {
    double score = jaro_winkler(typed, c);
    if (score > best_score) {
      best_score = score;
      best = c;
    }
  }
  return best;
}

// Styling codes are always written and then stripped when colour is off, so both forms have the
// same layout. That layout is the error line, extra lines, a blank line, the optional tip with its
// own blank line, the usage line of the chain and the help hint.
std::string format_usage_error(const std::vector<const Command*>& chain, std::string_view message,
                               const std::vector<std::string>& extra_lines, const std::optional<std::string>& tip,
                               bool colour) {
  std::string text(kStyleError);
  text += "error:";
  text += kStyleReset;
  text += " ";
  text += message;
  text += "\n";
  for (const auto& line : extra_lines) text += line + "\n";
  text += "\n";
  if (tip) text += "  tip: " + *tip + "\n\n";
  text += styled_heading("Usage") + " " + detail::usage_for(chain) + "\n\nFor more information, try '--help'.\n";
  return colour ? text : strip_styling(text);
}

// Thrown inside the parser to end the parse with a usage error; parse() turns it into its
// result. Help and version end the parse without an exception (they are the common exits).
struct Stop {
  ParseExit exit;
};

// Holds the state of one parse: the chain of entered commands, one MatchedLevel per command in
// m_result, and per-level bookkeeping that enter() resets. A parse ends when the arguments run
// out, when help or version sets m_exit, or when fail() throws Stop.
class Parser {
 public:
  Parser(const Command& root, const Styling& styling) : m_root(root), m_styling(styling) {}

  ParseOutcome run(const std::vector<std::string>& args) {
    enter(m_root);
    // args[0] is the program name and is skipped. After "--" every token goes to word(), and a
    // lone "-" fails both dash tests, so it goes there too. The loop stops as soon as m_exit is
    // set, leaving later tokens unread.
    for (m_pos = 1; m_pos < args.size() && !m_exit; ++m_pos) {
      const std::string& token = args[m_pos];
      // The subcommand word itself is counted on the old level, because enter() resets the count
      // just after. So a bare subcommand with nothing after it leaves 0 here.
      ++m_level_tokens;
      if (!m_only_positionals && token == "--") {
        m_only_positionals = true;
      } else if (!m_only_positionals && token.size() > 2 && token.compare(0, 2, "--") == 0) {
        long_option(args, token);
      } else if (!m_only_positionals && token.size() > 1 && token[0] == '-') {
        short_cluster(args, token);
      } else {
        word(args, token);
      }
    }
    if (m_exit) return std::move(*m_exit);
    const Command& cmd = *m_chain.back();
    if (cmd.subcommand_required) {
      // A level that got no tokens shows its help on stderr with status 2. Any token on it that
      // was not a subcommand (an option, say) leads to the "requires a subcommand" error, which
      // lists the visible subcommands.
      if (m_level_tokens == 0) return help_exit(OutputStream::Stderr, 2, false);
      std::string names;
      for (const auto& sub : cmd.subcommands) {
        if (sub.hidden) continue;
        if (!names.empty()) names += ", ";
        names += sub.name;
      }
      fail("'" + command_words() + "' requires a subcommand but one was not provided", {"  [subcommands: " + names + "]"});
    }
    // Earlier levels were finished in word() when their subcommand was entered; only the last one
    // is finished here.
    finish_level();
    return std::move(m_result);
  }

 private:
  const Command& m_root;
  Styling m_styling;
  ParseResult m_result;
  std::vector<const Command*> m_chain;
  // Ids of the current level's arguments in the order they were first given.
  std::vector<std::string> m_given;
  // Index, among the current command's positionals, of the next one to fill. A repeatable
  // positional never advances it, so it takes every later word.
  std::size_t m_next_positional = 0;
  std::size_t m_level_tokens = 0;
  std::size_t m_pos = 0;
  bool m_only_positionals = false;
  // Set by help and version: the parse ends there, with this result.
  std::optional<ParseExit> m_exit;

  // Only the newest command's arguments are searched from now on, so an option of a parent given
  // after a subcommand is reported as unexpected.
  void enter(const Command& cmd) {
    m_chain.push_back(&cmd);
    m_result.levels.push_back(MatchedLevel{cmd.name, {}});
    m_given.clear();
    m_next_positional = 0;
    m_level_tokens = 0;
  }

  const Command& current() const { return *m_chain.back(); }
  MatchedLevel& level() { return m_result.levels.back(); }

  std::string command_words() const {
    std::string words;
    for (const auto* c : m_chain) {
      if (!words.empty()) words += ' ';
      words += c->name;
    }
    return words;
  }

  // Always throws, so no caller goes on after it. The status is 2 and the usage line names the
  // whole chain so far.
  [[noreturn]] void fail(std::string_view message, const std::vector<std::string>& extra = {},
                         const std::optional<std::string>& tip = std::nullopt) const {
    throw Stop{ParseExit{OutputStream::Stderr, 2,
                         format_usage_error(m_chain, message, extra, tip, m_styling.stderr_colour)}};
  }

  // Colour follows the stream the page will be written to.
  ParseExit help_exit(OutputStream stream, int status, bool long_help) const {
    bool colour = stream == OutputStream::Stdout ? m_styling.stdout_colour : m_styling.stderr_colour;
    return ParseExit{stream, status, detail::help_page(m_chain, long_help, colour)};
  }

  MatchedArg* given(const std::string& id) {
    for (auto& m : level().args) {
      if (m.id == id) return &m;
    }
    return nullptr;
  }

  // Records one occurrence of arg (with its value, for value-taking arguments).
  void record(const Arg& arg, std::optional<std::string> value) {
    // A repeat of a non-repeatable argument fails before its value is checked, and the value is
    // checked before anything is stored, so a bad value leaves the level unchanged. Flags carry
    // the kFlagGiven marker, so each use of a repeatable flag adds one value.
    MatchedArg* m = given(arg.id);
    if (m && !arg.repeatable) fail("the argument '" + arg.display() + "' cannot be used multiple times");
    if (value) check_value(arg, *value);
    if (!m) {
      level().args.push_back(MatchedArg{arg.id, arg.long_name, arg.short_name, arg.positional, {}, ValueSource::CommandLine});
      m = &level().args.back();
      m_given.push_back(arg.id);
    }
    if (value) m->values.push_back(std::move(*value));
  }

  void check_value(const Arg& arg, const std::string& value) const {
    // Only Path values may hold bytes that are not UTF-8; every other kind is refused here, before
    // the checks for its kind.
    if (arg.kind != ValueKind::Path && !is_valid_utf8(value)) {
      fail("invalid UTF-8 was detected in one or more arguments");
    }
    std::string invalid = "invalid value " + quoted_input(value) + " for '" + arg.display() + "'";
    switch (arg.kind) {
      case ValueKind::Text:
        return;
      case ValueKind::Path:
        // An empty value counts as missing for paths, choices and integers; Text has already
        // returned and accepts "".
        if (value.empty()) missing_value(arg);
        return;
      case ValueKind::Choice: {
        if (value.empty()) missing_value(arg);
        for (const auto& v : arg.possible_values) {
          if (v.name == value) return;
        }
        fail(invalid, {possible_values_line(arg)});
      }
      case ValueKind::Integer: {
        if (value.empty()) missing_value(arg);
        std::string_view digits = value;
        // A leading '-' is accepted only so that the range message can be shown. For 0..=10, "-3"
        // gives "-3 is not in 0..=10" instead of "expected a whole number".
        bool negative = !digits.empty() && digits[0] == '-';
        if (negative) digits.remove_prefix(1);
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
          fail(invalid + ": expected a whole number");
        }
        std::uint64_t n = 0;
        // Digits that overflow 64 bits make from_chars fail, and that also ends in the range
        // message.
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        bool in_range = !negative && ec == std::errc() && ptr == digits.data() + digits.size() && n >= arg.min &&
                        n <= arg.max;
        if (!in_range) {
          fail(invalid + ": " + value + " is not in " + std::to_string(arg.min) + "..=" + std::to_string(arg.max));
        }
        return;
      }
    }
  }

  [[noreturn]] void missing_value(const Arg& arg, const std::optional<std::string>& next = std::nullopt) const {
    std::vector<std::string> extra;
    if (arg.kind == ValueKind::Choice) extra.push_back(possible_values_line(arg));
    std::optional<std::string> tip;
    // Set when the next argument was refused because it starts with '-'. For --name -x the tip
    // suggests '--name=-x'; a short-only option is spelled "-c=-x", which short_cluster accepts by
    // dropping the '='.
    if (next) {
      std::string spelled = arg.long_name.empty() ? std::string("-") + arg.short_name : "--" + arg.long_name;
      tip = "to pass " + quoted_input(*next) + " as the value, use " + quoted_input(spelled + "=" + *next);
    }
    fail("a value is required for '" + arg.display() + "' but none was supplied", extra, tip);
  }

  // The value of a value-taking option given without an inline value: the next argument.
  std::string next_value(const std::vector<std::string>& args, const Arg& arg) {
    // A following token of two or more characters that starts with '-' is never taken as the
    // value, even a negative number such as -5; a lone "-" is taken. Advancing m_pos makes the
    // main loop skip the value, so it is not counted in m_level_tokens.
    if (m_pos + 1 >= args.size()) missing_value(arg);
    const std::string& next = args[m_pos + 1];
    if (next.size() > 1 && next[0] == '-') missing_value(arg, next);
    ++m_pos;
    return next;
  }

  void act(const Arg& arg, bool long_form, std::optional<std::string> value) {
    switch (arg.action) {
      // Help and version record nothing; setting m_exit ends the main loop. --help asks for the
      // long page, -h for the short one.
      case ArgAction::Help:
        m_exit = help_exit(OutputStream::Stdout, 0, long_form);
        return;
      case ArgAction::Version:
        // The root's name with the version of the command reached so far.
        m_exit = ParseExit{OutputStream::Stdout, 0, m_root.name + " " + current().version + "\n"};
        return;
      case ArgAction::Flag:
        record(arg, std::string(kFlagGiven));
        return;
      case ArgAction::Value:
        record(arg, std::move(value));
        return;
    }
  }

  // Exact matches only, with no prefix abbreviation. Aliases of every visibility match, although
  // only visible ones are ever suggested.
  const Arg* find_long(std::string_view name) const {
    for (const auto& a : current().args) {
      if (a.positional) continue;
      if (a.long_name == name) return &a;
      for (const auto& alias : a.long_aliases) {
        if (alias.name == name) return &a;
      }
    }
    return nullptr;
  }

  const Arg* find_short(char c) const {
    for (const auto& a : current().args) {
      if (a.positional) continue;
      if (a.short_name == c) return &a;
      for (const auto& alias : a.short_aliases) {
        if (alias.name == c) return &a;
      }
    }
    return nullptr;
  }

  void long_option(const std::vector<std::string>& args, const std::string& token) {
    std::string_view body = std::string_view(token).substr(2);
    std::optional<std::string> inline_value;
    // Only the first '=' splits: "--opt=a=b" gives the value "a=b". "--opt=" gives an empty inline
    // value, which check_value then judges by kind.
    auto eq = body.find('=');
    if (eq != std::string_view::npos) {
      inline_value = std::string(body.substr(eq + 1));
      body = body.substr(0, eq);
    }
    const Arg* arg = find_long(body);
    // unexpected_option never returns, so `arg` is not null below.
    if (!arg) unexpected_option(token, body);
    if (!arg->takes_value()) {
      // A flag given with "=" fails, even with an empty value as in "--flag=".
      if (inline_value) {
        fail("unexpected value " + quoted_input(*inline_value) + " for '" + arg->display() +
             "' found; no more were expected");
      }
      act(*arg, true, std::nullopt);
      return;
    }
    // An inline value wins; only without one is the next argument consumed.
    act(*arg, true, inline_value ? std::move(inline_value) : next_value(args, *arg));
  }

  [[noreturn]] void unexpected_option(const std::string& token, std::string_view name) const {
    std::vector<std::string> candidates;
    // Hidden arguments and aliases that are not visible are never offered as suggestions.
    for (const auto& a : current().args) {
      if (a.positional || a.hidden) continue;
      if (!a.long_name.empty()) candidates.push_back(a.long_name);
      for (const auto& alias : a.long_aliases) {
        if (alias.visibility == Visibility::Visible) candidates.push_back(alias.name);
      }
    }
    std::optional<std::string> tip;
    if (auto best = closest(name, candidates)) tip = "a similar argument exists: '--" + *best + "'";
    // The similarity tip comes first; otherwise the tip to pass the token after "--", when a
    // positional could take it.
    fail("unexpected argument " + quoted_input(token) + " found", {}, tip ? tip : value_tip(token));
  }

  // For an unknown dash word where a positional could still take it.
  std::optional<std::string> value_tip(const std::string& token) const {
    // A tip appears only while a positional slot is open: one not yet filled, or a repeatable one.
    std::size_t index = 0;
    for (const auto& a : current().args) {
      if (!a.positional) continue;
      if (a.repeatable || index++ >= m_next_positional) {
        return "to pass " + quoted_input(token) + " as a value, use " + quoted_input("-- " + token);
      }
    }
    return std::nullopt;
  }

  // Each character after '-' is a short option, so "-ab" gives two flags. The first value-taking
  // option takes the rest of the token, as in "-ovalue" or "-o=value" (one '=' dropped), or the
  // next argument when nothing follows. An unknown character fails with only that character named.
  void short_cluster(const std::vector<std::string>& args, const std::string& token) {
    for (std::size_t i = 1; i < token.size(); ++i) {
      const Arg* arg = find_short(token[i]);
      if (!arg) fail("unexpected argument " + quoted_input(std::string("-") + token[i]) + " found", {}, value_tip(token));
      if (!arg->takes_value()) {
        act(*arg, false, std::nullopt);
        // Help or version inside a cluster stops the rest of it from being read.
        if (m_exit) return;
        continue;
      }
      std::string rest = token.substr(i + 1);
      if (!rest.empty() && rest[0] == '=') rest.erase(0, 1);
      else if (rest.empty()) rest = next_value(args, *arg);
      act(*arg, false, std::move(rest));
      return;
    }
  }

  void word(const std::vector<std::string>& args, const std::string& token) {
    const Command& cmd = current();
    // Subcommand names and aliases are matched before positionals. Unless it comes after "--",
    // such a word never fills a positional of a command that has subcommands.
    if (!m_only_positionals && !cmd.subcommands.empty()) {
      const Command* sub = cmd.find_subcommand(token);
      if (sub && sub->is_help_command) {
        help_subcommand(args);
        return;
      }
      if (sub) {
        // The parent level is checked and given its defaults before the subcommand is entered. A
        // missing required parent argument fails here even when the subcommand's own arguments are
        // fine.
        finish_level();
        enter(*sub);
        return;
      }
    }
    const Arg* slot = next_positional();
    if (!slot) {
      // When no slot is left, a command with subcommands reports an unrecognized subcommand; any
      // other command gets the plain unexpected-argument error.
      if (!cmd.subcommands.empty() && !m_only_positionals) unrecognized_subcommand(cmd, token);
      fail("unexpected argument " + quoted_input(token) + " found");
    }
    record(*slot, token);
  }

  // Claims the slot as it finds it: a non-repeatable positional advances the counter, so the next
  // call returns the following one. With positionals A and B, two calls give A then B, and a third
  // gives null.
  const Arg* next_positional() {
    std::size_t index = 0;
    for (const auto& a : current().args) {
      if (!a.positional) continue;
      if (index++ < m_next_positional) continue;
      if (!a.repeatable) ++m_next_positional;
      return &a;
    }
    return nullptr;
  }

  [[noreturn]] void unrecognized_subcommand(const Command& cmd, const std::string& token) const {
    std::vector<std::string> candidates;
    for (const auto& sub : cmd.subcommands) {
      // Hidden subcommands are left out of suggestions, though find_subcommand still matches them.
      if (sub.hidden) continue;
      candidates.push_back(sub.name);
      for (const auto& alias : sub.aliases) {
        if (alias.visibility == Visibility::Visible) candidates.push_back(alias.name);
      }
    }
    std::optional<std::string> tip;
    if (auto best = closest(token, candidates)) tip = "a similar subcommand exists: '" + *best + "'";
    fail("unrecognized subcommand " + quoted_input(token), {}, tip);
  }

  // `help [COMMAND]...`: the long help of the named command, below the current one.
  void help_subcommand(const std::vector<std::string>& args) {
    // Each remaining argument is looked up under the command before it and pushed on m_chain, so
    // "help a b" shows the page of "a b". m_result's levels do not change; only the chain used for
    // the page grows.
    for (std::size_t i = m_pos + 1; i < args.size(); ++i) {
      const std::string& name = args[i];
      if (name.size() > 1 && name[0] == '-') fail("unexpected argument " + quoted_input(name) + " found");
      const Command* sub = current().find_subcommand(name);
      if (!sub) unrecognized_subcommand(current(), name);
      m_chain.push_back(sub);
    }
    // Always the long page, on stdout with status 0. m_exit stops the main loop before it reaches
    // the names read here.
    m_exit = help_exit(OutputStream::Stdout, 0, true);
  }

  // Checks the finished level (conflicts, then required arguments) and adds defaults.
  void finish_level() {
    const Command& cmd = current();
    // Every pair of given ids is checked both ways, so a conflict declared on either side is
    // enough; the first clashing pair in the order given is reported. arg_by_id finds every id
    // here, since all of them come from this command's arguments.
    for (const auto& id : m_given) {
      const Arg* a = arg_by_id(cmd, id);
      for (const auto& other_id : m_given) {
        if (other_id == id) continue;
        const Arg* b = arg_by_id(cmd, other_id);
        bool clash = std::find(a->conflicts.begin(), a->conflicts.end(), other_id) != a->conflicts.end() ||
                     std::find(b->conflicts.begin(), b->conflicts.end(), id) != b->conflicts.end();
        if (clash) fail("the argument '" + a->display() + "' cannot be used with '" + b->display() + "'");
      }
    }
    std::vector<std::string> missing;
    for (const auto& a : cmd.args) {
      if (a.required && !given(a.id)) missing.push_back("  " + a.display());
    }
    if (!missing.empty()) fail("the following required arguments were not provided:", missing);
    auto& args = level().args;
    for (const auto& a : cmd.args) {
      if (given(a.id)) continue;
      // A flag that was not given gets the kFlagAbsent marker; other arguments get their
      // default_value when they have one. Either way the source is ValueSource::Default.
      std::optional<std::string> fallback = a.action == ArgAction::Flag ? std::string(kFlagAbsent) : a.default_value;
      if (fallback) {
        args.push_back(MatchedArg{a.id, a.long_name, a.short_name, a.positional, {*fallback}, ValueSource::Default});
      }
    }
    // Declaration order, whatever order the arguments came in.
    std::vector<MatchedArg> ordered;
    for (const auto& a : cmd.args) {
      for (auto& m : args) {
        if (m.id == a.id) ordered.push_back(std::move(m));
      }
    }
    args = std::move(ordered);
  }

  static const Arg* arg_by_id(const Command& cmd, std::string_view id) {
    for (const auto& a : cmd.args) {
      if (a.id == id) return &a;
    }
    return nullptr;
  }
};

}  // namespace

// A positional with only its id set; all other fields keep their defaults.
Arg Arg::make_positional(std::string id) {
  Arg a;
  a.id = std::move(id);
  a.positional = true;
  return a;
}

Arg Arg::make_option(std::string id, std::string long_name) {
  Arg a;
  a.id = std::move(id);
  a.long_name = std::move(long_name);
  return a;
}

// An option whose action is Flag, so it takes no value.
Arg Arg::make_flag(std::string id, std::string long_name) {
  Arg a = make_option(std::move(id), std::move(long_name));
  a.action = ArgAction::Flag;
  return a;
}

const Command* Command::find_subcommand(std::string_view name_or_alias) const {
  for (const auto& sub : subcommands) {
    if (sub.name == name_or_alias) return &sub;
    for (const auto& alias : sub.aliases) {
      if (alias.name == name_or_alias) return &sub;
    }
  }
  return nullptr;
}

Command* Command::find_subcommand(std::string_view name_or_alias) {
  // Uses the const overload; the pointer it returns points into this object's own subcommands.
  return const_cast<Command*>(std::as_const(*this).find_subcommand(name_or_alias));
}

void Command::finalize() {
  // Works bottom-up, starting with the subcommands. The help subcommand returns early and gets
  // neither addition. A second call adds nothing, because both checks below then find what the
  // first call added.
  for (auto& sub : subcommands) sub.finalize();
  if (is_help_command) return;
  bool has_help = std::any_of(args.begin(), args.end(), [](const Arg& a) { return a.action == ArgAction::Help; });
  if (!has_help) {
    Arg help = Arg::make_flag("help", "help").short_flag('h').describe("Print help");
    help.action = ArgAction::Help;
    args.push_back(std::move(help));
  }
  // A "help" subcommand is added only when there are subcommands and none is named or aliased
  // "help"; its COMMAND positional is repeatable, for nested names.
  if (!subcommands.empty() && !find_subcommand("help")) {
    Command help("help");
    help.describe("Print this message or the help of the given subcommand(s)");
    help.arg(Arg::make_positional("command").value("COMMAND").repeat().describe("Print help for the subcommand(s)"));
    help.is_help_command = true;
    subcommands.push_back(std::move(help));
  }
}

// Returns the first match. After finish_level each id appears at most once on a level.
const MatchedArg* MatchedLevel::find(std::string_view id) const {
  for (const auto& m : args) {
    if (m.id == id) return &m;
  }
  return nullptr;
}

std::vector<std::string> ParseResult::command_path() const {
  std::vector<std::string> path;
  // levels[0] is the root and is skipped: levels root, a, b give {"a", "b"}.
  for (std::size_t i = 1; i < levels.size(); ++i) path.push_back(levels[i].name);
  return path;
}

ParseOutcome parse(const Command& root, const std::vector<std::string>& args, const Styling& styling) {
  try {
    // Each call builds a fresh Parser. Usage errors arrive as Stop and become their ParseExit;
    // help and version return theirs normally.
    return Parser(root, styling).run(args);
  } catch (Stop& stop) {
    return std::move(stop.exit);
  }
}

std::string render_usage_error(const Command& root, const std::vector<std::string>& path, std::string_view message,
                               bool colour) {
  // For errors found after parsing: the same layout as a parse error, with no extra lines and no
  // tip.
  return format_usage_error(detail::command_chain(root, path), message, {}, std::nullopt, colour);
}

}  // namespace vyr::cmdline
