/*
 * Exercises run_init, which checks a project name and options, reads optional instructions from a
 * file or standard input, creates the destination directory with its scaffold, then prints
 * summaries and may hand off to a coding agent. InitRun bundles a temporary working directory, a
 * test terminal, a scripted prompter, a string-backed standard input and an install environment,
 * and calling it builds InitServices and runs init. Several tests hook before_write and
 * after_make_directory in InitServices to make writes fail or to swap directories at chosen
 * moments, then check the error text and that none of the user's files were written into or
 * removed. Custom streambufs stand in for a standard input that changes the disk while it is read
 * or never ends.
 */
#include "init/init_command.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <sstream>
#include <utility>

#include "init/scaffold_templates.hpp"
#include "support/error_text.hpp"
#include "support/run_vyr.hpp"
#include "support/scripted_prompter.hpp"
#include "support/temp_dir.hpp"
#include "util/text.hpp"

namespace vyr::init {
namespace {

namespace fs = std::filesystem;
using cli_output::PromptKind;

// The channel picks VYR_INSTALL_CHANNEL and the fixture runtime folder runtime-<channel>; "pypi",
// for example, leads to runtime-pypi and Python starters.
Environment install_env(std::string channel = "npm") {
  return Environment({{"VYR_INSTALL_CHANNEL", channel},
                      {"VYR_BUNDLED_RUNTIME_PATH", (test::fixtures_dir() / ("runtime-" + channel)).string()},
                      {"PATH", "/usr/bin:/bin"}});
}

// No stream is a terminal, so init never prompts; kAllTty is needed for the name prompt and for
// handoff.
constexpr Terminal::Flags kPiped{};
constexpr Terminal::Flags kAllTty{.stdin_tty = true, .stdout_tty = true, .stderr_tty = true};

// dir is the directory init runs from; input stays empty unless a test fills it, and env may be
// replaced before the call.
struct InitRun {
  test::TempDir dir;
  TestTerminal term;
  test::ScriptedPrompter prompter;
  std::istringstream input;
  Environment env = install_env();

  explicit InitRun(Terminal::Flags flags = kPiped) : term(flags) {}

