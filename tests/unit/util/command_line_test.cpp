/*
 * Tests the command-line parser and help renderer against one fixed command tree. fixture_tree
 * declares a root with a version flag and three subcommands carrying options, flags, positionals,
 * aliases, choices, ranges and hidden items, then finalizes it. parse_words runs parse on a single
 * static copy of that tree. exit_of and result_of split the ParseOutcome variant into either an
 * early exit (help, version or usage error, with text, stream and status) or the parsed levels,
 * and record a test failure when the other alternative comes back. The tests compare exact error
 * and help text, and check the source, order and names of recorded values.
 */
#include "util/command_line.hpp"

#include <gtest/gtest.h>

namespace vyr::cmdline {
namespace {

// A small tree that exercises every kind of argument the parser knows.
Command fixture_tree() {
  // This string is what -v and -V print after the program name, as the version cases show.
  Command root("tool");
  root.describe("Does things.");
  root.version = "1.2.3 (abcdef0 2024-01-02)";
  // With a subcommand required, running with no words prints the root help to stderr with status 2
  // instead of parsing.
  root.require_subcommand();
  // -v is the short flag shown in help; -V is a visible short alias, listed as [aliases: -V] on
  // the short page.
  Arg version = Arg::make_flag("version", "version").short_flag('v').short_alias('V', Visibility::Visible);
  // The Version action ends the parse with the version text on stdout, even when a bogus argument
  // follows it.
  version.action = ArgAction::Version;
  root.arg(version.describe("Print version"));

  Command run("run");
  // go is visible and listed as an alias in the root help; r is hidden but still parses, as the
  // lone r value case shows.
  run.alias("go", Visibility::Visible).alias("r", Visibility::Hidden).describe("Run the target");
  // path() lets this value hold bytes that are not valid UTF-8; default_to fills target with .
  // when no positional is given.
  run.arg(Arg::make_positional("target").path().default_to(".").describe("What to run"));
  run.arg(Arg::make_option("name", "name").short_flag('n').describe("A name"));
  // Only the exact choice names are accepted, so FAST is refused; the choice descriptions appear
  // only on the long help page.
  run.arg(Arg::make_option("mode", "mode")
              .choices({{"fast", "Quick and loose"}, {"careful", "Slow and sure"}})
              .default_to("fast")
              .describe("How to run"));
  // The range is inclusive. 0010 is accepted and kept as typed, while 11, -1, an overflowing
  // number and 2x are refused with different reasons.
  run.arg(Arg::make_option("count", "count").integer(1, 10).describe("How many times"));
  // repeat() collects values from -t, --tag and the hidden --label in order; value("TAG") names
  // the placeholder shown in help.
  run.arg(Arg::make_option("tags", "tag").short_flag('t').value("TAG").alias("label", Visibility::Hidden).repeat().describe(
      "A tag (repeatable)"));
  run.arg(Arg::make_flag("yes", "yes").short_flag('y').describe("Skip questions"));
  // The conflict is declared on quiet only, yet the usage errors show it holds in both orders,
  // naming the flag given first as the argument.
  run.arg(Arg::make_flag("quiet", "quiet").short_flag('q').conflicts_with("verbose").describe("Say less"));
  // describe_long replaces the short text only on the long help page.
  run.arg(Arg::make_flag("verbose", "verbose").describe("Say more").describe_long("Say more.\n\nEvery step is shown."));
  // hide() keeps --secret out of both help pages, while it still parses.
  run.arg(Arg::make_option("secret", "secret").hide().describe("Not shown"));
  // under("Output") moves this option into its own help section after Options.
  run.arg(Arg::make_option("out", "out").path().under("Output").describe("Where to write"));

  Command key("key");
  key.describe("Needs a key");
  // Both are required, so a bare key lists them in declaration order, and the usage line shows
  // them without brackets.
  key.arg(Arg::make_option("key", "key").require().describe("The key"));
  key.arg(Arg::make_positional("item").require().describe("The item"));

  Command group("group");
  group.describe("A group").alias("grp", Visibility::Hidden).require_subcommand();
  group.subcommand(Command("one").describe("First"));
  // two is hidden, so it is missing from group's help but can still be reached as a subcommand.
  group.subcommand(Command("two").describe("Second").hide());

  root.subcommand(std::move(run)).subcommand(std::move(key)).subcommand(std::move(group));
  // Finalized only after every subcommand is attached; the rendered pages include -h/--help and a
  // help subcommand that are never declared here.
  root.finalize();
  return root;
}

std::vector<std::string> argv(std::initializer_list<std::string> words) {
  // The program name comes first, as in a real argv, so each test passes only the words after it.
  std::vector<std::string> out{"tool"};
  out.insert(out.end(), words);
  return out;
}

ParseOutcome parse_words(std::initializer_list<std::string> words, Styling styling = {}) {
  // Built on the first call and shared by every later one, so each case parses against the same
  // finalized tree.
  static const Command tree = fixture_tree();
  return parse(tree, argv(words), styling);
}

ParseExit exit_of(const ParseOutcome& outcome) {
  if (auto* e = std::get_if<ParseExit>(&outcome)) return *e;
  ADD_FAILURE() << "expected the parser to exit";
  // Records the failure and returns an empty ParseExit so the caller's checks still run on default
  // values.
  return {};
}

ParseResult result_of(const ParseOutcome& outcome) {
  if (auto* r = std::get_if<ParseResult>(&outcome)) return *r;
  ADD_FAILURE() << "unexpected exit: " << std::get<ParseExit>(outcome).text;
  return {};
}

std::vector<std::string> values(const ParseResult& r, std::string_view id) {
  // Looks only at the deepest level, the subcommand finally chosen; an id that is missing yields
  // an empty list rather than a failure.
  const auto* m = r.levels.back().find(id);
  return m ? m->values : std::vector<std::string>{};
}

// With no newline, find returns npos and substr keeps the whole text.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(CommandLineParse, ValueForms) {
  struct Case {
    std::initializer_list<std::string> words;
    const char* id;
    std::vector<std::string> want;
  };
  // The cases cover the spaced, attached and = forms, and an empty value after =. -yn shows a
  // cluster ending in an option that takes the next word. A lone - and any word after -- are taken
  // as values. The hidden alias r falls back to the positional default.
  const Case cases[] = {
      {{"run", "--name", "x"}, "name", {"x"}},
      {{"run", "--name=x"}, "name", {"x"}},
      {{"run", "--name="}, "name", {""}},
      {{"run", "--name=a=b"}, "name", {"a=b"}},
      {{"run", "-n", "x"}, "name", {"x"}},
      {{"run", "-nx"}, "name", {"x"}},
      {{"run", "-n=x"}, "name", {"x"}},
      {{"run", "-yn", "x"}, "name", {"x"}},
      {{"run", "--out", "-"}, "out", {"-"}},
      {{"run", "-"}, "target", {"-"}},
      {{"run", "--", "-n"}, "target", {"-n"}},
      {{"run", "--", "--"}, "target", {"--"}},
      {{"run", "-t", "a", "--tag", "b", "-tc", "--label=d"}, "tags", {"a", "b", "c", "d"}},
      {{"run", "--count", "0010"}, "count", {"0010"}},
      {{"run", "--secret", "s"}, "secret", {"s"}},
      {{"r"}, "target", {"."}},
  };
  for (const auto& c : cases) {
    auto r = result_of(parse_words(c.words));
    // Failures are labelled with the first and last word, which is enough to tell the cases apart.
    EXPECT_EQ(values(r, c.id), c.want) << *c.words.begin() << " ... " << *(c.words.end() - 1);
  }
}

TEST(CommandLineParse, RecordsCanonicalPathSourcesAndNames) {
  // The alias go and the cluster -yq resolve to the canonical command and flags.
  auto r = result_of(parse_words({"go", "-yq", "--count", "3", "--label", "x", "there"}));
  ASSERT_EQ(r.levels.size(), 2u);
  EXPECT_EQ(r.levels[0].name, "tool");
  // command_path leaves out the root and gives canonical names, not the aliases go and grp typed
  // here.
  EXPECT_EQ(r.command_path(), std::vector<std::string>{"run"});
  const auto& level = r.levels[1];
  // Declaration order, defaults included with their source.
  std::vector<std::string> ids;
  for (const auto& m : level.args) ids.push_back(m.id);
  // name, secret and out were not given and have no default, so they are absent; mode and the
  // unset flags appear through their defaults.
  EXPECT_EQ(ids, (std::vector<std::string>{"target", "mode", "count", "tags", "yes", "quiet", "verbose"}));
  EXPECT_EQ(level.find("mode")->source, ValueSource::Default);
  EXPECT_EQ(level.find("mode")->values, std::vector<std::string>{"fast"});
  EXPECT_EQ(level.find("count")->source, ValueSource::CommandLine);
  EXPECT_EQ(level.find("tags")->long_name, "tag");
  EXPECT_EQ(level.find("yes")->short_name, 'y');
  EXPECT_TRUE(level.find("target")->positional);
  EXPECT_EQ(level.find("target")->source, ValueSource::CommandLine);
  // Every flag is there: "true" when given, a defaulted "false" otherwise.
  EXPECT_EQ(level.find("yes")->values, std::vector<std::string>{"true"});
  EXPECT_EQ(level.find("yes")->source, ValueSource::CommandLine);
  EXPECT_EQ(level.find("verbose")->values, std::vector<std::string>{"false"});
  EXPECT_EQ(level.find("verbose")->source, ValueSource::Default);
  // The help flag ends the parse rather than being recorded.
  EXPECT_EQ(level.find("help"), nullptr);

  auto nested = result_of(parse_words({"grp", "two"}));
  EXPECT_EQ(nested.command_path(), (std::vector<std::string>{"group", "two"}));
}

TEST(CommandLineParse, UsageErrors) {
  struct Case {
    std::initializer_list<std::string> words;
    std::string first_line;
    std::string tip;  // empty: no tip line
  };
  // A near-miss name suggests the similar one. An unknown dash word suggests passing it after --
  // only while the command can still take a positional, so not after t and not at the root. In a
  // cluster, the error names the bad letter but the tip quotes the whole word. A flag-like word
  // given as a value suggests the = form.
  const Case cases[] = {
      {{"nope"}, "error: unrecognized subcommand 'nope'", ""},
      {{"runn"}, "error: unrecognized subcommand 'runn'", "  tip: a similar subcommand exists: 'run'"},
      {{"gruop"}, "error: unrecognized subcommand 'gruop'", "  tip: a similar subcommand exists: 'group'"},
      {{"run", "--verbos"}, "error: unexpected argument '--verbos' found", "  tip: a similar argument exists: '--verbose'"},
      {{"run", "--zzz"}, "error: unexpected argument '--zzz' found", "  tip: to pass '--zzz' as a value, use '-- --zzz'"},
      {{"run", "-x"}, "error: unexpected argument '-x' found", "  tip: to pass '-x' as a value, use '-- -x'"},
      {{"run", "-yxz"}, "error: unexpected argument '-x' found", "  tip: to pass '-yxz' as a value, use '-- -yxz'"},
      {{"run", "t", "--zzz"}, "error: unexpected argument '--zzz' found", ""},
      {{"-x"}, "error: unexpected argument '-x' found", ""},
      {{"run", "a", "b"}, "error: unexpected argument 'b' found", ""},
      {{"run", "--version"}, "error: unexpected argument '--version' found", "  tip: a similar argument exists: '--verbose'"},
      {{"run", "--name"}, "error: a value is required for '--name <NAME>' but none was supplied", ""},
      {{"run", "--name", "-q"},
       "error: a value is required for '--name <NAME>' but none was supplied",
       "  tip: to pass '-q' as the value, use '--name=-q'"},
      {{"run", "--out="}, "error: a value is required for '--out <OUT>' but none was supplied", ""},
      {{"run", "--mode", "FAST"}, "error: invalid value 'FAST' for '--mode <MODE>'", ""},
      {{"run", "--count", "11"}, "error: invalid value '11' for '--count <COUNT>': 11 is not in 1..=10", ""},
      {{"run", "--count=-1"}, "error: invalid value '-1' for '--count <COUNT>': -1 is not in 1..=10", ""},
      {{"run", "--count", "99999999999999999999999"},
       "error: invalid value '99999999999999999999999' for '--count <COUNT>': 99999999999999999999999 is not in 1..=10",
       ""},
      {{"run", "--count", "2x"}, "error: invalid value '2x' for '--count <COUNT>': expected a whole number", ""},
      {{"run", "-n", "a", "--name", "b"}, "error: the argument '--name <NAME>' cannot be used multiple times", ""},
      {{"run", "-yy"}, "error: the argument '--yes' cannot be used multiple times", ""},
      {{"run", "--yes=no"}, "error: unexpected value 'no' for '--yes' found; no more were expected", ""},
      {{"run", "--verbose", "-q"}, "error: the argument '--verbose' cannot be used with '--quiet'", ""},
      {{"run", "-q", "--verbose"}, "error: the argument '--quiet' cannot be used with '--verbose'", ""},
      {{"run", "--name", "bad\xff"}, "error: invalid UTF-8 was detected in one or more arguments", ""},
      {{"group", "--", "one"}, "error: unexpected argument 'one' found", ""},
      {{"help", "nope"}, "error: unrecognized subcommand 'nope'", ""},
  };
  for (const auto& c : cases) {
    auto exit = exit_of(parse_words(c.words));
    EXPECT_EQ(exit.status, 2);
    EXPECT_EQ(exit.stream, OutputStream::Stderr);
    EXPECT_EQ(first_line(exit.text), c.first_line);
    bool has_tip = exit.text.find("  tip: ") != std::string::npos;
    if (c.tip.empty()) {
      EXPECT_FALSE(has_tip) << exit.text;
    } else {
      // The tip must stand as a paragraph of its own, with a blank line before and after it.
      EXPECT_NE(exit.text.find("\n\n" + c.tip + "\n\n"), std::string::npos) << exit.text;
    }
  }
}

TEST(CommandLineParse, UsageErrorLayout) {
  // The exact layout is the error, the possible values indented under it, the usage line of the
  // subcommand where the error arose, and a pointer to --help.
  auto exit = exit_of(parse_words({"run", "--mode", "slow"}));
  EXPECT_EQ(exit.text,
            "error: invalid value 'slow' for '--mode <MODE>'\n"
            "  [possible values: fast, careful]\n"
            "\n"
            "Usage: tool run [OPTIONS] [TARGET]\n"
            "\n"
            "For more information, try '--help'.\n");

  exit = exit_of(parse_words({"key"}));
  EXPECT_EQ(exit.text,
            "error: the following required arguments were not provided:\n"
            "  --key <KEY>\n"
            "  <ITEM>\n"
            "\n"
            "Usage: tool key --key <KEY> <ITEM>\n"
            "\n"
            "For more information, try '--help'.\n");

  exit = exit_of(parse_words({"runn"}));
  EXPECT_EQ(exit.text,
            "error: unrecognized subcommand 'runn'\n"
            "\n"
            "  tip: a similar subcommand exists: 'run'\n"
            "\n"
            "Usage: tool <COMMAND>\n"
            "\n"
            "For more information, try '--help'.\n");
}

// An escape byte in an echoed word is written out as the text \x1b, while a valid UTF-8 sequence
// is kept as its bytes.
TEST(CommandLineParse, EchoedValuesCannotDriveTheTerminal) {
  auto exit = exit_of(parse_words({"\x1b[2Jx\xc3\xa9"}));
  EXPECT_EQ(first_line(exit.text), "error: unrecognized subcommand '\\x1b[2Jx\xc3\xa9'");
}

TEST(CommandLineParse, PathValuesNeedNotBeUtf8) {
  // The byte 0xff is refused for --name, as the UTF-8 case above shows, but accepted for target,
  // which is declared path().
  auto r = result_of(parse_words({"run", "dir\xff"}));
  EXPECT_EQ(values(r, "target"), std::vector<std::string>{"dir\xff"});
}

TEST(CommandLineParse, HelpVersionAndMissingSubcommand) {
  static const Command tree = fixture_tree();
  struct Case {
    std::initializer_list<std::string> words;
    OutputStream stream;
    int status;
    std::string text;
  };
  // Help that was asked for goes to stdout with status 0, and help forced by a missing subcommand
  // goes to stderr with 2. -h gives the short page; --help and the help subcommand give the long
  // one; help may come before or inside the subcommand path.
  const Case cases[] = {
      {{"-v"}, OutputStream::Stdout, 0, "tool 1.2.3 (abcdef0 2024-01-02)\n"},
      {{"-V"}, OutputStream::Stdout, 0, "tool 1.2.3 (abcdef0 2024-01-02)\n"},
      {{"--version", "--bogus"}, OutputStream::Stdout, 0, "tool 1.2.3 (abcdef0 2024-01-02)\n"},
      {{}, OutputStream::Stderr, 2, render_help(tree, {}, false, false)},
      {{"group"}, OutputStream::Stderr, 2, render_help(tree, {"group"}, false, false)},
      {{"-h"}, OutputStream::Stdout, 0, render_help(tree, {}, false, false)},
      {{"help"}, OutputStream::Stdout, 0, render_help(tree, {}, true, false)},
      {{"run", "-h"}, OutputStream::Stdout, 0, render_help(tree, {"run"}, false, false)},
      {{"run", "--help"}, OutputStream::Stdout, 0, render_help(tree, {"run"}, true, false)},
      {{"help", "run"}, OutputStream::Stdout, 0, render_help(tree, {"run"}, true, false)},
      {{"go", "-yh"}, OutputStream::Stdout, 0, render_help(tree, {"run"}, false, false)},
      {{"help", "group", "one"}, OutputStream::Stdout, 0, render_help(tree, {"group", "one"}, true, false)},
      {{"group", "help", "one"}, OutputStream::Stdout, 0, render_help(tree, {"group", "one"}, true, false)},
      // Help wins over errors that would be found later, not over earlier ones.
      {{"key", "--help"}, OutputStream::Stdout, 0, render_help(tree, {"key"}, true, false)},
  };
  for (const auto& c : cases) {
    auto exit = exit_of(parse(tree, argv(c.words), {}));
    EXPECT_EQ(exit.stream, c.stream);
    EXPECT_EQ(exit.status, c.status);
    EXPECT_EQ(exit.text, c.text);
  }
  // The two run pages must differ, or the short and long expectations above could not tell the
  // forms apart.
  EXPECT_NE(render_help(tree, {"run"}, false, false), render_help(tree, {"run"}, true, false));

  // Here the unknown argument comes before --help, so the parse fails with status 2 instead of
  // printing help.
  auto err = exit_of(parse(tree, argv({"run", "--bogus", "--help"}), {}));
  EXPECT_EQ(err.status, 2);
}

TEST(CommandLineHelp, ShortHelpLayout) {
  static const Command tree = fixture_tree();
  // Entries are padded to the widest one on the page so the texts line up, and help and -h/--help
  // come last in their lists.
  EXPECT_EQ(render_help(tree, {}, false, false),
            "Does things.\n"
            "\n"
            "Usage: tool <COMMAND>\n"
            "\n"
            "Commands:\n"
            "  run            Run the target [aliases: go]\n"
            "  key            Needs a key\n"
            "  group          A group\n"
            "  help           Print this message or the help of the given subcommand(s)\n"
            "\n"
            "Options:\n"
            "  -v, --version  Print version [aliases: -V]\n"
            "  -h, --help     Print help\n");
  // The short page appends defaults and possible values inline, leaves out the hidden --secret and
  // puts --out under its own Output heading.
  EXPECT_EQ(render_help(tree, {"run"}, false, false),
            "Run the target\n"
            "\n"
            "Usage: tool run [OPTIONS] [TARGET]\n"
            "\n"
            "Arguments:\n"
            "  [TARGET]             What to run [default: .]\n"
            "\n"
            "Options:\n"
            "  -n, --name <NAME>    A name\n"
            "      --mode <MODE>    How to run [default: fast] [possible values: fast, careful]\n"
            "      --count <COUNT>  How many times\n"
            "  -t, --tag <TAG>      A tag (repeatable)\n"
            "  -y, --yes            Skip questions\n"
            "  -q, --quiet          Say less\n"
            "      --verbose        Say more\n"
            "  -h, --help           Print help\n"
            "\n"
            "Output:\n"
            "      --out <OUT>      Where to write\n");
  // Hidden subcommands are parsed but not listed.
  EXPECT_EQ(render_help(tree, {"group"}, false, false).find("two"), std::string::npos);
}

TEST(CommandLineHelp, LongHelpLayout) {
  static const Command tree = fixture_tree();
  // Each entry's text goes on the lines below, indented ten spaces, with a blank line between
  // entries; choice descriptions appear only here, aligned after the longest value name.
  EXPECT_EQ(render_help(tree, {"run"}, true, false),
            "Run the target\n"
            "\n"
            "Usage: tool run [OPTIONS] [TARGET]\n"
            "\n"
            "Arguments:\n"
            "  [TARGET]\n"
            "          What to run\n"
            "\n"
            "          [default: .]\n"
            "\n"
            "Options:\n"
            "  -n, --name <NAME>\n"
            "          A name\n"
            "\n"
            "      --mode <MODE>\n"
            "          How to run\n"
            "\n"
            "          [default: fast]\n"
            "\n"
            "          Possible values:\n"
            "          - fast:    Quick and loose\n"
            "          - careful: Slow and sure\n"
            "\n"
            "      --count <COUNT>\n"
            "          How many times\n"
            "\n"
            "  -t, --tag <TAG>\n"
            "          A tag (repeatable)\n"
            "\n"
            "  -y, --yes\n"
            "          Skip questions\n"
            "\n"
            "  -q, --quiet\n"
            "          Say less\n"
            "\n"
            "      --verbose\n"
            "          Say more.\n"
            "\n"
            "          Every step is shown.\n"
            "\n"
            "  -h, --help\n"
            "          Print help\n"
            "\n"
            "Output:\n"
            "      --out <OUT>\n"
            "          Where to write\n");
  // Nothing long to show: --help prints the short page.
  EXPECT_EQ(render_help(tree, {"key"}, true, false), render_help(tree, {"key"}, false, false));
}

// One page, one layout: a crowded section puts the texts of every section below.
TEST(CommandLineHelp, CrowdedShortHelpPutsTextsBelow) {
  // The long option name, its placeholder and the 70-character text make this one entry too wide
  // for the side-by-side layout.
  Command cmd("t");
  cmd.describe("About");
  cmd.arg(Arg::make_positional("item").describe("The item"));
  // --b has no short letter, so its line is indented as if leaving room for one.
  cmd.arg(Arg::make_flag("b", "b").describe("Short"));
  cmd.arg(Arg::make_option("a_very_long_option_name_indeed", "a-very-long-option-name-indeed")
              .value("AN_EQUALLY_LONG_VALUE_NAME")
              .under("Extra")
              .describe(std::string(70, 'x')));
  cmd.finalize();
  EXPECT_EQ(render_help(cmd, {}, false, false),
            "About\n\nUsage: t [OPTIONS] [ITEM]\n\n"
            "Arguments:\n"
            "  [ITEM]\n"
            "          The item\n"
            "\n"
            "Options:\n"
            "      --b\n"
            "          Short\n"
            "  -h, --help\n"
            "          Print help\n"
            "\n"
            "Extra:\n"
            "      --a-very-long-option-name-indeed <AN_EQUALLY_LONG_VALUE_NAME>\n"
            "          " + std::string(70, 'x') + "\n");
}

TEST(CommandLineHelp, TemplatePlaceholdersAndStyling) {
  Command cmd("t");
  cmd.describe("About");
  // Brace placeholders are filled from the command, and {usage} inside the final literal text is
  // replaced too, as the expected "see t literally" shows; styled_heading marks Notes so it is
  // styled like the built-in headings.
  cmd.help_template = "{before-help}{about-with-newline}\n{usage-heading} {usage}\n\n{all-args}\n\n" +
                      styled_heading("Notes") + "\n  see {usage} literally";
  cmd.finalize();
  std::string plain = render_help(cmd, {}, false, false);
  EXPECT_EQ(plain,
            "About\n\nUsage: t\n\nOptions:\n  -h, --help  Print help\n\nNotes:\n  see t literally\n");
  std::string coloured = render_help(cmd, {}, false, true);
  EXPECT_NE(coloured.find("\x1b[1m\x1b[4mUsage:\x1b[0m t\n"), std::string::npos);
  EXPECT_NE(coloured.find("\x1b[1m\x1b[4mOptions:\x1b[0m\n"), std::string::npos);
  EXPECT_NE(coloured.find("\x1b[1m\x1b[4mNotes:\x1b[0m\n"), std::string::npos);
  // Stripping the styling from the coloured page must give back the plain page exactly, so colour
  // adds nothing else.
  EXPECT_EQ(strip_styling(coloured), plain);
}

TEST(CommandLineHelp, ColourFollowsTheStreamThatPrints) {
  // With colour for stdout only, help printed to stdout is coloured while the missing-subcommand
  // help, sent to stderr, stays plain; the reverse setting colours the stderr error.
  Styling out_only{true, false};
  auto help = exit_of(parse_words({"-h"}, out_only));
  EXPECT_NE(help.text.find("\x1b[1m\x1b[4mUsage:"), std::string::npos);
  auto bare = exit_of(parse_words({}, out_only));
  EXPECT_EQ(bare.text.find('\x1b'), std::string::npos);
  auto error = exit_of(parse_words({"nope"}, Styling{false, true}));
  // rfind with position 0 returning 0 means the text begins with the styled error label.
  EXPECT_EQ(error.text.rfind("\x1b[1m\x1b[31merror:\x1b[0m unrecognized subcommand 'nope'\n", 0), 0u);
}

}  // namespace
}  // namespace vyr::cmdline
