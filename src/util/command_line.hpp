// A small command-line parser over a command tree declared as data.
//
// The tree (Command with Args and subcommands) is built once per run. Parsing
// returns either the matches of every level of the chosen subcommand path, or an
// exit request (help, version or a usage error) that the caller prints and exits
// with; the parser itself never prints and never exits, so tests run it in-process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vyr::cmdline {

enum class Visibility { Visible, Hidden };

// What an argument does when it is given.
enum class ArgAction {
  Value,    // takes one value per occurrence
  Flag,     // no value; present means true
  Help,     // prints help (-h short, --help long) and exits 0
  Version,  // prints "<name> <version>" and exits 0
};

// How a value is checked.
enum class ValueKind {
  Text,     // any string
  Path,     // any non-empty string
  Integer,  // unsigned whole number within [min, max]
  Choice,   // one of the possible values, compared case-sensitively
};

struct PossibleValue {
  std::string name;
  // Shown in long help as "- name: help"; empty for none.
  std::string help;
};

struct LongAlias {
  std::string name;
  Visibility visibility;
};

struct ShortAlias {
  char name;
  Visibility visibility;
};

// One argument: an option (with a short and/or long name) or a positional.
// Setters return *this so declarations read as one expression.
struct Arg {
  std::string id;
  bool positional = false;
  ArgAction action = ArgAction::Value;
  char short_name = 0;
  std::string long_name;
  std::vector<ShortAlias> short_aliases;
  std::vector<LongAlias> long_aliases;
  // Shown as <VALUE_NAME>; the upper-cased id when empty.
  std::string value_name;
  ValueKind kind = ValueKind::Text;
  std::uint64_t min = 0;
  std::uint64_t max = 0;
  std::vector<PossibleValue> possible_values;
  std::optional<std::string> default_value;
  bool required = false;
  bool repeatable = false;
  bool hidden = false;
  std::string help;
  // Shown by --help instead of `help`; empty for none.
  std::string long_help;
  // The help section the argument is listed under; empty for the default ones.
  std::string heading;
  // Ids of arguments of the same command that may not be given together with this one.
  std::vector<std::string> conflicts;

  static Arg make_positional(std::string id);
  static Arg make_option(std::string id, std::string long_name);
  static Arg make_flag(std::string id, std::string long_name);

  Arg& short_flag(char c) { short_name = c; return *this; }
  Arg& alias(std::string name, Visibility v) { long_aliases.push_back({std::move(name), v}); return *this; }
  Arg& short_alias(char c, Visibility v) { short_aliases.push_back({c, v}); return *this; }
  Arg& value(std::string name) { value_name = std::move(name); return *this; }
  Arg& path() { kind = ValueKind::Path; return *this; }
  Arg& integer(std::uint64_t lo, std::uint64_t hi) { kind = ValueKind::Integer; min = lo; max = hi; return *this; }
  Arg& choices(std::vector<PossibleValue> values) { kind = ValueKind::Choice; possible_values = std::move(values); return *this; }
  Arg& default_to(std::string v) { default_value = std::move(v); return *this; }
  Arg& require() { required = true; return *this; }
  Arg& repeat() { repeatable = true; return *this; }
  Arg& hide() { hidden = true; return *this; }
  Arg& describe(std::string text) { help = std::move(text); return *this; }
  Arg& describe_long(std::string text) { long_help = std::move(text); return *this; }
  Arg& under(std::string section) { heading = std::move(section); return *this; }
  Arg& conflicts_with(std::string other_id) { conflicts.push_back(std::move(other_id)); return *this; }

  bool takes_value() const { return action == ArgAction::Value; }
  // "<PATH>" style value placeholder.
  std::string value_placeholder() const;
  // How messages name the argument: "--name <NAME>", "--yes", "-x", "<SLUG>".
  std::string display() const;
};

struct CommandAlias {
  std::string name;
  Visibility visibility;
};

