// `vyr init` and `vyr channels init` run as a user would: piped, and in a pseudo-terminal.
//
// Golden files: tests/golden/init/<case>.tree.txt holds every file the scaffold wrote
// (path, whether it is private, byte count, content) and <case>.stderr.txt what the run
// printed. After a deliberate change, rerun with VYR_UPDATE_GOLDEN=1 and review the diff.
#include <csignal>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "support/pty_driver.hpp"
#include "support/run_vyr.hpp"
#include "support/temp_dir.hpp"

namespace vyr::test {
namespace {

namespace fs = std::filesystem;

// Sets the channel and its bundled runtime. The API keys and the runtime version are given as
// std::nullopt, so the output does not depend on what the caller has set.
std::map<std::string, std::optional<std::string>> install_env(const std::string& channel) {
  return {{"VYR_INSTALL_CHANNEL", channel},
          {"VYR_BUNDLED_RUNTIME_PATH", (fixtures_dir() / ("runtime-" + channel)).string()},
          {"QUILLMERE_API_KEY", std::nullopt},
          {"ORVANE_API_KEY", std::nullopt},
          {"VYR_RUNTIME_VERSION", std::nullopt}};
}

// Every regular file under root, sorted by path, with a header line each.
std::string tree_dump(const fs::path& root) {
  // Non-directory entries are collected and then sorted, so the dump does not depend on the order
  // the directory is walked in.
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_directory()) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  std::string dump;
  for (const auto& file : files) {
    struct stat st {};
    ::lstat(file.c_str(), &st);
    auto content = read_text(file);
    // For example "--- agent.ts 120 bytes" followed by the content. "(private)" is added when
    // lstat shows no group or other permission bits, that is mode & 077 == 0.
    dump += "--- " + fs::relative(file, root).string() + ((st.st_mode & 077) == 0 ? " (private)" : "") + " " +
            std::to_string(content.size()) + " bytes\n" + content;
  }
  return dump;
}

void expect_golden(const std::string& actual, const std::string& name) {
  auto path = source_dir() / "tests/golden/init" / name;
  // With VYR_UPDATE_GOLDEN=1 the golden file is rewritten from the actual output and nothing is
  // compared; any other value compares against the checked-in file.
  if (const char* update = std::getenv("VYR_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  EXPECT_EQ(actual, read_text(path)) << path;
}

struct GoldenCase {
  std::string name;
  std::string channel;
  std::vector<std::string> args;
  std::map<std::string, std::optional<std::string>> env;
};

TEST(InitE2E, ScaffoldMatchesGoldenTrees) {
  // The three channels are given through all three spellings: -c, --channel and --channels. The
  // instructions carry surrounding spaces.
  const std::vector<std::string> options = {"--memory", "agent",   "--model",   "openai:gpt-4o", "--instructions",
                                            "  Be brief.  ",         "-c",        "slack",         "--channel",
                                            "github",   "--channels", "linear"};
  const std::vector<std::string> bare = {"--no-sandbox", "--memory", "none"};
  // The API key is set only for the "options" cases.
  const std::map<std::string, std::optional<std::string>> key = {{"QUILLMERE_API_KEY", "qm-test-key"}};
  const std::vector<GoldenCase> cases = {
      {"ts-default", "npm", {}, {}},    {"ts-options", "npm", options, key}, {"ts-no-sandbox", "npm", bare, {}},
      {"py-default", "pypi", {}, {}},   {"py-options", "pypi", options, key}, {"py-no-sandbox", "pypi", bare, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    VyrRun run;
    run.args = {"init", "my-agent"};
    run.args.insert(run.args.end(), c.args.begin(), c.args.end());
    run.cwd = tmp.path();
    run.env = install_env(c.channel);
    // Case variables override the defaults from install_env.
    for (const auto& [k, v] : c.env) run.env[k] = v;
    auto r = run_vyr(run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    expect_golden(r.err, c.name + ".stderr.txt");
    // Only the project directory is dumped, so paths in the tree are relative to my-agent.
    expect_golden(tree_dump(tmp / "my-agent"), c.name + ".tree.txt");
  }
}

TEST(InitE2E, PipedFailuresNameTheWayOutAndWriteNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Each run gets an empty stdin, so vyr has no terminal to prompt with.
  for (const auto& c : std::vector<Case>{
           {{"init"}, "error: project name is required without a terminal; run `vyr init <name>` instead\n"},
           {{"init", "my-agent", "-i"}, "error: coding-agent handoff requires a terminal; omit `-i` to disable it\n"},
           {{"init", "7up"},
            "error: project name \"7up\" is not a valid agent name; use [a-zA-Z][a-zA-Z0-9_-]* (e.g. my-agent)\n"},
           {{"init", "ok", "--model", "openai:\"gpt\""},
            "error: model \"openai:\\\"gpt\\\"\" contains characters that cannot be written into an agent file\n"},
           {{"init", "ok", "--instructions-file", "/dev/zero"},
            "error: failed to read instructions from /dev/zero: not a regular file\n"},
       }) {
    // The last argument is enough to tell the cases apart in failure output.
    SCOPED_TRACE(c.args.back());
    TempDir tmp;
    VyrRun run;
    run.args = c.args;
    run.cwd = tmp.path();
    run.env = install_env("npm");
    run.stdin_data = "";
    auto r = run_vyr(run);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The model check comes after the wordmark; every other failure comes before any output.
    EXPECT_TRUE(r.err.ends_with(c.err)) << r.err;
    // A failed run leaves the working directory empty.
    EXPECT_TRUE(fs::is_empty(tmp.path()));
  }
}

TEST(InitE2E, AnExistingProjectBehindAMissingParentIsLeftAlone) {
  TempDir tmp;
  write_text(tmp / "app/.env", "MY_SECRET=keep\n");
  write_text(tmp / "app/agent.ts", "// my work\n");
  VyrRun run;
  // "nx/../app" names the existing app through a parent that does not exist. It must be refused as
  // existing, and nx must not be created.
  run.args = {"init", "nx/../app"};
  run.cwd = tmp.path();
  run.env = install_env("npm");
  run.stdin_data = "";
  auto r = run_vyr(run);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with("error: destination " + (tmp / "nx/../app").string() +
                              " already exists; remove it or run `vyr init` with another name\n"))
      << r.err;
  EXPECT_EQ(read_text(tmp / "app/.env"), "MY_SECRET=keep\n");
  EXPECT_EQ(read_text(tmp / "app/agent.ts"), "// my work\n");
  EXPECT_FALSE(fs::exists(tmp / "nx"));
  EXPECT_FALSE(fs::exists(tmp / "app/package.json"));
}

TEST(InitE2E, InstructionsFileDashReadsStandardInput) {
  TempDir tmp;
  VyrRun run;
  run.args = {"init", "my-agent", "--instructions-file", "-"};
  run.cwd = tmp.path();
  run.env = install_env("pypi");
  // "-" reads the instructions from stdin. The leading blank line and surrounding spaces are
  // trimmed and a single newline is kept.
  run.stdin_data = "\n  Speak like a pirate.\n";
  auto r = run_vyr(run);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_text(tmp / "my-agent/instructions.md"), "Speak like a pirate.\n");
}

TEST(InitE2E, ScaffoldedProjectsBuild) {
  // The TypeScript lock-file run goes through the stand-in npm; the registry is not reachable.
  for (std::string channel : {"npm", "pypi"}) {
    SCOPED_TRACE(channel);
    TempDir tmp;
    VyrRun run;
    run.cwd = tmp.path();
    run.env = install_env(channel);
    run.env["PATH"] = (fixtures_dir() / "bin").string() + ":/usr/bin:/bin";
    // -c is repeated once per channel; all three are scaffolded before the build.
    run.args = {"init", "my-agent", "--memory", "agent", "-c", "slack", "-c", "github", "-c", "linear"};
    ASSERT_EQ(run_vyr(run).status, 0);
    // The build runs inside the new project with the same environment and PATH.
    run.cwd = tmp / "my-agent";
    run.args = {"build"};
    auto r = run_vyr(run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Managed app compiled"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(tmp / "my-agent/.vyr/build/tessarine.json"));
  }
}

// --- vyr channels init --------------------------------------------------------------------

TEST(ChannelsInitE2E, AddsEachKindToAProject) {
  struct Case {
    // For each kind: the project it is added to, the file it writes, and the title and sentence of
    // the summary.
    std::string kind, fixture, path, title, sentence;
  };
  for (const auto& c : std::vector<Case>{
           {"slack", "ts-basic", "channels/slack.ts", "Slack channel added",
            "Your agent will be added to Slack on the next deploy."},
           {"github", "py-basic", "channels/github.py", "GitHub channel added",
            "The next deploy sets up a GitHub App for your agent."},
           {"linear", "ts-basic", "channels/linear.ts", "Linear channel added",
            "The next deploy sets up a Linear app for your agent; a Linear workspace admin creates and approves it."},
       }) {
    SCOPED_TRACE(c.kind);
    TempDir tmp;
    fs::copy(fixtures_dir() / "projects" / c.fixture, tmp / "p", fs::copy_options::recursive);
    VyrRun run;
    run.args = {"channels", "init", c.kind};
    run.cwd = tmp / "p";
    auto r = run_vyr(run);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // The summary goes to stderr: a title, the path written, and what the next deploy does.
    EXPECT_EQ(r.err, "\n◇  " + c.title + "\n│  " + c.path + "\n└  " + c.sentence + "\n\n");
    EXPECT_TRUE(fs::is_regular_file(tmp / "p" / c.path));

    // Running again must refuse, because the channel file now exists.
    auto again = run_vyr(run);
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "error: " + c.path + " already exists\n");
  }
}

TEST(ChannelsInitE2E, OutsideAProjectFailsWithTheDiscoveryError) {
  TempDir tmp;
  VyrRun run;
  // "channel" is an alias of "channels"; outside a project it fails before writing anything.
  run.args = {"channel", "init", "github"};
  run.cwd = tmp.path();
  auto r = run_vyr(run);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: no agent entry file found in " + tmp.path().string() +
                       " (expected one of: agent.ts, agent.tsx, agent.py)\n");
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// --- In a terminal ------------------------------------------------------------------------

struct TerminalRun {
  // bin holds agent links and is put first on PATH, work is the directory vyr runs in, and log is
  // where the linked agents record their arguments.
  TempDir tmp;
  fs::path bin = tmp / "bin";
  fs::path work = tmp / "work";
  fs::path log = tmp / "agents.log";

  TerminalRun() {
    fs::create_directories(bin);
    fs::create_directories(work);
  }
  void agents_on_path(const std::vector<std::string>& names) {
    for (const auto& n : names) fs::create_symlink(fixtures_dir() / "bin-agents/agent", bin / n);
  }
  // Builds a 100-column pseudo-terminal command in work. PATH holds only bin and the system
  // directories, so only the linked agents are found; extra variables override the defaults.
  PtyCommand command(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> extra = {}) {
    PtyCommand c;
    c.program = vyr_binary();
    c.args = std::move(args);
    c.cwd = work;
    c.env = install_env("npm");
    c.env["PATH"] = bin.string() + ":/usr/bin:/bin";
    c.env["VYR_TEST_AGENT_LOG"] = log.string();
    for (const auto& [k, v] : extra) c.env[k] = v;
    c.cols = 100;
    return c;
  }
};

TEST(InitTerminal, AnswersTheNamePrompt) {
  TerminalRun t;
  // A directory called "taken" already exists, so that name is refused at the prompt.
  fs::create_directories(t.work / "taken");
  PtySession s(t.command({"init"}));
  ASSERT_TRUE(s.wait_for_screen("Name your agent: ")) << s.screen();
  s.type("taken");
  s.press(PtyKey::Enter);
  ASSERT_TRUE(s.wait_for_screen("already exists; choose another name")) << s.screen();
  // Five backspaces erase "taken" before the new name is typed.
  s.press(PtyKey::Backspace, 5);
  s.type("helper");
  s.press(PtyKey::Enter);
  ASSERT_EQ(s.wait_exit(), 0) << s.screen();
  EXPECT_NE(s.output().find("Created helper/"), std::string::npos) << s.output();
  EXPECT_NE(s.screen().find("cd helper"), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(t.work / "helper/agent.ts"));
}

TEST(InitTerminal, EscAtTheNamePromptCancelsQuietly) {
  TerminalRun t;
  PtySession s(t.command({"init"}));
  ASSERT_TRUE(s.wait_for_screen("Name your agent: ")) << s.screen();
  // Esc cancels after partial input; vyr exits with 0, prints no error and creates nothing.
  s.type("half");
  s.press(PtyKey::Escape);
  ASSERT_EQ(s.wait_exit(), 0) << s.screen();
  EXPECT_EQ(s.output().find("error:"), std::string::npos) << s.output();
  EXPECT_TRUE(fs::is_empty(t.work));
}

// A signal from another process ends a waiting vyr silently, leaves nothing written and gives
// the terminal its settings and its cursor back: SIGTERM and SIGHUP with 128 + the signal,
// SIGINT and SIGQUIT (which the raw prompt does not turn into keys) by the signal itself.
TEST(InitTerminal, SignalsEndTheRunSilentlyAndRestoreTheTerminal) {
  // SIGQUIT would leave a core file in the project folder.
  rlimit no_core{0, 0};
  // The core-size limit of the test process is set to zero, so vyr started from it does not write
  // a core file.
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &no_core), 0);
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    TerminalRun t;
    PtySession s(t.command({"init"}));
    ASSERT_TRUE(s.wait_for_screen("Name your agent: ")) << s.screen();
    // The mode is read while the prompt waits, to confirm the terminal is in raw mode before the
    // signal arrives.
    termios before = s.terminal_mode();
    EXPECT_EQ(before.c_lflag & ICANON, 0u) << "the prompt puts the terminal in raw mode";
    s.send_signal(sig);
    // All four signals are expected to end the run with 128 + the signal number.
    ASSERT_EQ(s.wait_exit(), 128 + sig) << sig << "\n" << s.screen();
    EXPECT_EQ(s.output().find("error:"), std::string::npos) << s.output();
    termios after = s.terminal_mode();
    EXPECT_NE(after.c_lflag & ICANON, 0u) << sig << ": terminal left in raw mode";
    EXPECT_NE(after.c_lflag & ECHO, 0u) << sig << ": terminal left without echo";
    // If the cursor was ever hidden, a show sequence must follow the last hide.
    auto hidden = s.output().rfind("\x1b[?25l");
    if (hidden != std::string::npos) {
      EXPECT_NE(s.output().find("\x1b[?25h", hidden), std::string::npos) << sig << ": cursor left hidden";
    }
    EXPECT_TRUE(fs::is_empty(t.work)) << sig;
  }
}

