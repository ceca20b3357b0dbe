#include "init/handoff.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/error_text.hpp"
#include "support/run_vyr.hpp"
#include "support/scripted_prompter.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"
#include "util/text_wrap.hpp"

namespace vyr::init {
namespace {

namespace fs = std::filesystem;
using cli_output::PromptKind;

// All three streams are terminals, the default for the fixture, so the agent list is actually
// shown.
constexpr Terminal::Flags kTty{.stdin_tty = true, .stdout_tty = true, .stderr_tty = true};

// Holds a line end so the tests can see the prompt travel as one unsplit argument and, in the
// restart message, see its second line printed.
const std::string kPrompt = "Build it.\nWith care.";

// One run of a stand-in agent: its executable name, working directory and arguments.
struct AgentCall {
  std::string name;
  std::string cwd;
  std::vector<std::string> args;
};

// tmp must stay the first member: bin, project and log are initialised from it in declaration
// order.
struct Handoff {
  test::TempDir tmp;
  fs::path bin = tmp / "bin";
  fs::path project = tmp / "project";
  fs::path log = tmp / "agents.log";
  TestTerminal term;
  test::ScriptedPrompter prompter;
  // Entries added here before run() are merged over the base environment by env().
  std::map<std::string, std::string> extra_env;
  // Stands in for the process-wide Ctrl-C flag, so the tests never take over SIGINT.
  InterruptFlag ctrl_c;

  explicit Handoff(Terminal::Flags flags = kTty) : term(flags) {
    fs::create_directories(bin);
    fs::create_directories(project);
  }
  // Puts the stand-in agent on PATH under each name.
  void on_path(const std::vector<std::string>& names) {
    // Every name links to the same fixture executable, so the name recorded in the log is the one
    // it was started under.
    for (const auto& n : names) fs::create_symlink(test::fixtures_dir() / "bin-agents/agent", bin / n);
  }
  Environment env() const {
    std::map<std::string, std::string> vars{{"PATH", bin.string() + ":/usr/bin:/bin"},
                                            {"VYR_TEST_AGENT_LOG", log.string()}};
    // Later keys win, so setting PATH in extra_env would replace the bin-first value.
    for (const auto& [k, v] : extra_env) vars[k] = v;
    return Environment(vars);
  }
  HandoffOutcome run(HandoffCaller caller = HandoffCaller::Init) {
    auto environment = env();
    // The interrupt accessor returns this fixture's ctrl_c, which lets a test set the flag before
    // run() without touching the real SIGINT state.
    HandoffServices services{term.terminal, environment, prompter, std::chrono::milliseconds(5), [this]() -> InterruptFlag& { return ctrl_c; }};
    return run_handoff(services, project, kPrompt, caller);
  }
  // Records end in NUL then newline and their fields are NUL-separated: name, cwd, then arguments.
  // For "claude\0/p\0hi\0\n" the record end is found at 12, the fields split at 6, 9 and 12 give
  // "claude", "/p" and {"hi"}, and pos moves to 14.
  std::vector<AgentCall> calls() const {
    std::vector<AgentCall> out;
    auto text = test::read_text(log);
    std::size_t pos = 0;
    while (pos < text.size()) {
      // The explicit count of 2 is needed because a char-pointer search would stop at the embedded
      // NUL.
      auto end = text.find("\0\n", pos, 2);
      // A trailing record without its terminator is dropped.
      if (end == std::string::npos) break;
      std::vector<std::string> fields;
      std::size_t start = pos;
      while (start <= end) {
        auto nul = text.find('\0', start);
        fields.push_back(text.substr(start, nul - start));
        start = nul + 1;
      }
      out.push_back({fields[0], fields[1], {fields.begin() + 2, fields.end()}});
      pos = end + 2;
    }
    return out;
  }
};

// Cindrals Code is listed first even though only claude is on PATH here, and the list carries no
// hint on its first choice.
TEST(Handoff, ListsCindralsCodeThenTheAgentsFoundOnPath) {
  Handoff h;
  h.on_path({"claude"});
  h.prompter.expect_select("Handoff to a coding agent", "Exit");
  EXPECT_EQ(h.run(), HandoffOutcome::Exited);
  const auto& asked = h.prompter.asked().at(0);
  EXPECT_EQ(asked.choices, (std::vector<std::string>{"Cindrals Code", "Claude Code", "View raw prompt", "Exit"}));
  EXPECT_EQ(asked.theme, "handoff");
  EXPECT_EQ(asked.hint_of_first, "");
  // The handoff theme is used only while asking and is back to default afterwards.
  EXPECT_EQ(cli_output::current_prompt_theme()->name(), "default");

  Handoff all;
  // The PATH order is scrambled on purpose: the listed order is fixed, and Esc at the list counts
  // as Exited.
  all.on_path({"pi", "opencode", "gemini", "droid", "cursor-agent", "codex", "claude", "veskor"});
  all.prompter.expect_cancel(PromptKind::Select, "Handoff to a coding agent");
  EXPECT_EQ(all.run(), HandoffOutcome::Exited);
  EXPECT_EQ(all.prompter.asked().at(0).choices,
            (std::vector<std::string>{"Cindrals Code", "Claude Code", "Codex", "Cursor", "Droid", "Gemini CLI",
                                      "opencode", "Pi", "View raw prompt", "Exit"}));
}

// Each case pairs a list label with the executable it must start and the argument shape that
// carries the prompt.
TEST(Handoff, ChosenAgentStartsInTheProjectWithItsArguments) {
  struct Case {
    std::string choice, executable;
    std::vector<std::string> args;
  };
  for (const auto& c : std::vector<Case>{{"Gemini CLI", "gemini", {"-i", kPrompt}},
                                         {"Claude Code", "claude", {kPrompt}},
                                         {"opencode", "opencode", {"--prompt", kPrompt}},
                                         {"Cindrals Code", "veskor", {"-m", kPrompt}}}) {
    SCOPED_TRACE(c.choice);
    Handoff h;
    h.on_path({"claude", "gemini", "opencode", "veskor"});
    h.prompter.expect_select("Handoff to a coding agent", c.choice);
    EXPECT_EQ(h.run(), HandoffOutcome::AgentRan);
    auto calls = h.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].name, c.executable);
    EXPECT_EQ(calls[0].cwd, h.project.string());
    EXPECT_EQ(calls[0].args, c.args);
  }
}

