// `vyr build` as a user runs it, on the fixture projects of both languages.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "child.hpp"
#include "support/eventually.hpp"
#include "support/pty_driver.hpp"
#include "support/run_vyr.hpp"
#include "support/temp_dir.hpp"

namespace vyr::test {
namespace {

namespace fs = std::filesystem;

// A copy of a fixture project in a scratch directory, and `vyr build` run on it with a stand-in
// installation and npm.
struct BuildFixture {
  TempDir tmp;
  fs::path project;
  fs::path npm_log = tmp / "npm.log";
  std::string channel;

  explicit BuildFixture(const std::string& fixture, const std::string& dir_name = "project") {
    project = tmp / dir_name;
    fs::copy(fixtures_dir() / "projects" / fixture, project, fs::copy_options::recursive);
    channel = fs::exists(project / "agent.py") ? "pypi" : "npm";
  }

  using EnvOverrides = std::map<std::string, std::optional<std::string>>;

  EnvOverrides env(const EnvOverrides& extra = {}) const {
    EnvOverrides vars = {
        {"VYR_INSTALL_CHANNEL", channel},
        {"VYR_BUNDLED_RUNTIME_PATH", (fixtures_dir() / (channel == "npm" ? "runtime-npm" : "runtime-pypi")).string()},
        {"PATH", (fixtures_dir() / "bin").string() + ":/usr/local/bin:/usr/bin:/bin"},
        {"VYR_TEST_NPM_LOG", npm_log.string()}};
    for (const auto& [k, v] : extra) vars[k] = v;
    return vars;
  }

  VyrResult build(std::vector<std::string> args = {}, const EnvOverrides& extra = {}) {
    VyrRun run;
    run.args = {"build"};
    run.args.insert(run.args.end(), args.begin(), args.end());
    run.cwd = project;
    run.env = env(extra);
    return run_vyr(run);
  }

  // `vyr build` started by `wrapper` (a program and its arguments, vyr's path and "build" added
  // after them), which sets limits or a user for it.
  VyrResult build_under(std::vector<std::string> wrapper, const EnvOverrides& extra = {},
                        const fs::path& vyr = vyr_binary()) {
    VyrRun run;
    run.program = wrapper.front();
    run.args.assign(wrapper.begin() + 1, wrapper.end());
    run.args.push_back(vyr.string());
    run.args.push_back("build");
    run.cwd = project;
    run.env = env(extra);
    return run_vyr(run);
  }

  // `vyr build` at a terminal, for runs that a test interrupts or runs side by side.
  std::unique_ptr<PtySession> build_at_terminal(const EnvOverrides& extra = {}) const {
    PtyCommand command;
    command.program = vyr_binary();
    command.args = {"build"};
    command.cwd = project;
    command.env = env(extra);
    command.cols = 400;
    return std::make_unique<PtySession>(command);
  }

