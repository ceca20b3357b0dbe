/*
 * Exercises the command-line entry point from the parsed words through to the exit status and the
 * text of both streams. run_words puts the program name in front of the words and wires a scripted
 * prompter, a standard HTTP client factory and the system clock into RunServices. It then captures
 * what a fresh TestTerminal received. The tests cover which stream and status each parser exit
 * uses, the exact first error of commands that stop early, the version text, how run_to_outcome
 * turns returns and exceptions into Outcome values, and removing the build token from the process
 * environment.
 */
#include "run_cli.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "child.hpp"
#include "cli/command_tree.hpp"
#include "util/command_line.hpp"
#include "support/scripted_prompter.hpp"

namespace vyr {
namespace {

// Result of one run: the exit status and everything written to stdout and stderr.
struct Run {
  int status;
  std::string out;
  std::string err;
};

// The words are taken by value so the program name can be inserted without touching the caller's
// vector. Each call builds its own terminal, so no output carries over between cases.
Run run_words(std::vector<std::string> words, const Environment& env = Environment()) {
  TestTerminal t;
  words.insert(words.begin(), "vyr");
  test::ScriptedPrompter prompter;
  StandardHttpClientFactory http(env, t.terminal);
  SystemClock clock;
  RunServices services{prompter, http, clock};  // no telemetry key: telemetry off
  int status = run_parsed_command(words, t.terminal, env, std::nullopt, services);
  return {status, t.out.str(), t.err.str()};
}

// Each case's stderr text is specific to the first check in that command's arm, so an exact match
// shows which arm ran. Every case must exit with 1 and write nothing to stdout.
TEST(RunCli, EveryCommandReachesItsArmAndFailsHonestlyUntilBuilt) {
  struct Case {
    std::vector<std::string> words;
    std::string err;
  };
  const Case cases[] = {
      // Prepare checks the build runner's token before anything else.
      {{"prepare", "--deployment-id", "d", "--revision-id", "r"},
       "error: VYR_BUILD_ARTIFACTS_TOKEN is required; the build runner must provide the revision build credential\n"},
      // The alias reaches delete's arm, whose project check comes before anything else.
      {{"destroy"}, "error: . is not a Managed Cindral project (expected agent.ts or agent.py in the directory)\n"},
  };
  for (const auto& c : cases) {
    auto r = run_words(c.words);
    // The first word labels a failure so the failing case can be told apart.
    EXPECT_EQ(r.status, 1) << c.words[0];
    EXPECT_EQ(r.out, "") << c.words[0];
    EXPECT_EQ(r.err, c.err);
  }
}

// rfind(prefix, 0) returns 0 only when the text starts with the prefix, so these are prefix
// checks. The help page goes to stdout with status 0. A bare invocation gives status 2 and prints
// that same page on stderr instead.
TEST(RunCli, ParserExitsPrintOnTheirStream) {
  auto help = run_words({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.out.rfind("Compile and deploy a code-first Cindral", 0), 0u);

  auto bare = run_words({});
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(bare.out, "");
  EXPECT_EQ(bare.err, help.out);  // the same page, on stderr

  auto bad = run_words({"deploy", "--bogus"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err.rfind("error: unexpected argument '--bogus' found\n", 0), 0u);

  // The expected line is built from version_text with the same environment, so the build suffix is
  // not hard-coded here.
  auto version = run_words({"-V"}, Environment().with("VYR_RUNTIME_VERSION", "2.3.4"));
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "vyr " + version_text(Environment().with("VYR_RUNTIME_VERSION", "2.3.4")) + "\n");
}

// `vyr --version` answers without building the command tree; the answer is the tree's own.
TEST(RunCli, TheVersionAloneIsAnsweredAsTheParserWould) {
  const auto env = Environment().with("VYR_RUNTIME_VERSION", "2.3.4");
  // The tree is parsed directly so the expected status, text and stream are whatever the parser
  // itself yields for each spelling of the flag.
  auto tree = cli::build_command_tree(version_text(env));
  for (const char* flag : {"--version", "-V", "-v"}) {
    auto parsed = cmdline::parse(tree, {"vyr", flag}, cmdline::Styling{});
    auto* exit = std::get_if<cmdline::ParseExit>(&parsed);
    ASSERT_TRUE(exit) << flag;
    auto r = run_words({flag}, env);
    EXPECT_EQ(r.status, exit->status) << flag;
    EXPECT_EQ(r.out, exit->text) << flag;
    EXPECT_EQ(exit->stream, cmdline::OutputStream::Stdout) << flag;
    EXPECT_EQ(r.err, "") << flag;
  }
}

// Only the end of the help text is compared, because the Docs section chosen by
// VYR_INSTALL_CHANNEL is appended last.
TEST(RunCli, DocsSectionFollowsTheInstallChannel) {
  auto npm = run_words({"deploy", "-h"}, Environment().with("VYR_INSTALL_CHANNEL", "npm"));
  std::string tail = "\n\nDocs:\n  https://docs.quillmere.example/cindrals/javascript-quickstart\n";
  EXPECT_EQ(npm.out.substr(npm.out.size() - tail.size()), tail);
}

TEST(RunCli, VersionText) {
  // With no runtime version, the text is 0.0.1 followed by seven hex digits and a date in
  // parentheses.
  std::regex shape(R"(0\.0\.1 \([0-9a-f]{7} [0-9]{4}-[0-9]{2}-[0-9]{2}\))");
  EXPECT_TRUE(std::regex_match(version_text(Environment()), shape)) << version_text(Environment());
  // A non-blank value is used untrimmed: "1.4.0 " yields "1.4.0  (" with two spaces. A
  // whitespace-only value falls back to 0.0.1.
  EXPECT_EQ(version_text(Environment().with("VYR_RUNTIME_VERSION", "1.4.0 ")).rfind("1.4.0  (", 0), 0u);
  EXPECT_EQ(version_text(Environment().with("VYR_RUNTIME_VERSION", "  ")).rfind("0.0.1 (", 0), 0u);
}

// Returned outcomes pass through silently. A categorized error prints one "error: " line with its
// contexts outermost first, joined by ": ", and keeps its category. An interrupted error becomes
// cancelled with no output, even under context. Any other exception maps to Unclassified and
// prints its message.
TEST(RunCli, OutcomeOfACommand) {
  struct Case {
    const char* name;
    std::function<Outcome()> command;
    Outcome want;
    std::string err;
  };
  const Case cases[] = {
      {"success", [] { return Outcome::success(); }, Outcome::success(), ""},
      {"failure handed over as outcome", [] { return Outcome::failure(ErrorCategory::Deployment); },
       Outcome::failure(ErrorCategory::Deployment), ""},
      {"categorized in context",
       []() -> Outcome {
         throw categorized_error(ErrorCategory::Toolchain, "npm failed").context("inner").context("outer");
       },
       Outcome::failure(ErrorCategory::Toolchain), "error: outer: inner: npm failed\n"},
      {"cancelled deep inside a categorized chain",
       []() -> Outcome { throw interrupted_error().context("prompt"); }, Outcome::cancelled(), ""},
      {"foreign exception", []() -> Outcome { throw std::runtime_error("disk on fire"); },
       Outcome::failure(ErrorCategory::Unclassified), "error: disk on fire\n"},
  };
  for (const auto& c : cases) {
    TestTerminal t;
    Outcome got = run_to_outcome(c.command, t.terminal);
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(t.err.str(), c.err) << c.name;
    EXPECT_EQ(t.out.str(), "") << c.name;
  }
  // A cancelled run exits 0 like success, while a failure exits 1.
  EXPECT_EQ(Outcome::cancelled().exit_status(), 0);
  EXPECT_EQ(Outcome::failure(ErrorCategory::Deployment).exit_status(), 1);
}

// The token is taken out of the process environment itself, so a snapshot taken later
// no longer holds it, whatever the spawner's own filtering does.
TEST(RunCli, BuildArtifactsTokenIsHeldAndHiddenFromChildren) {
  ::setenv("VYR_BUILD_ARTIFACTS_TOKEN", "s3cret-token", 1);
  // The first take returns the value and unsets the variable. The take at the end then finds
  // nothing and returns nullopt.
  auto token = take_build_artifacts_token();
  EXPECT_EQ(token, "s3cret-token");
  EXPECT_EQ(std::getenv("VYR_BUILD_ARTIFACTS_TOKEN"), nullptr);

  // /usr/bin/env prints the environment it was given. The snapshot is taken after the token was
  // removed, so its absence from the output shows the token reached no child.
  ChildCommand env_dump;
  env_dump.program = "/usr/bin/env";
  env_dump.env = Environment::from_process();
  env_dump.pass_build_artifacts_token = true;  // nothing to pass: the snapshot must lack it
  auto child = run_captured(env_dump);
  ASSERT_TRUE(child.success());
  EXPECT_EQ(child.out.find("VYR_BUILD_ARTIFACTS_TOKEN"), std::string::npos);
  EXPECT_EQ(child.out.find("s3cret-token"), std::string::npos);

  EXPECT_EQ(take_build_artifacts_token(), std::nullopt);
}

}  // namespace
}  // namespace vyr