TEST(InitTerminal, HandsTheProjectToTheChosenAgent) {
  TerminalRun t;
  // Two agents are linked. Agents that are not on PATH must not be offered, which the Codex check
  // below confirms.
  t.agents_on_path({"claude", "gemini"});
  PtySession s(t.command({"init", "my-agent", "-i"}));
  ASSERT_TRUE(s.wait_for_screen("Handoff to a coding agent")) << s.screen();
  ASSERT_TRUE(s.wait_for_screen("Exit")) << s.screen();
  EXPECT_NE(s.screen().find("Gemini CLI"), std::string::npos);
  EXPECT_EQ(s.screen().find("Codex"), std::string::npos);
  s.press(PtyKey::Down, 2);  // Cindrals Code, Claude Code, Gemini CLI
  s.press(PtyKey::Enter);
  ASSERT_EQ(s.wait_exit(), 0) << s.screen();
  auto log = read_text(t.log);
  // The agent gets the project directory as its working directory, then "-i", then the prompt,
  // with NUL bytes separating the fields.
  const std::string expected_start = std::string("gemini\0", 7) + (t.work / "my-agent").string() + '\0' + "-i" + '\0' +
                                     "Build out my agent using the managed-cindrals skill:\n";
  EXPECT_EQ(log.rfind(expected_start, 0), 0u) << log;
  // After the agent ran, nothing more is printed: no summary.
  EXPECT_EQ(s.screen().find("Deploy when ready"), std::string::npos) << s.screen();
}