  fs::path build_dir() const { return project / ".vyr" / "build"; }
  fs::path mirror() const { return project / ".vyr" / "__quirehold__"; }
};

std::string golden(const std::string& name) { return read_text(fixtures_dir() / "golden" / name); }

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// `directory` is the project as the next steps name it (none for the current directory).
std::string expected_sequence(const std::string& build_dir, const std::vector<std::string>& warnings = {},
                              const std::string& directory = "") {
  std::string out = "\n\u25c7  Managed app compiled\n\u2502  " + build_dir + "\n\u2502\n";
  if (!warnings.empty()) {
    out += "\u25c7  Build warnings\n";
    for (const auto& w : warnings) out += "\u2502  " + w + "\n";
    out += "\u2502\n";
  }
  const std::string named = directory.empty() ? "" : " " + directory;
  out += "\u25c7  Run locally\n\u2502  vyr dev" + named + "\n\u2502\n\u25c7  Deploy when ready\n\u2514  vyr deploy" + named +
         "\n\n";
  return out;
}

std::set<std::string> tree(const fs::path& root, bool skip_runtime = true) {
  std::set<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    auto rel = it->path().lexically_relative(root).string();
    if (skip_runtime && (rel == "__runtime__" || rel.starts_with("__runtime__/"))) continue;
    if (it->is_regular_file()) out.insert(rel);
  }
  return out;
}

std::map<std::string, std::pair<long, long>> mtimes(const fs::path& root) {
  std::map<std::string, std::pair<long, long>> out;
  for (const auto& rel : tree(root, false)) {
    struct stat st {};
    ::stat((root / rel).c_str(), &st);
    out[rel] = {st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  }
  return out;
}

TEST(BuildCommand, TypeScriptFixtureBuildsTheManagedApp) {
  BuildFixture f("build-ts");
  auto r = f.build();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, expected_sequence(f.build_dir().string()));

  auto b = f.build_dir();
  EXPECT_EQ(tree(b), (std::set<std::string>{
                         ".vyr-build", ".vyr-lock-input", "_vyr_auth.ts", "_vyr_channels.ts", "_vyr_connectors.ts",
                         "_vyr_entry.ts", "_vyr_http.ts", "agent.ts", "channels/slack.ts", "greeting.md",
                         "identity.ts", "instructions.md", "lib/format.ts", "package-lock.json", "package.json",
                         "sandbox-recipe.json", "sandbox/index.ts", "sandbox/setup.sh", "schedules/daily.ts",
                         "skills/greet/SKILL.md", "tessarine.json", "tools/mcp.ts"}));
  auto mirror = fs::canonical(f.mirror()).string();
  EXPECT_EQ(read_text(b / "_vyr_entry.ts"), replace_all(golden("build-ts/_vyr_entry.ts"), "{{MIRROR}}", mirror));
  for (const char* name : {"_vyr_auth.ts", "_vyr_http.ts", "_vyr_connectors.ts", "_vyr_channels.ts", "tessarine.json",
                           "sandbox-recipe.json", "package.json"}) {
    EXPECT_EQ(read_text(b / name), golden(std::string("build-ts/") + name)) << name;
  }
  // The text import is inlined; the project's own lock file is replaced by the build's.
  EXPECT_NE(read_text(b / "agent.ts").find("const greeting = `Hello from \\`build-ts\\`, \\${user}!\n`;"),
            std::string::npos);
  EXPECT_NE(read_text(b / "package-lock.json").find("\"lockfileVersion\":3"), std::string::npos);
  EXPECT_EQ(read_text(f.npm_log), b.string() + "\tinstall --package-lock-only --include=optional\n");
  EXPECT_TRUE(fs::exists(b / "__runtime__/runtime/index.js"));
  EXPECT_TRUE(fs::status(b / "sandbox/setup.sh").permissions() == fs::status(f.project / "sandbox/setup.sh").permissions());
  // The mirror holds the instructions and skills the local agent reads.
  EXPECT_EQ(read_text(f.mirror() / "instructions.md"), read_text(f.project / "instructions.md"));
  EXPECT_TRUE(fs::exists(f.mirror() / "skills/greet/SKILL.md"));
}

TEST(BuildCommand, PythonFixtureBuildsModulesThatCompile) {
  BuildFixture f("build-py");
  auto r = f.build();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, expected_sequence(f.build_dir().string()));
  auto b = f.build_dir();
  auto mirror = fs::canonical(f.mirror()).string();
  EXPECT_EQ(read_text(b / "_vyr_entry.py"), replace_all(golden("build-py/_vyr_entry.py"), "{{MIRROR}}", mirror));
  for (const char* name : {"_vyr_auth.py", "_vyr_http.py", "_vyr_connectors.py", "_vyr_channels.py", "tessarine.json",
                           "sandbox-recipe.json"}) {
    EXPECT_EQ(read_text(b / name), golden(std::string("build-py/") + name)) << name;
  }
  EXPECT_EQ(read_text(b / "pyproject.toml"),
            replace_all(golden("build-py/pyproject.toml"), "{{BUILD}}", fs::canonical(b).string()));
  EXPECT_EQ(read_text(b / ".vyr-lock-input"), read_text(f.project / "uv.lock"));
  EXPECT_FALSE(fs::exists(f.npm_log));
  EXPECT_TRUE(fs::exists(b / "__runtime__/managed_cindrals/runtime.py"));