  // A fresh InitServices is built for each call, so a replaced env or refilled input takes effect.
  Outcome operator()(const args::InitArgs& args) {
    InitServices services{term.terminal, env, prompter, dir.path(), input};
    return run_init(args, services);
  }
  // Top-level names in directory order, which is unspecified; tests compare single entries or sort
  // first.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    return names;
  }
};

args::InitArgs named(std::string name) {
  args::InitArgs args;
  args.name = std::move(name);
  return args;
}

// Every case must fail with its exact message and category and leave the working directory empty,
// even when the failure is only found while reading instructions.
TEST(InitCommand, RefusesBadInputBeforeWritingAnything) {
  struct Case {
    std::string label;
    args::InitArgs args;
    Terminal::Flags flags;
    std::string message;
    ErrorCategory category;
    std::string input = "";
  };
  // Takes the arguments by value, applies one change and returns the copy, so each case starts
  // from named("a").
  auto with = [](args::InitArgs a, auto change) {
    change(a);
    return a;
  };
  // Inputs that would never end, or end only after taking the machine's memory.
  test::TempDir inputs;
  const fs::path fifo = inputs / "fifo";
  // Opening a FIFO for reading waits for a writer, so it has to be refused by its file type before
  // any open.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path too_large = inputs / "big.md";
  test::write_text(too_large, "");
  // Extending with resize_file makes a file one byte past the limit without writing its content.
  fs::resize_file(too_large, kMaxInstructionsBytes + 1);
  // Text that a build of the project would refuse: a Latin-1 "è" and a lone continuation byte.
  const std::string not_utf8 = "Sois br\xe8ve.\n\x80\n";
  const fs::path latin1 = inputs / "latin1.md";
  test::write_text(latin1, not_utf8);
  const std::vector<Case> cases = {
      {"digit first", named("1agent"), kPiped,
       "project name \"1agent\" is not a valid agent name; use [a-zA-Z][a-zA-Z0-9_-]* (e.g. my-agent)",
       ErrorCategory::Unclassified},
      {"blank name", named("   "), kPiped, "project name must not be empty", ErrorCategory::Unclassified},
      {"no last component", named("missing/.."), kPiped,
       "project name \"missing/..\" must include a directory name", ErrorCategory::Unclassified},
      {"quote in model", with(named("a"), [](auto& a) { a.model = "openai:\"x\""; }), kPiped,
       "model \"openai:\\\"x\\\"\" contains characters that cannot be written into an agent file",
       ErrorCategory::Unclassified},
      {"line end in model", with(named("a"), [](auto& a) { a.model = "a\nb"; }), kPiped,
       "model \"a\\nb\" contains characters that cannot be written into an agent file", ErrorCategory::Unclassified},
      {"no name without terminal", args::InitArgs{}, kPiped,
       "project name is required without a terminal; run `vyr init <name>` instead", ErrorCategory::UserInput},
      {"handoff without terminal", with(named("a"), [](auto& a) { a.coding_agent = true; }), kPiped,
       "coding-agent handoff requires a terminal; omit `-i` to disable it", ErrorCategory::UserInput},
      {"handoff with stdin only", with(named("a"), [](auto& a) { a.coding_agent = true; }),
       Terminal::Flags{.stdin_tty = true}, "coding-agent handoff requires a terminal; omit `-i` to disable it",
       ErrorCategory::UserInput},
      {"missing instructions file", with(named("a"), [](auto& a) { a.instructions_file = "/nonexistent/i.md"; }),
       kPiped, "failed to read instructions from /nonexistent/i.md: No such file or directory (os error 2)",
       ErrorCategory::Unclassified},
      {"endless device as instructions", with(named("a"), [](auto& a) { a.instructions_file = "/dev/zero"; }),
       kPiped, "failed to read instructions from /dev/zero: not a regular file", ErrorCategory::Unclassified},
      {"FIFO as instructions", with(named("a"), [&](auto& a) { a.instructions_file = fifo; }), kPiped,
       "failed to read instructions from " + fifo.string() + ": not a regular file", ErrorCategory::Unclassified},
      {"instructions over the limit", with(named("a"), [&](auto& a) { a.instructions_file = too_large; }), kPiped,
       "failed to read instructions from " + too_large.string() + ": larger than 4 MiB",
       ErrorCategory::Unclassified},
      {"instructions file not UTF-8", with(named("a"), [&](auto& a) { a.instructions_file = latin1; }), kPiped,
       "failed to read instructions from " + latin1.string() + ": not valid UTF-8", ErrorCategory::Unclassified},
      {"standard input not UTF-8", with(named("a"), [](auto& a) { a.instructions_file = "-"; }), kPiped,
       "failed to read instructions from stdin: not valid UTF-8", ErrorCategory::Unclassified, not_utf8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    InitRun run(c.flags);
    // Only the stdin case reads this; other cases leave it empty.
    run.input.str(c.input);
    try {
      run(c.args);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.chain_text(), c.message);
      EXPECT_EQ(classify_error_chain(e), c.category);
    }
    EXPECT_TRUE(run.entries().empty());
  }
}

// A standard input whose first read lets `act` run first, as another process acting while init waits.
class ActingInput : public std::streambuf {
 public:
  ActingInput(std::function<void()> act, std::string data) : m_act(std::move(act)), m_data(std::move(data)) {}

 protected:
  int_type underflow() override {
    // std::exchange clears m_act before the call, so a second underflow never runs act again.
    if (m_act) std::exchange(m_act, nullptr)();
    // With data "Be brief.\n", the first read runs act and yields 'B'; once all ten characters are
    // consumed the next underflow finds m_served set and returns eof.
    if (gptr() == egptr() && !m_served) {
      m_served = true;
      setg(m_data.data(), m_data.data(), m_data.data() + m_data.size());
    }
    return gptr() == egptr() ? traits_type::eof() : traits_type::to_int_type(*gptr());
  }