// A nonzero exit (3 here) with no Ctrl-C raised becomes an Unclassified error naming the agent
// label and the project directory.
TEST(Handoff, FailingAgentIsAnErrorUnlessCtrlCStoppedIt) {
  Handoff failed;
  failed.on_path({"codex"});
  failed.extra_env["VYR_TEST_AGENT_EXIT"] = "3";
  failed.prompter.expect_select("Handoff to a coding agent", "Codex");
  try {
    failed.run();
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.chain_text(), "Codex exited unsuccessfully in " + failed.project.string());
    EXPECT_EQ(classify_error_chain(e), ErrorCategory::Unclassified);
  }

  // Ctrl-C set the flag while the agent ran: its failure is the user stopping it.
  Handoff stopped;
  stopped.on_path({"codex"});
  stopped.extra_env["VYR_TEST_AGENT_EXIT"] = "130";
  stopped.prompter.expect_select("Handoff to a coding agent", "Codex");
  stopped.ctrl_c.set();
  EXPECT_EQ(stopped.run(), HandoffOutcome::AgentRan);
}

// The prompt is written to standard output with a single line end appended.
TEST(Handoff, RawPromptGoesToStandardOutput) {
  Handoff h;
  h.prompter.expect_select("Handoff to a coding agent", "View raw prompt");
  EXPECT_EQ(h.run(), HandoffOutcome::RawPromptShown);
  EXPECT_EQ(h.term.out.str(), kPrompt + "\n");
}

// Each case lacks a terminal on stdin or on stderr; either way nothing is asked or printed and the
// outcome is Skipped.
TEST(Handoff, WithoutBothTerminalsNothingIsAsked) {
  for (auto flags : {Terminal::Flags{.stdin_tty = true}, Terminal::Flags{.stderr_tty = true}}) {
    Handoff h(flags);
    EXPECT_EQ(h.run(), HandoffOutcome::Skipped);
    EXPECT_EQ(h.term.err.str(), "");
    EXPECT_EQ(h.term.out.str(), "");
  }
}

TEST(Handoff, InstallingCindralsCode) {
  struct Case {
    std::string label;
    bool lands_on_path;
    std::string exit;
    HandoffOutcome outcome;
  };
  for (const auto& c : std::vector<Case>{{"lands on PATH", true, "0", HandoffOutcome::AgentRan},
                                         {"needs a new shell", false, "0", HandoffOutcome::RestartNeeded}}) {
    SCOPED_TRACE(c.label);
    Handoff h;
    // A directory name that would drive the terminal is shown escaped.
    h.project = h.tmp / "my\x1b[31mproject";
    fs::create_directories(h.project);
    fs::create_symlink(test::fixtures_dir() / "bin-agents/curl", h.bin / "curl");
    h.extra_env["VYR_TEST_CURL_LOG"] = (h.tmp / "curl.log").string();
    if (c.lands_on_path) h.extra_env["VYR_TEST_INSTALL_DIR"] = h.bin.string();
    // Going back (and leaving the question with Esc) shows the list again before installing.
    h.prompter.expect_select("Handoff to a coding agent", "Cindrals Code")
        .expect_select("Continue with installation?", "Go back")
        .expect_select("Handoff to a coding agent", "Cindrals Code")
        .expect_cancel(PromptKind::Select, "Continue with installation?")
        .expect_select("Handoff to a coding agent", "Cindrals Code")
        .expect_select("Continue with installation?", "Install");
    EXPECT_EQ(h.run(), c.outcome);

    // Index 1 is the first install question, asked right after the first list.
    const auto& install_question = h.prompter.asked().at(1);
    EXPECT_EQ(install_question.choices, (std::vector<std::string>{"Install", "Go back"}));
    EXPECT_EQ(install_question.hint_of_first, "Esc to cancel");
    auto err = h.term.err.str();
    EXPECT_NE(err.find("Install Cindrals Code"), std::string::npos);
    // The curl log holds its arguments one per line, so this checks the download was limited to
    // https with --proto =https.
    EXPECT_NE(test::read_text(h.tmp / "curl.log").find("--proto\n=https\n"), std::string::npos);
    if (c.lands_on_path) {
      auto calls = h.calls();
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].name, "veskor");
      EXPECT_EQ(calls[0].args, (std::vector<std::string>{"-m", kPrompt}));
    } else {
      EXPECT_NE(err.find("Cindrals Code installed"), std::string::npos);
      EXPECT_NE(err.find("Restart your shell, then continue in the project directory:"), std::string::npos);
      EXPECT_NE(err.find((h.tmp / "my\\x1b[31mproject").string()), std::string::npos) << err;
      EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
      EXPECT_NE(err.find("With care."), std::string::npos);
    }
  }
}