  std::vector<std::string> args = {"-m", "py_compile"};
  for (const auto& rel : tree(b, false)) {
    if (rel.ends_with(".py")) args.push_back((b / rel).string());
  }
  ChildCommand cmd;
  cmd.program = "python3";
  cmd.args = args;
  cmd.env = Environment({{"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"PYTHONPYCACHEPREFIX", (f.tmp / "pycache").string()}});
  auto compiled = run_captured(cmd);
  EXPECT_EQ(compiled.exit_code, 0) << compiled.err;
}

// Python runs modules saved with a byte-order mark or in a declared encoding, so the build reads
// them too, and compiles the same app as from their plain UTF-8 twins.
TEST(BuildCommand, PythonModulesWithAByteOrderMarkOrACodingDeclarationBuild) {
  BuildFixture f("build-py");
  const std::string bom = "\xEF\xBB\xBF";
  write_text(f.project / "agent.py", bom + read_text(f.project / "agent.py"));
  write_text(f.project / "identity.py",
             "# -*- coding: latin-1 -*-\n# Schl\xFCssel der Anwendung\n" + read_text(f.project / "identity.py"));
  write_text(f.project / "sandbox/__init__.py", bom + "# coding: utf-8\n" + read_text(f.project / "sandbox/__init__.py"));
  auto r = f.build();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, expected_sequence(f.build_dir().string()));
  for (const char* name : {"tessarine.json", "sandbox-recipe.json"}) {
    EXPECT_EQ(read_text(f.build_dir() / name), golden(std::string("build-py/") + name)) << name;
  }
}

TEST(BuildCommand, RebuildKeepsUnchangedFilesAndPrunesRemovedOnes) {
  BuildFixture f("build-ts");
  ASSERT_EQ(f.build().status, 0);
  auto before = mtimes(f.build_dir());
  ::usleep(20000);
  ASSERT_EQ(f.build().status, 0);
  auto after = mtimes(f.build_dir());
  std::set<std::string> rewritten;
  for (const auto& [rel, time] : after) {
    if (before.count(rel) && before[rel] != time) rewritten.insert(rel);
  }
  // Only the stamp, tessarine.json (the last file of every full build), the build's manifest and
  // the runtime copy are written again; npm ran once.
  for (const auto& rel : rewritten) {
    EXPECT_TRUE(rel == ".vyr-build" || rel == "tessarine.json" || rel == "package.json" ||
                rel.starts_with("__runtime__/"))
        << rel << " was rewritten";
  }
  EXPECT_EQ(before.size(), after.size());
  EXPECT_EQ(std::count_if(after.begin(), after.end(), [](auto& e) { return e.first.starts_with("_vyr_"); }), 5);
  auto log = read_text(f.npm_log);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;

  fs::remove(f.project / "lib/format.ts");
  fs::remove(f.project / "channels/slack.ts");
  // A changed dependency changes the lock input: npm runs again.
  auto manifest = read_text(f.project / "package.json");
  write_text(f.project / "package.json", replace_all(manifest, "\"zod\": \"^3.0.0\"", "\"zod\": \"^3.1.0\""));
  ASSERT_EQ(f.build().status, 0);
  log = read_text(f.npm_log);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
  EXPECT_FALSE(fs::exists(f.build_dir() / "lib"));
  EXPECT_FALSE(fs::exists(f.build_dir() / "channels"));
  EXPECT_FALSE(fs::exists(f.build_dir() / "_vyr_channels.ts"));
}

TEST(BuildCommand, RefusesBuildDirectoriesItMustNotEmpty) {
  BuildFixture f("build-ts");
  write_text(f.tmp / "notes/keep.txt", "precious");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  std::vector<Case> cases = {
      {{"--out", "."}, "refusing to build into the project directory .: the build directory is emptied first, which "
                       "would delete the project. Pass --out a separate directory."},
      {{"--out", ".."}, "refusing to build into ..: it contains the project at " + fs::canonical(f.project).string() +
                            ", and the build directory is emptied first. Pass --out a separate directory."},
      {{"--out", (f.tmp / "notes").string()},
       "refusing to clean build directory " + (f.tmp / "notes").string() +
           ": it is not empty and was not written by `vyr`. Point --out at an empty or previously built directory, "
           "or remove this one yourself."},
  };
  auto project_files = tree(f.project);
  for (const auto& c : cases) {
    auto r = f.build(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: " + c.message + "\n");
  }
  EXPECT_EQ(read_text(f.tmp / "notes/keep.txt"), "precious");
  auto now = tree(f.project);
  for (const auto& rel : project_files) EXPECT_TRUE(now.count(rel)) << rel;
}

TEST(BuildCommand, LinksInTheBuildDirectoryAreRemovedNotFollowed) {
  BuildFixture f("build-ts");
  ASSERT_EQ(f.build().status, 0);
  write_text(f.tmp / "outside/data.txt", "outside data");
  auto b = f.build_dir();
  fs::create_directory_symlink(f.tmp / "outside", b / "stale-link");
  fs::remove_all(b / "lib");
  fs::create_directory_symlink(f.tmp / "outside", b / "lib");
  fs::create_directories(b / "deep");
  fs::create_symlink(f.tmp / "outside/data.txt", b / "deep/file-link");
  // The lock step's own outputs, which it writes itself (npm writes through a link).
  for (const char* name : {"package-lock.json", ".vyr-lock-input"}) {
    fs::remove(b / name);
    fs::create_symlink(f.tmp / "outside/data.txt", b / name);
  }
  ASSERT_EQ(f.build().status, 0);
  for (const char* name : {"package-lock.json", ".vyr-lock-input"}) {
    EXPECT_EQ(fs::symlink_status(b / name).type(), fs::file_type::regular) << name;
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(b / "stale-link")));
  EXPECT_FALSE(fs::exists(b / "deep"));
  EXPECT_FALSE(fs::is_symlink(b / "lib"));
  EXPECT_TRUE(fs::is_regular_file(b / "lib/format.ts"));
  EXPECT_EQ(tree(f.tmp / "outside"), (std::set<std::string>{"data.txt"}));
  EXPECT_EQ(read_text(f.tmp / "outside/data.txt"), "outside data");
}

// A project may ship its output folders as links (git keeps them): the build refuses them and
// writes nothing at their targets, here a neighbour project with a build of its own.
TEST(BuildCommand, LinkedOutputFoldersAreRefusedAndTheirTargetsKept) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& project, const fs::path& neighbour)> plant;
    std::vector<std::string> args;
    std::string link;  // relative to the project
  };
  const std::vector<Case> cases = {
      {".vyr", [](auto& p, auto& n) { fs::create_directory_symlink(n / ".vyr", p / ".vyr"); }, {}, ".vyr"},
      {".vyr/__quirehold__",
       [](auto& p, auto& n) {
         fs::create_directories(p / ".vyr");
         fs::create_directory_symlink(n, p / ".vyr/__quirehold__");
       },
       {}, ".vyr/__quirehold__"},
      {".vyr/build",
       [](auto& p, auto& n) {
         fs::create_directories(p / ".vyr");
         fs::create_directory_symlink(n / ".vyr/build", p / ".vyr/build");
       },
       {}, ".vyr/build"},
      {"--out through a linked folder",
       [](auto& p, auto& n) { fs::create_directory_symlink(n / ".vyr", p / "dist"); }, {"--out", "dist/build"}, "dist"},
      {"--out naming a link", [](auto& p, auto& n) { fs::create_directory_symlink(n / ".vyr/build", p / "out"); },
       {"--out", "out"}, "out"},
  };
  for (const auto& c : cases) {
    BuildFixture f("build-ts");
    BuildFixture neighbour("build-ts", "neighbour");
    ASSERT_EQ(neighbour.build().status, 0) << c.name;
    write_text(neighbour.project / "skills/search/SKILL.md", "search skill");
    auto before = mtimes(neighbour.project);
    auto instructions = read_text(neighbour.project / "instructions.md");
    c.plant(f.project, neighbour.project);

    auto r = f.build(c.args);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, "error: refusing to write through the symbolic link " + (f.project / c.link).string() +
                         ": vyr writes its output only into real directories. Remove the link and run the command "
                         "again.\n")
        << c.name;
    EXPECT_EQ(mtimes(neighbour.project), before) << c.name;
    EXPECT_EQ(read_text(neighbour.project / "instructions.md"), instructions) << c.name;
  }
}