TEST(InitTerminal, CtrlCStopsTheAgentNotVyr) {
  TerminalRun t;
  t.agents_on_path({"claude"});
  // The fixture agent waits for Ctrl-C and then exits with 130. vyr must still exit with 0 and
  // print no error.
  PtySession s(t.command({"init", "my-agent", "-i"}, {{"VYR_TEST_AGENT_WAIT_FOR_CTRL_C", "1"},
                                                      {"VYR_TEST_AGENT_EXIT", "130"}}));
  ASSERT_TRUE(s.wait_for_screen("Claude Code")) << s.screen();
  s.press(PtyKey::Down);
  s.press(PtyKey::Enter);
  ASSERT_TRUE(s.wait_for_output("agent is running")) << s.screen();
  s.press(PtyKey::CtrlC);
  ASSERT_EQ(s.wait_exit(), 0) << s.screen();
  EXPECT_EQ(s.output().find("error:"), std::string::npos) << s.output();
}

TEST(InitTerminal, RawPromptThenTheShortSummary) {
  TerminalRun t;
  PtySession s(t.command({"init", "my-agent", "-i"}));
  // Choosing to view the raw prompt prints it with a fallback skill source, then the short summary
  // ending in "Deploy when ready" without the "Run locally" part.
  ASSERT_TRUE(s.wait_for_screen("View raw prompt")) << s.screen();
  s.press(PtyKey::Down);  // Cindrals Code, View raw prompt
  s.press(PtyKey::Enter);
  ASSERT_EQ(s.wait_exit(), 0) << s.screen();
  auto screen = s.screen();
  EXPECT_NE(screen.find("If npx isn't installed, use the skill directly from:"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Deploy when ready"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Run locally"), std::string::npos) << screen;
}

}  // namespace
}  // namespace vyr::test