// A copied installer command must run, so no line of it is ever broken, whatever the width.
TEST(Handoff, InstallerCommandIsNeverWrapped) {
  // Each line of the installer command must appear whole inside one shown stderr line at widths
  // 80, 100 and 200; going back and then choosing Exit means nothing is installed.
  const auto command_lines = split_text_lines(cindrals_code_installer_command());
  for (int columns : {80, 100, 200}) {
    SCOPED_TRACE(columns);
    Terminal::Flags flags = kTty;
    flags.stderr_columns = columns;
    Handoff h(flags);
    h.prompter.expect_select("Handoff to a coding agent", "Cindrals Code")
        .expect_select("Continue with installation?", "Go back")
        .expect_select("Handoff to a coding agent", "Exit");
    EXPECT_EQ(h.run(), HandoffOutcome::Exited);
    auto shown = split_text_lines(h.term.err.str());
    for (const auto& command_line : command_lines) {
      auto whole = std::find_if(shown.begin(), shown.end(),
                                [&](const std::string& line) { return line.find(command_line) != std::string::npos; });
      EXPECT_NE(whole, shown.end()) << command_line << "\n" << h.term.err.str();
    }
  }
}

// An installer exit status of 7 surfaces in the message and is classified as Toolchain, unlike a
// failing agent.
TEST(Handoff, FailedInstallerIsAToolchainError) {
  Handoff h;
  fs::create_symlink(test::fixtures_dir() / "bin-agents/curl", h.bin / "curl");
  h.extra_env["VYR_TEST_INSTALL_EXIT"] = "7";
  h.prompter.expect_select("Handoff to a coding agent", "Cindrals Code")
      .expect_select("Continue with installation?", "Install");
  try {
    h.run();
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.chain_text(), "Cindrals Code installer exited unsuccessfully (exit status: 7)");
    EXPECT_EQ(classify_error_chain(e), ErrorCategory::Toolchain);
  }
}

// With the download cut short the installer reports exit status 18, and veskor never appears in
// bin even though bin is the install directory.
TEST(Handoff, CutOffInstallerDownloadIsNeverRun) {
  Handoff h;
  fs::create_symlink(test::fixtures_dir() / "bin-agents/curl", h.bin / "curl");
  h.extra_env["VYR_TEST_CURL_CUT_OFF"] = "1";
  h.extra_env["VYR_TEST_INSTALL_DIR"] = h.bin.string();
  h.prompter.expect_select("Handoff to a coding agent", "Cindrals Code")
      .expect_select("Continue with installation?", "Install");
  EXPECT_EQ(test::error_text([&] { h.run(); }), "Cindrals Code installer exited unsuccessfully (exit status: 18)");
  EXPECT_FALSE(fs::exists(h.bin / "veskor"));
}

// RemovingPrompter deletes the droid link right after the choice is returned, so the agent
// disappears between being listed and being started.
TEST(Handoff, AgentGoneFromPathAfterTheChoice) {
  Handoff h;
  h.on_path({"droid"});
  struct RemovingPrompter : test::ScriptedPrompter {
    fs::path victim;
    std::size_t select(const cli_output::SelectPrompt& p) override {
      auto picked = ScriptedPrompter::select(p);
      fs::remove(victim);
      return picked;
    }
  };
  RemovingPrompter prompter;
  prompter.victim = h.bin / "droid";
  prompter.expect_select("Handoff to a coding agent", "Droid");
  auto environment = h.env();
  // Built by hand because Handoff::run always passes the fixture's own prompter.
  HandoffServices services{h.term.terminal, environment, prompter, std::chrono::milliseconds(5), [&]() -> InterruptFlag& { return h.ctrl_c; }};
  EXPECT_EQ(test::error_text([&] { run_handoff(services, h.project, kPrompt, HandoffCaller::Init); }),
            "Droid is no longer available on PATH");
}

}  // namespace
}  // namespace vyr::init