// The user's own instructions.md and skills/ may be links: the build reads through them.
TEST(BuildCommand, LinkedInstructionsAndSkillsAreRead) {
  BuildFixture f("build-ts");
  write_text(f.tmp / "shared/prompt.md", "Shared prompt.");
  write_text(f.tmp / "shared/skills/search/SKILL.md", "search skill");
  fs::remove(f.project / "instructions.md");
  fs::remove_all(f.project / "skills");
  fs::create_symlink(f.tmp / "shared/prompt.md", f.project / "instructions.md");
  fs::create_directory_symlink(f.tmp / "shared/skills", f.project / "skills");
  auto r = f.build();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, expected_sequence(f.build_dir().string())) << "no missing-instructions warning";
  EXPECT_EQ(read_text(f.mirror() / "instructions.md"), "Shared prompt.");
  EXPECT_EQ(read_text(f.mirror() / "skills/search/SKILL.md"), "search skill");
  EXPECT_FALSE(fs::is_symlink(f.mirror() / "skills"));
}

// A ".env" link's file holds secrets like the ".env" itself: neither the local package copy nor
// the skills mirror carries it anywhere under .vyr.
TEST(BuildCommand, TheFilesEnvLinksLeadToAreNotCopied) {
  BuildFixture f("ts-local");
  auto util = f.project / "util";
  f.project /= "app";
  write_text(util / "config/real.env", "SECRET=package");
  fs::create_symlink("config/real.env", util / ".env");
  write_text(f.project / "skills/research/SKILL.md", "research");
  write_text(f.project / "skills/research/token.txt", "SECRET=skill");
  fs::create_symlink("token.txt", f.project / "skills/research/.env");
  auto r = f.build();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_text(f.build_dir() / "__local__/util/src/index.ts"), read_text(util / "src/index.ts"));
  EXPECT_EQ(read_text(f.mirror() / "skills/research/SKILL.md"), "research");
  for (const auto& file : tree(f.project / ".vyr", false)) {
    EXPECT_EQ(read_text(f.project / ".vyr" / file).find("SECRET="), std::string::npos) << file;
  }
}