 private:
  std::function<void()> m_act;
  std::string m_data;
  bool m_served = false;
};

// Covers a name padded with spaces, names reached through parents that do not exist yet, and a
// directory created only while init reads standard input, after any earlier look at the
// destination.
TEST(InitCommand, AnExistingDestinationIsRefusedAndNeverWrittenInto) {
  struct Case {
    std::string label;
    std::string name;
    // When the user's directory appears: before init starts, or while it reads standard input.
    bool appears_while_reading;
  };
  const std::vector<Case> cases = {
      {"existing name", " taken ", false},
      {"through a missing parent", "nx/../taken", false},
      {"through two missing parents", "deep/nx/../../taken", false},
      {"appears while the instructions are read", "taken", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    InitRun run;
    auto make_users_project = [&] {
      test::write_text(run.dir / "taken/.env", "MY_SECRET=keep\n");
      test::write_text(run.dir / "taken/agent.ts", "// my work\n");
    };
    auto args = named(c.name);
    ActingInput input(make_users_project, "Be brief.\n");
    std::istream stdin_stream(&input);
    // Reading instructions from "-" is what makes init pull from ActingInput, so the user's folder
    // appears mid-read.
    if (c.appears_while_reading) {
      args.instructions_file = "-";
    } else {
      make_users_project();
    }
    InitServices services{run.term.terminal, run.env, run.prompter, run.dir.path(), stdin_stream};
    try {
      run_init(args, services);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      // Only surrounding white space is trimmed, so " taken " is reported as dir/taken while
      // "nx/../taken" keeps its dots in the message.
      EXPECT_EQ(e.chain_text(), "destination " + (run.dir / std::string(trim_white_space(c.name))).string() +
                                    " already exists; remove it or run `vyr init` with another name");
    }
    EXPECT_EQ(test::read_text(run.dir / "taken/.env"), "MY_SECRET=keep\n");
    EXPECT_EQ(test::read_text(run.dir / "taken/agent.ts"), "// my work\n");
    std::size_t files = 0;
    // Exactly the two user files remain: init added nothing beside them.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(run.dir / "taken")) ++files;
    EXPECT_EQ(files, 2u);
    // No parent made on the way is left behind.
    EXPECT_EQ(run.entries(), std::vector<std::string>{"taken"});
  }
}

// Without an install channel or bundled runtime in the environment, init fails before writing a
// file or printing a line.
TEST(InitCommand, WithoutInstallationNothingHappens) {
  InitRun run;
  run.env = Environment(std::map<std::string, std::string>{{"PATH", "/usr/bin"}});
  EXPECT_THROW(run(named("a")), Error);
  EXPECT_TRUE(run.entries().empty());
  EXPECT_EQ(run.term.err.str(), "");
}

TEST(InitCommand, NamesAreTrimmedOfAnyWhiteSpace) {
  InitRun run;
  // A no-break space and an ideographic space are trimmed too, and the trimmed name is what
  // agent.ts carries.
  run(named("\u00a0my-agent\u3000"));
  EXPECT_EQ(run.entries(), std::vector<std::string>{"my-agent"});
  EXPECT_NE(test::read_text(run.dir / "my-agent/agent.ts").find("name: \"my-agent\""), std::string::npos);
}

// "sub/my-agent" creates sub, while the agent name and the Created line use only my-agent.
TEST(InitCommand, NestedNameCreatesParentsAndNamesTheAgentByItsLastComponent) {
  InitRun run;
  run(named("sub/my-agent"));
  EXPECT_NE(test::read_text(run.dir / "sub/my-agent/agent.ts").find("name: \"my-agent\""), std::string::npos);
  auto err = run.term.err.str();
  EXPECT_NE(err.find("│  Created my-agent/\n│\n"), std::string::npos);

  // A trailing separator names the same directory.
  InitRun slash;
  slash(named("other/"));
  EXPECT_TRUE(fs::exists(slash.dir / "other/agent.ts"));
}

// The `cd` hints of both summaries lead to the project from where the user stands.
TEST(InitCommand, CdHintsNameTheDestinationAsGiven) {
  struct Case {
    std::string name;
    std::string cd;
  };
  test::TempDir elsewhere;
  const std::string absolute = (elsewhere / "abs/app").string();
  const std::vector<Case> cases = {
      {"app", "cd app"},
      {"new/sub/app", "cd new/sub/app"},
      {"  my projects/app/ ", "cd 'my projects/app/'"},
      {"it's/app", "cd 'it'\\''s/app'"},
      {"esc\x1b/app", "cd $'esc\\x1b/app'"},
      // Not read as an option by cd.
      {"-x/app", "cd ./-x/app"},
      {"-my x/app", "cd './-my x/app'"},
      {absolute, "cd " + absolute},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InitRun full;
    full(named(c.name));
    const auto err = full.term.err.str();
    EXPECT_NE(err.find("│  Created app/\n"), std::string::npos) << err;
    EXPECT_NE(err.find("◇  Run locally\n│  " + c.cd + "\n│  npm install\n"), std::string::npos) << err;
    EXPECT_NE(err.find("◇  Deploy when ready\n│  " + c.cd + "\n│  npm install\n"), std::string::npos) << err;

    // The absolute case made this path in the full run; removing it lets the short run create the
    // same destination again.
    fs::remove_all(elsewhere / "abs");
    // With handoff requested and Exit chosen, only the Deploy summary is printed, and it must
    // carry the same cd line.
    InitRun short_run(kAllTty);
    auto args = named(c.name);
    args.coding_agent = true;
    short_run.prompter.expect_select("Handoff to a coding agent", "Exit");
    short_run(args);
    EXPECT_NE(short_run.term.err.str().find("◇  Deploy when ready\n│  " + c.cd + "\n"), std::string::npos)
        << short_run.term.err.str();
  }
}

TEST(InitCommand, SeedKeyFromTheLegacyVariableGoesIntoAPrivateEnvFile) {
  InitRun run;
  // The Quillmere variable is blank and so counts as unset; the legacy key is used with its
  // surrounding spaces trimmed.
  run.env = install_env().with("ORVANE_API_KEY", "  legacy-key  ").with("QUILLMERE_API_KEY", "   ");
  run(named("a"));
  EXPECT_NE(run.term.err.str().find("Found a Quillmere API key in your environment, seeding .env with it."),
            std::string::npos);
  EXPECT_NE(test::read_text(run.dir / "a/.env").find("\nQUILLMERE_API_KEY=legacy-key\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((run.dir / "a/.env").c_str(), &st), 0);
  // Only the owner may read or write the .env holding the key.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left beside it.
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(run.dir / "a")) ++count;
  EXPECT_EQ(count, 9u);  // eight files and sandbox/
}

// Empty input falls back to the default instructions; otherwise surrounding blank lines and spaces
// are trimmed and one line end is kept, so "\n  Answer in French.\n\n" becomes "Answer in
// French.\n".
TEST(InitCommand, InstructionsFromStandardInput) {
  struct Case {
    std::string input;
    std::string written;
  };
  for (const auto& c : std::vector<Case>{{"", "# Assistant\n\nYou are a helpful assistant.\n"},
                                         {"\n  Answer in French.\n\n", "Answer in French.\n"}}) {
    InitRun run;
    run.input.str(c.input);
    auto args = named("a");
    args.instructions_file = "-";
    run(args);
    EXPECT_EQ(test::read_text(run.dir / "a/instructions.md"), c.written);
  }
}

// A standard input that never ends (as /dev/zero would); it stops after `cap` bytes only so that
// a reader without a bound still finishes. Counts what it handed out.
class EndlessInput : public std::streambuf {
 public:
  // Every underflow hands out the same 64 KiB chunk of 'x'; with a cap of 100000 the reader gets
  // two chunks (131072 bytes counted) before eof.
  explicit EndlessInput(std::size_t cap) : m_cap(cap), m_chunk(65536, 'x') {}
  std::size_t served() const { return m_served; }

 protected:
  int_type underflow() override {
    if (m_served >= m_cap) return traits_type::eof();
    m_served += m_chunk.size();
    setg(m_chunk.data(), m_chunk.data(), m_chunk.data() + m_chunk.size());
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::size_t m_cap;
  std::string m_chunk;
  std::size_t m_served = 0;
};

// At the limit the input is exact and accepted; past it, EndlessInput supplies chunks up to one
// byte over the limit or up to 64 MiB.
TEST(InitCommand, InstructionsFromStandardInputAreBounded) {
  struct Case {
    std::string label;
    std::size_t size;
    bool refused;
  };
  for (const auto& c : std::vector<Case>{{"at the limit", kMaxInstructionsBytes, false},
                                         {"one chunk past it", kMaxInstructionsBytes + 1, true},
                                         {"endless", std::size_t{64} << 20, true}}) {
    SCOPED_TRACE(c.label);
    InitRun run;
    EndlessInput endless(c.size);
    std::istringstream exact_input(c.refused ? std::string() : std::string(c.size, 'x'));
    // The cast gives both branches of the conditional the common type std::streambuf*.
    std::streambuf* source = !c.refused ? exact_input.rdbuf() : static_cast<std::streambuf*>(&endless);
    std::istream input(source);
    auto args = named("a");
    args.instructions_file = "-";
    InitServices services{run.term.terminal, run.env, run.prompter, run.dir.path(), input};
    if (!c.refused) {
      run_init(args, services);
      // The written file is one byte longer than the input that was read.
      EXPECT_EQ(fs::file_size(run.dir / "a/instructions.md"), kMaxInstructionsBytes + 1);
      continue;
    }
    EXPECT_EQ(test::error_text([&] { run_init(args, services); }),
              "failed to read instructions from stdin: larger than 4 MiB");
    // It stopped reading once past the limit, and wrote nothing.
    EXPECT_LE(endless.served(), kMaxInstructionsBytes + 65536);
    EXPECT_TRUE(run.entries().empty());
  }
}

// Sets a file-size limit of 0 for as long as it lives, so that every later write to a file fails
// as it would on a full disk.
class NoRoomForWrites {
 public:
  NoRoomForWrites() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &m_old_action);
    ::getrlimit(RLIMIT_FSIZE, &m_old_limit);
    // Only the soft limit is lowered, leaving the hard limit so the destructor can raise it back
    // without privilege.
    rlimit none = m_old_limit;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_FSIZE, &none);
  }
  // Restores the limit before the signal handler, so no write hits the limit with SIGXFSZ back at
  // its default.
  ~NoRoomForWrites() {
    ::setrlimit(RLIMIT_FSIZE, &m_old_limit);
    ::sigaction(SIGXFSZ, &m_old_action, nullptr);
  }
  // Copies are deleted because each would restore the old limit and handler on destruction.
  NoRoomForWrites(const NoRoomForWrites&) = delete;
  NoRoomForWrites& operator=(const NoRoomForWrites&) = delete;

 private:
  rlimit m_old_limit{};
  struct sigaction m_old_action {};
};

// Whichever write runs out of room, a project that holds the key also holds the rule that keeps
// it out of version control; and no other file ever holds the key.
TEST(InitCommand, TheSeededKeyNeverStandsWithoutItsIgnoreRule) {
  // The first pass records, in order, every file init announces through before_write and checks
  // that no written file except .env holds the key.
  const std::string key = "qm-secret-4711";
  auto args = named("a");
  args.channels = {args::ChannelKind::Slack};
  args.memory = args::MemoryScope::Agent;

  std::vector<fs::path> steps;
  {
    InitRun run;
    run.env = install_env().with("QUILLMERE_API_KEY", key);
    InitServices services{run.term.terminal, run.env, run.prompter, run.dir.path(), run.input};
    services.before_write = [&](const fs::path& relative) { steps.push_back(relative); };
    run_init(args, services);
    for (const auto& e : fs::recursive_directory_iterator(run.dir / "a")) {
      if (e.is_regular_file() && e.path().filename() != ".env") {
        EXPECT_EQ(test::read_text(e.path()).find(key), std::string::npos) << e.path();
      }
    }
  }
  ASSERT_FALSE(steps.empty());

  // The second pass repeats the run once per recorded step, starting the full disk just before
  // that step's write.
  for (const auto& failing : steps) {
    SCOPED_TRACE(failing.string());
    InitRun run;
    run.env = install_env().with("QUILLMERE_API_KEY", key);
    InitServices services{run.term.terminal, run.env, run.prompter, run.dir.path(), run.input};
    std::optional<NoRoomForWrites> full_disk;
    services.before_write = [&](const fs::path& relative) {
      // Emplaced only at the chosen step, so every earlier write succeeds and this write and all
      // later ones fail.
      if (relative == failing) full_disk.emplace();
    };
    const auto error = test::error_text([&] { run_init(args, services); });
    // Lifts the limit before the assertions read files back.
    full_disk.reset();
    EXPECT_TRUE(error.starts_with("failed to write ")) << error;
    EXPECT_TRUE(error.ends_with(failing.string() + ": File too large (os error 27)")) << error;
    // The failed file is not left half-written, and what came before it stays.
    EXPECT_FALSE(fs::exists(run.dir / "a" / failing));
    // Whichever step failed, a .env that exists must already be covered by a .env line in
    // .gitignore.
    if (fs::exists(run.dir / "a/.env")) {
      EXPECT_NE(test::read_text(run.dir / "a/.gitignore").find("\n.env\n"), std::string::npos);
    }
  }
}

// A directory exchanged in at the destination's path after the scaffold (a racer swapping it with
// the user's own folder) never gets the starters: they go into the directory this run made.
TEST(InitCommand, ChannelStartersGoIntoTheDirectoryThisRunMade) {
  InitRun run;
  test::write_text(run.dir / "mine/agent.ts", "// my work\n");
  auto args = named("new/app");
  args.channels = {args::ChannelKind::Slack, args::ChannelKind::Github};
  InitServices services{run.term.terminal, run.env, run.prompter, run.dir.path(), run.input};
  services.before_write = [&](const fs::path& relative) {
    if (relative != "channels/slack.ts") return;
    fs::rename(run.dir / "new/app", run.dir / "new/made");
    fs::rename(run.dir / "mine", run.dir / "new/app");
  };
  EXPECT_EQ(run_init(args, services), Outcome::success());
  EXPECT_TRUE(fs::is_regular_file(run.dir / "new/made/channels/slack.ts"));
  EXPECT_TRUE(fs::is_regular_file(run.dir / "new/made/channels/github.ts"));
  EXPECT_FALSE(fs::exists(run.dir / "new/app/channels"));
  EXPECT_EQ(test::read_text(run.dir / "new/app/agent.ts"), "// my work\n");
}

// A directory this run made and something else exchanged in at its path before init opened it:
// init refuses without writing a byte, and takes away only what it can still tell as its own.
TEST(InitCommand, ADirectoryExchangedRightAfterItsMkdirIsRefused) {
  struct Case {
    std::string label;
    // The directory (below the run's directory) that a racer acts on right after its mkdir.
    fs::path step;
    std::function<void(const fs::path& dir, const fs::path& step)> race;
    // Where the user's folder is afterwards, and what is left beside the project's parent.
    fs::path users_folder;
    std::vector<std::string> left;
  };
  // Moves the directory init just made to dir/moved and puts the user's folder at its path.
  auto exchange_with_mine = [](const fs::path& dir, const fs::path& step) {
    fs::rename(dir / step, dir / "moved");
    fs::rename(dir / "mine", dir / step);
  };
  // In the removal case the project path is gone, so the parent new that this run made is removed
  // again and only mine is left.
  const std::vector<Case> cases = {
      {"destination exchanged with a full folder", "new/app", exchange_with_mine, "new/app", {"moved", "new"}},
      {"parent exchanged with a full folder", "new", exchange_with_mine, "new", {"moved", "new"}},
      {"destination exchanged with a link to a full folder", "new/app",
       [](const fs::path& dir, const fs::path& step) {
         fs::rename(dir / step, dir / "moved");
         fs::create_directory_symlink(dir / "mine", dir / step);
       },
       "mine", {"mine", "moved", "new"}},
      // Nothing is left to mistake for the destination: the parent this run made goes again.
      {"destination removed", "new/app", [](const fs::path& dir, const fs::path& step) { fs::remove(dir / step); },
       "mine", {"mine"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    InitRun run;
    run.env = install_env().with("QUILLMERE_API_KEY", "qm-secret-4711");
    test::write_text(run.dir / "mine/.env", "MY_SECRET=keep\n");
    test::write_text(run.dir / "mine/agent.ts", "// my work\n");
    InitServices services{run.term.terminal, run.env, run.prompter, run.dir.path(), run.input};
    // Called with the absolute path of each directory made; only the case's step triggers the
    // race.
    services.after_make_directory = [&](const fs::path& made) {
      if (made == run.dir / c.step) c.race(run.dir.path(), c.step);
    };
    try {
      run_init(named("new/app"), services);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.chain_text(),
                "destination " + (run.dir / "new/app").string() + " changed while vyr created it; nothing was written");
      EXPECT_EQ(classify_error_chain(e), ErrorCategory::Unclassified);
    }
    std::vector<std::string> users_files;
    for (const auto& e : fs::recursive_directory_iterator(run.dir / c.users_folder)) {
      users_files.push_back(e.path().lexically_relative(run.dir / c.users_folder).string());
    }
    std::sort(users_files.begin(), users_files.end());
    EXPECT_EQ(users_files, (std::vector<std::string>{".env", "agent.ts"}));
    EXPECT_EQ(test::read_text(run.dir / c.users_folder / ".env"), "MY_SECRET=keep\n");
    auto left = run.entries();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left);
  }
}

// Where the file system shows a new folder owned by someone else (sshfs, vfat with uid=, FUSE),
// the folder is still this run's when its owner is the owner of the folder it was made in; any
// other owner is refused, named, and every folder this run made goes again.
TEST(InitCommand, ANewFolderShownWithTheOwnerOfItsParentIsThisRuns) {
  // Changing a folder's owner needs root, so the test cannot run otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a folder to another user";
  struct Case {
    std::string label;
    uid_t sub_owner;  // what the folders this run makes show; the run's folder shows 4242
    uid_t app_owner;
    std::string refused;  // the folder refused, if any
  };
  const Case cases[] = {
      {"the owner of every entry", 4242, 4242, ""},
      {"a third user on the parent", 4343, 4343, "sub"},
      {"a third user on the destination", 4242, 4343, "sub/app"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    InitRun run;
    run.env = install_env();
    ASSERT_EQ(::chown(run.dir.path().c_str(), 4242, 4242), 0);
    InitServices services{run.term.terminal, run.env, run.prompter, run.dir.path(), run.input};
    services.after_make_directory = [&](const fs::path& made) {
      // The parent folder sub gets sub_owner; any other folder made, the destination app here,
      // gets app_owner.
      const uid_t owner = made.filename() == "sub" ? c.sub_owner : c.app_owner;
      ASSERT_EQ(::chown(made.c_str(), owner, owner), 0);
    };
    const std::string error = test::error_text([&] { run_init(named("sub/app"), services); });
    if (c.refused.empty()) {
      EXPECT_EQ(error, "");
      EXPECT_TRUE(fs::is_regular_file(run.dir / "sub/app/agent.ts"));
      continue;
    }
    EXPECT_EQ(error, "destination " + (run.dir / "sub/app").string() + " changed while vyr created it: " +
                         (run.dir / c.refused).string() +
                         " belongs to uid 4343, neither this user nor the owner of the folder it was made in; "
                         "nothing was written");
    // On refusal every folder this run made is removed, sub included.
    EXPECT_EQ(run.entries(), std::vector<std::string>{});
  }
}

// Slack given twice yields one slack.py and one README mention; linear.py is written but the
// README does not name it.
TEST(InitCommand, RepeatedChannelIsWrittenOnce) {
  InitRun run;
  run.env = install_env("pypi");
  auto args = named("bot");
  args.channels = {args::ChannelKind::Slack, args::ChannelKind::Linear, args::ChannelKind::Slack};
  EXPECT_EQ(run(args), Outcome::success());
  EXPECT_TRUE(fs::exists(run.dir / "bot/channels/slack.py"));
  EXPECT_TRUE(fs::exists(run.dir / "bot/channels/linear.py"));
  auto readme = test::read_text(run.dir / "bot/README.md");
  EXPECT_EQ(readme.find("channels/slack.py"), readme.rfind("channels/slack.py"));
  EXPECT_EQ(readme.find("channels/linear"), std::string::npos);
}

// Answers are tried in order within one prompt until one passes: a nested path, a leading digit
// and an existing folder are refused with their messages, and the last answer is used once
// trimmed.
TEST(InitCommand, NamePromptRefusesAnswersUntilOneFits) {
  InitRun run(kAllTty);
  test::write_text(run.dir / "taken/x", "");
  run.prompter.expect_text("Name your agent", {"sub/my-agent", "9lives", "taken", " \u00a0good-agent\u2003"});
  EXPECT_EQ(run(args::InitArgs{}), Outcome::success());
  ASSERT_EQ(run.prompter.asked().size(), 1u);
  const auto& asked = run.prompter.asked()[0];
  EXPECT_EQ(asked.theme, "init");
  EXPECT_EQ(asked.placeholder, "my-agent");
  EXPECT_TRUE(asked.required);
  EXPECT_EQ(asked.refusals,
            (std::vector<std::string>{
                "project name \"sub/my-agent\" is not a valid agent name; use [a-zA-Z][a-zA-Z0-9_-]* (e.g. my-agent)",
                "project name \"9lives\" is not a valid agent name; use [a-zA-Z][a-zA-Z0-9_-]* (e.g. my-agent)",
                "destination " + (run.dir / "taken").string() + " already exists; choose another name"}));
  EXPECT_TRUE(fs::exists(run.dir / "good-agent/agent.ts"));
  EXPECT_EQ(cli_output::current_prompt_theme()->name(), "default");
}

// Esc raises a cancellation error before anything is written, and the prompt theme is restored.
TEST(InitCommand, EscAtTheNamePromptCancelsWithoutWriting) {
  InitRun run(kAllTty);
  run.prompter.expect_cancel(PromptKind::Text, "Name your agent");
  try {
    run(args::InitArgs{});
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_TRUE(is_cancelled(e));
  }
  EXPECT_TRUE(run.entries().empty());
  EXPECT_EQ(cli_output::current_prompt_theme()->name(), "default");
}

// The handoff choice decides which summary follows: Exit keeps only the Deploy summary, with no
// Run locally section.
TEST(InitCommand, HandoffOutcomesDecideTheSummary) {
  // Exit: the short summary only.
  InitRun exit_run(kAllTty);
  auto args = named("a");
  args.coding_agent = true;
  exit_run.prompter.expect_select("Handoff to a coding agent", "Exit");
  EXPECT_EQ(exit_run(args), Outcome::success());
  auto err = exit_run.term.err.str();
  EXPECT_NE(err.find("◇  Deploy when ready\n│  cd a\n│  npm install\n└  vyr deploy\n"), std::string::npos);
  EXPECT_EQ(err.find("Run locally"), std::string::npos);

  // The raw prompt: on standard output, then a bar line and the short summary.
  InitRun raw_run(kAllTty);
  // The same args, with handoff requested, are reused for the raw-prompt run.
  raw_run.prompter.expect_select("Handoff to a coding agent", "View raw prompt");
  raw_run(args);
  // The onboarding prompt goes to standard output, while stderr gains an extra bar line before the
  // Deploy summary.
  EXPECT_EQ(raw_run.term.out.str(), onboarding_prompt() + "\n");
  EXPECT_NE(raw_run.term.err.str().find("│  Created a/\n│\n│\n◇  Deploy when ready\n"), std::string::npos);
}

}  // namespace
}  // namespace vyr::init