// One command of the tree.
struct Command {
  std::string name;
  std::vector<CommandAlias> aliases;
  std::string about;
  // Shown by --help instead of `about`; empty for none.
  std::string long_about;
  bool hidden = false;
  // Printed by an argument with ArgAction::Version.
  std::string version;
  std::vector<Arg> args;
  std::vector<Command> subcommands;
  bool subcommand_required = false;
  // Help page layout with the placeholders {before-help}, {about-with-newline},
  // {usage-heading}, {usage}, {all-args} and {after-help}; none for the default layout.
  std::optional<std::string> help_template;
  // Set by finalize() on the generated `help` subcommand.
  bool is_help_command = false;

  explicit Command(std::string n) : name(std::move(n)) {}

  Command& describe(std::string text) { about = std::move(text); return *this; }
  Command& describe_long(std::string text) { long_about = std::move(text); return *this; }
  Command& alias(std::string n, Visibility v) { aliases.push_back({std::move(n), v}); return *this; }
  Command& hide() { hidden = true; return *this; }
  Command& arg(Arg a) { args.push_back(std::move(a)); return *this; }
  Command& subcommand(Command c) { subcommands.push_back(std::move(c)); return *this; }
  Command& require_subcommand() { subcommand_required = true; return *this; }

  // The subcommand with this name or alias; null when none.
  const Command* find_subcommand(std::string_view name_or_alias) const;
  Command* find_subcommand(std::string_view name_or_alias);

  // Adds the -h/--help flag to every command and a `help` subcommand to every
  // command that has subcommands. Call once, after the tree is complete.
  void finalize();
};

// Whether rendered text may carry terminal styling, per output stream.
struct Styling {
  bool stdout_colour = false;
  bool stderr_colour = false;
};

enum class ValueSource { CommandLine, Default };

// The value of a flag: given on the command line, or absent (a default).
inline constexpr std::string_view kFlagGiven = "true";
inline constexpr std::string_view kFlagAbsent = "false";

// One argument that has values at one level, given on the command line or defaulted.
// Every flag of the level has one, so that a reader can tell "false" from "not declared".
struct MatchedArg {
  std::string id;
  std::string long_name;
  char short_name = 0;
  bool positional = false;
  std::vector<std::string> values;
  ValueSource source = ValueSource::CommandLine;
};

// One level of the chosen subcommand path.
struct MatchedLevel {
  // Canonical name, also when an alias was typed.
  std::string name;
  // Arguments present at this level, in declaration order.
  std::vector<MatchedArg> args;

  const MatchedArg* find(std::string_view id) const;
};

// What a successful parse yields: the root level first, then one level per subcommand.
struct ParseResult {
  std::vector<MatchedLevel> levels;

  // Canonical subcommand names below the root ("connections", "create").
  std::vector<std::string> command_path() const;
};

enum class OutputStream { Stdout, Stderr };

// The parser's request to end the process: print `text` on `stream`, exit with `status`.
struct ParseExit {
  OutputStream stream = OutputStream::Stdout;
  int status = 0;
  std::string text;
};

using ParseOutcome = std::variant<ParseResult, ParseExit>;

// Parses args (args[0] being the command name as invoked, which is ignored) with the
// finalized tree. Help and version give status 0 on stdout, usage errors status 2 on stderr.
ParseOutcome parse(const Command& root, const std::vector<std::string>& args, const Styling& styling);

// The help page of the command at `path` (canonical names below the root).
std::string render_help(const Command& root, const std::vector<std::string>& path, bool long_help, bool colour);

// A usage error in the parser's format, for checks made after parsing.
std::string render_usage_error(const Command& root, const std::vector<std::string>& path, std::string_view message,
                               bool colour);

// "vyr deploy [OPTIONS] [PATH]" for the command at `path`.
std::string usage_line(const Command& root, const std::vector<std::string>& path);

// Terminal styling sequences (ECMA-48 SGR) the parser uses.
inline constexpr std::string_view kStyleHeading = "\x1b[1m\x1b[4m";
inline constexpr std::string_view kStyleError = "\x1b[1m\x1b[31m";
inline constexpr std::string_view kStyleReset = "\x1b[0m";

// "Word:" in the heading style; the renderers drop the styling for output without colour.
std::string styled_heading(std::string_view word);

// Removes SGR sequences, for output without colour.
std::string strip_styling(std::string_view text);

}  // namespace vyr::cmdline