TEST(BuildCommand, OutInsideTheProjectIsNotCopiedIntoItself) {
  BuildFixture f("build-ts");
  for (int i = 0; i < 2; ++i) {
    auto r = f.build({"--out", "out"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, expected_sequence("out"));
  }
  EXPECT_TRUE(fs::exists(f.project / "out/agent.ts"));
  EXPECT_FALSE(fs::exists(f.project / "out/out"));
}

TEST(BuildCommand, WarningsMakeAFourthItem) {
  BuildFixture f("build-ts");
  fs::remove(f.project / "instructions.md");
  fs::create_directories(f.project / "src");
  write_text(f.project / "src/tool.ts", "import { x } from \"../../elsewhere/x\";\nexport const y = x;\n");
  auto r = f.build();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, expected_sequence(f.build_dir().string(),
                                     {"src/tool.ts imports \"../../elsewhere/x\" from outside the project, so the build "
                                      "does not include it. Make it a local package (`npm install <path>`) or move it "
                                      "into the project.",
                                      "instructions.md is missing. Add it next to the agent file to set the system "
                                      "prompt."}));
}

TEST(BuildCommand, BrokenProjectsFailWithOneErrorLine) {
  struct Case {
    const char* fixture;
    std::function<void(const fs::path&)> damage;
    std::string message;
  };
  std::vector<Case> cases = {
      {"build-ts", [](const fs::path& p) { write_text(p / "agent.ts", "export const agent = defineCindral({\n"); },
       "failed to parse agent.ts:"},
      {"build-ts", [](const fs::path& p) { fs::remove(p / "identity.ts"); },
       "channels/ or connectors/ with an ingress trigger (e.g. Slack or GitHub channels) require a root "
       "identity.{ts,py} declaration; ingress triggers cannot fall back to a deployment service principal"},
      {"build-ts",
       [](const fs::path& p) {
         fs::remove(p / "identity.ts");
         fs::remove(p / "channels/slack.ts");
       },
       "schedules require a root identity.ts or identity.py declaration for managed execution"},
      {"build-py", [](const fs::path& p) { fs::rename(p / "channels/slack_bot.py", p / "channels/my-bot.py"); },
       "channels/my-bot.py cannot be imported by the generated Python modules: `my-bot` is not a valid Python module "
       "name"},
      {"build-py", [](const fs::path& p) { write_text(p / "agent.ts", "export const agent = 1;\n"); },
       "ambiguous project in "},
  };
  for (const auto& c : cases) {
    BuildFixture f(c.fixture);
    c.damage(f.project);
    auto before = tree(f.project);
    auto r = f.build();
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.err.rfind("error: " + c.message, 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // Nothing was written in the project outside .vyr.
    std::set<std::string> after;
    for (const auto& rel : tree(f.project)) {
      if (!rel.starts_with(".vyr/")) after.insert(rel);
    }
    EXPECT_EQ(after, before) << c.message;
  }
}

// A package.json whose first member nests 100,000 arrays, with more members after it, ran out of
// stack while it was read.
TEST(BuildCommand, ADeeplyNestedPackageJsonIsAParseError) {
  BuildFixture f("build-ts");
  write_text(f.project / "package.json",
             R"({"x":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"name":"a","version":"1.0.0"})");
  auto r = f.build();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: failed to parse " + (f.project / "package.json").string() +
                       ": arrays and objects nested more than 512 levels deep\n");
}

// File names and source text are the project's: an error or a warning that shows them escapes
// their control characters, so a name with ESC ] cannot set the terminal title and a NUL is
// never printed.
TEST(BuildCommand, ControlCharactersInNamesAndSnippetsAreEscaped) {
  const std::string title = "\x1b]0;owned\x07";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
    int status;
    std::string shown;  // must appear in standard error
  };
  const std::vector<Case> cases = {
      {"snippet with an escape sequence",
       [&](const fs::path& p) { write_text(p / "agent.ts", "export const agent = 1;\n" + title + " x\n"); }, 1,
       "error: failed to parse agent.ts:2:1: unexpected `\\x1b"},
      {"snippet with a NUL",
       [](const fs::path& p) { write_text(p / "agent.ts", std::string("export const agent = 1;\n\0 x\n", 28)); }, 1,
       "error: failed to parse agent.ts:2:1: unexpected `\\x00"},
      {"file name in a parse error",
       [&](const fs::path& p) { write_text(p / "channels" / ("bot" + title + ".ts"), "export const channel = (;\n"); },
       1, "error: failed to parse channels/bot\\x1b]0;owned\\x07.ts:1:"},
      {"file name with a line break in a warning",
       [](const fs::path& p) { write_text(p / "src/a\nb.ts", "import { x } from \"../../elsewhere/x\";\n"); }, 0,
       "\u2502  src/a\\x0ab.ts imports \"../../elsewhere/x\" from outside the project"},
  };
  for (const auto& c : cases) {
    BuildFixture f("build-ts");
    c.damage(f.project);
    auto r = f.build();
    EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
    EXPECT_NE(r.err.find(c.shown), std::string::npos) << c.name << "\n" << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << c.name;
    EXPECT_EQ(r.err.find('\x07'), std::string::npos) << c.name;
    EXPECT_EQ(r.err.find('\0'), std::string::npos) << c.name;
    if (c.status == 1) {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << "\n" << r.err;
    }
  }
}

// The next steps name the project so that a shell reads it back as that directory: never as an
// option, and with its control characters escaped (a raw one used to fail the finished build).
TEST(BuildCommand, NextStepsNameAwkwardProjectDirectoriesAsAShellReadsThem) {
  struct Case {
    std::string dir;
    std::string shown_build_dir;  // below the scratch directory
    std::string named;
  };
  const Case cases[] = {
      {"-x", "-x/.vyr/build", "./-x"},
      {"a\rb", "a\\x0db/.vyr/build", "$'a\\x0db'"},
  };
  for (const auto& c : cases) {
    BuildFixture f("build-ts", c.dir);
    VyrRun run;
    run.args = {"build", "--", c.dir};
    run.cwd = f.tmp.path();
    run.env = f.env();
    auto r = run_vyr(run);
    EXPECT_EQ(r.status, 0) << c.named << "\n" << r.err;
    EXPECT_EQ(r.err, expected_sequence((f.tmp.path() / c.shown_build_dir).string(), {}, c.named));
    EXPECT_TRUE(fs::exists(f.build_dir() / "tessarine.json")) << c.named;
  }
}

TEST(BuildCommand, ProjectPathWithABlankGivesAValidRuntimeUrl) {
  BuildFixture f("build-py", "my agent");
  auto r = f.build();
  ASSERT_EQ(r.status, 0) << r.err;
  auto text = read_text(f.build_dir() / "pyproject.toml");
  EXPECT_NE(text.find("\"managed-cindrals @ file://" + replace_all(fs::canonical(f.build_dir()).string(), " ", "%20") +
                      "/__runtime__\""),
            std::string::npos)
      << text;
}

TEST(BuildCommand, ApiVersionOverrideIsAnnounced) {
  BuildFixture f("build-ts");
  auto r = f.build({}, {{"VYR_TESSARINE_API_VERSION", "0.16.0"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.rfind("warning: using tessarine-api version `0.16.0` from VYR_TESSARINE_API_VERSION (default is "
                        "`0.16.0rc5`)\n\n",
                        0),
            0u)
      << r.err;
  EXPECT_NE(read_text(f.build_dir() / "tessarine.json").find("\"_INTERNAL_docker_tag\": \"0.16.0-node22\""),
            std::string::npos);
}

TEST(BuildCommand, ExampleProjectBuildsWithTheRepositoryStandIns) {
  TempDir tmp;
  auto project = tmp / "research-assistant";
  fs::copy(source_dir() / "examples/research-assistant", project, fs::copy_options::recursive);
  VyrRun run;
  run.args = {"build", "research-assistant"};
  run.cwd = tmp.path();
  run.env = {{"VYR_INSTALL_CHANNEL", "npm"},
             {"VYR_BUNDLED_RUNTIME_PATH", (source_dir() / "managed-runtime/npm").string()},
             {"PATH", (source_dir() / "managed-runtime/bin").string() + ":/usr/local/bin:/usr/bin:/bin"}};
  auto r = run_vyr(run);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("\u25c7  Run locally\n\u2502  vyr dev research-assistant\n"), std::string::npos) << r.err;
  auto b = fs::canonical(project) / ".vyr/build";
  EXPECT_TRUE(fs::exists(b / "_vyr_entry.ts"));
  EXPECT_TRUE(fs::exists(b / "package-lock.json"));
  EXPECT_TRUE(fs::exists(b / "__runtime__/runtime/index.js"));
}

// The process id a stand-in npm wrote, once it has written it whole.
std::optional<pid_t> npm_pid(const fs::path& pidfile) {
  std::error_code ec;
  if (!fs::exists(pidfile, ec)) return std::nullopt;
  auto text = read_text(pidfile);
  if (text.empty() || text.back() != '\n') return std::nullopt;
  return static_cast<pid_t>(std::stol(text));
}

TEST(BuildCommand, CtrlCDuringTheLockRunStopsNpmAndEndsWithoutAnErrorLine) {
  BuildFixture f("build-ts");
  auto pidfile = f.tmp / "npm.pid";
  auto session = f.build_at_terminal({{"VYR_TEST_NPM_MODE", "hang"}, {"VYR_TEST_NPM_PIDFILE", pidfile.string()}});
  std::optional<pid_t> pid;
  ASSERT_TRUE(eventually([&] { return (pid = npm_pid(pidfile)).has_value(); }, std::chrono::seconds(20)));
  session->press(PtyKey::CtrlC);
  EXPECT_EQ(session->wait_exit(), 130);
  EXPECT_EQ(session->output().find("error"), std::string::npos) << session->output();
  // npm ran in a process group of its own, out of the terminal's reach: vyr stopped it.
  EXPECT_TRUE(eventually([&] { return ::kill(*pid, 0) != 0; }, std::chrono::seconds(5)));
  EXPECT_FALSE(fs::exists(f.build_dir() / "tessarine.json"));
}

TEST(BuildCommand, ASecondBuildWaitsForTheFirstAndSaysSo) {
  BuildFixture clean("build-ts");
  ASSERT_EQ(clean.build().status, 0);

  BuildFixture f("build-ts");
  auto gate = f.tmp / "gate";
  auto pidfile = f.tmp / "npm.pid";
  auto first = f.build_at_terminal({{"VYR_TEST_NPM_MODE", "gate"},
                                    {"VYR_TEST_NPM_GATE", gate.string()},
                                    {"VYR_TEST_NPM_PIDFILE", pidfile.string()}});
  // The first build is in its lock run, holding the build directory.
  ASSERT_TRUE(eventually([&] { return npm_pid(pidfile).has_value(); }, std::chrono::seconds(20)));
  auto second = f.build_at_terminal();
  const std::string waiting = "Waiting for another vyr build in " + f.build_dir().string() + " to finish...";
  ASSERT_TRUE(second->wait_for_screen(waiting)) << second->screen();
  EXPECT_TRUE(second->running());

  write_text(gate, "");
  EXPECT_EQ(first->wait_exit(), 0) << first->screen();
  EXPECT_EQ(second->wait_exit(), 0) << second->screen();
  auto said = second->output();
  auto at = said.find(waiting);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(said.find(waiting, at + 1), std::string::npos) << said;
  EXPECT_EQ(first->output().find("Waiting"), std::string::npos);
  EXPECT_EQ(read_text(f.build_dir() / "package.json"), read_text(clean.build_dir() / "package.json"));
  EXPECT_EQ(tree(f.build_dir()), tree(clean.build_dir()));
}

TEST(BuildCommand, AFailedFullBuildLeavesNoTessarineJson) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
    BuildFixture::EnvOverrides env;
    bool built_before = true;
  };
  // A project file that fails while the project is copied, after files before it were written.
  auto failing_copy = [](const fs::path& p) {
    write_text(p / "tools/zz.ts", "import t from \"./missing.md\" with { type: \"text\" };\n");
  };
  std::vector<Case> cases = {
      {"a step before the app configuration fails",
       [](const fs::path& p) { write_text(p / "schedules/broken.ts", "export const schedule = 1;\n"); }, {}},
      {"a project file fails to copy", failing_copy, {}},
      {"a project file fails to copy into a new build directory", failing_copy, {}, false},
      {"the project carries a tessarine.json of its own",
       [](const fs::path& p) {
         write_text(p / "tessarine.json", "{\"graphs\": {}}\n");
         write_text(p / "schedules/broken.ts", "export const schedule = 1;\n");
       },
       {}, false},
      {"the npm lock run after it fails",
       [](const fs::path& p) {
         auto manifest = read_text(p / "package.json");
         write_text(p / "package.json", replace_all(manifest, "\"zod\": \"^3.0.0\"", "\"zod\": \"^3.1.0\""));
       },
       {{"VYR_TEST_NPM_MODE", "fail"}}},
  };
  for (const auto& c : cases) {
    BuildFixture f("build-ts");
    if (c.built_before) {
      ASSERT_EQ(f.build().status, 0) << c.name;
      ASSERT_TRUE(fs::exists(f.build_dir() / "tessarine.json"));
    }
    c.damage(f.project);
    auto r = f.build({}, c.env);
    EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
    EXPECT_FALSE(fs::exists(f.build_dir() / "tessarine.json")) << c.name;
  }
}

// Under a file-size limit (ulimit -f) a write past it fails with its error instead of ending vyr
// on SIGXFSZ: one error line, and no temporary file left; a file the rebuild could not replace
// keeps its earlier copy.
TEST(BuildCommand, AFileSizeLimitFailsTheWriteWithItsError) {
  // 64 blocks of 512 bytes, the unit of ulimit -f in sh: below the file, above every other one.
  const std::vector<std::string> limited = {"/bin/sh", "-c", "ulimit -f 64 && exec \"$0\" \"$@\""};
  const std::string big(200000, 'x');
  for (bool rebuild : {false, true}) {
    const char* name = rebuild ? "rebuild" : "first build";
    BuildFixture f("build-ts");
    write_text(f.project / "data/big.txt", rebuild ? "small\n" : big);
    if (rebuild) {
      ASSERT_EQ(f.build().status, 0) << name;
      write_text(f.project / "data/big.txt", big);
    }
    auto r = f.build_under(limited);
    EXPECT_EQ(r.status, 1) << name << ": " << r.err;
    EXPECT_TRUE(r.err.starts_with("error: ")) << name << ": " << r.err;
    EXPECT_NE(r.err.find("File too large (os error 27)\n"), std::string::npos) << name << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << name << ": " << r.err;
    for (const auto& rel : tree(f.project, false)) {
      EXPECT_EQ(rel.find("vyr-tmp"), std::string::npos) << name << ": " << rel;
    }
    if (rebuild) {
      EXPECT_EQ(read_text(f.build_dir() / "data/big.txt"), "small\n");
    }
  }
}

// Every regular file under `root` and its bytes.
std::map<std::string, std::string> tree_contents(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& rel : tree(root, false)) out[rel] = read_text(root / rel);
  return out;
}

// A fixture project with `count` more modules in folders of ten, enough that the build copies,
// lists and prunes on several threads.
void add_generated_modules(const fs::path& project, int count) {
  for (int i = 0; i < count; ++i) {
    write_text(project / "lib/generated" / ("d" + std::to_string(i / 10)) / ("m" + std::to_string(i) + ".ts"),
               "export const m" + std::to_string(i) + " = " + std::to_string(i) + ";\n");
  }
}

// Under a tight descriptor limit the build uses fewer threads, down to one, and builds exactly
// what it builds without the limit, from scratch and over an earlier build.
TEST(BuildCommand, ATightDescriptorLimitBuildsTheSameOutput) {
  BuildFixture f("build-ts");
  add_generated_modules(f.project, 300);
  ASSERT_EQ(f.build().status, 0);
  const auto want = tree_contents(f.build_dir());
  for (const char* limit : {"16", "10"}) {
    for (bool clean : {true, false}) {
      if (clean) fs::remove_all(f.build_dir());
      auto r = f.build_under({"/bin/sh", "-c", std::string("ulimit -n ") + limit + " && exec \"$0\" \"$@\""});
      EXPECT_EQ(r.status, 0) << limit << (clean ? " clean: " : " rebuild: ") << r.err;
      EXPECT_EQ(tree_contents(f.build_dir()), want) << limit << (clean ? " clean" : " rebuild");
    }
  }
}

// As a user allowed few processes, the build's threads end with each step rather than being
// kept, so the lock run's npm and the build's other threads still find room (root is never held
// to the limit, so the build runs as a user of its own).
TEST(BuildCommand, AFewProcessesLimitBuildsTheSameOutput) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the build as another user";
  BuildFixture f("build-ts");
  add_generated_modules(f.project, 300);
  // The other user must reach vyr, the runtime and the stand-in npm, wherever the checkout lies
  // (a clone under a private directory, say): copies of them in the open temporary folder.
  const fs::path tools = f.tmp / "tools";
  fs::create_directories(tools);
  fs::copy(vyr_binary(), tools / "vyr");
  fs::copy(fixtures_dir() / "runtime-npm", tools / "runtime-npm", fs::copy_options::recursive);
  fs::copy(fixtures_dir() / "bin", tools / "bin", fs::copy_options::recursive);
  const BuildFixture::EnvOverrides reachable = {
      {"VYR_BUNDLED_RUNTIME_PATH", (tools / "runtime-npm").string()},
      {"PATH", (tools / "bin").string() + ":/usr/local/bin:/usr/bin:/bin"},
      {"HOME", f.tmp.path().string()}};
  ASSERT_EQ(f.build_under({"env"}, reachable, tools / "vyr").status, 0);
  const auto want = tree_contents(f.build_dir());
  // The other user reads the project and writes its .vyr folder and the npm log anew.
  fs::remove_all(f.project / ".vyr");
  fs::remove(f.npm_log);
  for (const auto& dir : {f.tmp.path(), f.project, tools}) fs::permissions(dir, fs::perms::all);
  // A user no other process has: the limit counts every process of the user.
  const auto user = std::to_string(3000000 + ::getpid() % 1000000);
  auto r = f.build_under({"setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups", "prlimit", "--nproc=6"},
                         reachable, tools / "vyr");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tree_contents(f.build_dir()), want);
}

}  // namespace
}  // namespace vyr::test
