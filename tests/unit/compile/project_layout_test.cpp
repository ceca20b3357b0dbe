/*
 * Checks project discovery and the checks run on a project before a build. discover_project
 * canonicalizes the root and picks the single entry file that fixes the language. It lists regular
 * project files in component order, leaving out tool directories, junk, secrets and whatever the
 * .env links lead to. The name predicates it uses are tested on their own, as are project_has_file
 * and plain_version_text. check_project_runtime combines discovery with the install channel and
 * with any exact runtime pin in pyproject.toml or package.json, compared against a runtime version
 * the environment can override.
 */
#include "compile/project_layout.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "support/run_vyr.hpp"
#include "support/error_text.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"

namespace vyr::compile {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_text;

// Paths as strings, so list comparisons print readably when they fail.
std::vector<std::string> names(const std::vector<fs::path>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.string());
  return out;
}

TEST(DiscoverProject, FixtureProjectsInBothLanguages) {
  auto ts = discover_project(test::fixtures_dir() / "projects/ts-basic");
  // The layout's root is compared with the canonical form, so discovery resolves the path it is
  // given.
  EXPECT_EQ(ts.root, fs::canonical(test::fixtures_dir() / "projects/ts-basic"));
  EXPECT_EQ(ts.entry, "agent.ts");
  EXPECT_EQ(ts.language, ProjectLanguage::TypeScript);
  EXPECT_EQ(names(ts.files), (std::vector<std::string>{"agent.ts", "instructions.md", "package.json"}));

  auto py = discover_project(test::fixtures_dir() / "projects/py-basic");
  EXPECT_EQ(py.entry, "agent.py");
  EXPECT_EQ(py.language, ProjectLanguage::Python);
  EXPECT_EQ(names(py.files), (std::vector<std::string>{"agent.py", "instructions.md", "pyproject.toml"}));
}

TEST(DiscoverProject, ListsOwnFilesSortedByComponentAndSkipsToolDirsAndJunk) {
  TempDir dir;
  // Skipped at any depth are directories such as node_modules, dist, build, memories, evals, .git
  // and .claude. Also skipped are .env and .env.<suffix> files and compiled or desktop junk.
  // .envrc and env.example look close but stay.
  for (const char* f : {"agent.py", "a.txt", "a/b.py", "env.example", ".envrc", "pkg/mod.py", "pkg/deep/x.md",
                        // never listed:
                        ".env", ".env.local", "cache.pyc", "pkg/m.pyo", ".DS_Store", "pkg/Thumbs.db",
                        "node_modules/dep/index.js", "pkg/dist/out.js", "pkg/deep/build/gen.py", "memories/m.md",
                        ".claude/settings.json", "evals/task/x.json", ".git/HEAD", "pkg/__pycache__/m.pyc"}) {
    write_text(dir / f, "x");
  }
  // Neither this file nor the two links below appears in the expected list.
  write_text(dir / "pkg/build", "a regular file named like a skipped directory");
  fs::create_symlink(dir / "a.txt", dir / "link.txt");
  fs::create_directory_symlink(dir / "pkg", dir / "pkg-link");

  auto layout = discover_project(dir.path());
  // Component order puts "a/b.py" before "a.txt" (a plain string sort would not).
  EXPECT_EQ(names(layout.files), (std::vector<std::string>{".envrc", "a/b.py", "a.txt", "agent.py", "env.example",
                                                           "pkg/deep/x.md", "pkg/mod.py"}));
}

// A ".env" link keeps its secrets in the project file it leads to; that file is left out as the
// ".env" is, however the link reaches it. A link elsewhere, or to a directory, leaves out nothing.
TEST(DiscoverProject, TheFileAnEnvLinkLeadsToIsLeftOut) {
  struct Case {
    const char* name;
    const char* link;    // in the project
    std::string target;  // as the link holds it; "@" stands for the project's absolute path
    std::vector<std::string> files;
  };
  const std::vector<std::string> all = {"a.txt", "agent.py", "config/keys", "real.env"};
  // Each case runs in a fresh directory, so only its own link and the shared hop link exist; links
  // themselves, hop included, are never listed.
  const Case cases[] = {
      {"beside it", ".env", "real.env", {"a.txt", "agent.py", "config/keys"}},
      {"from a folder, upwards", "sub/.env.local", "../config/keys", {"a.txt", "agent.py", "real.env"}},
      {"by absolute path", ".env.production", "@/real.env", {"a.txt", "agent.py", "config/keys"}},
      {"through another link", ".env", "hop", {"a.txt", "agent.py", "config/keys"}},
      {"outside the project", ".env", "../outside.env", all},
      {"a folder", ".env", "config", all},
      {"nowhere", ".env", "missing.env", all},
      {"by a name that is no .env", "settings", "real.env", all},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const fs::path dir = tmp / "project";
    for (const char* f : {"agent.py", "a.txt", "real.env", "config/keys"}) write_text(dir / f, "x");
    write_text(tmp / "outside.env", "x");
    fs::create_symlink("real.env", dir / "hop");
    std::string target = c.target;
    // Turns the @ marker into the project directory, so "@/real.env" becomes an absolute target
    // inside it.
    if (target.starts_with('@')) target = dir.string() + target.substr(1);
    // A link inside a folder, such as sub/.env.local, needs that folder first.
    fs::create_directories((dir / c.link).parent_path());
    fs::create_symlink(target, dir / c.link);
    EXPECT_EQ(names(discover_project(dir).files), c.files) << c.name;
  }
}

// The layout records every file the project's own ".env" links lead to, in the project or not,
// once and canonical, so the walks that do not list the project can leave it out too.
TEST(DiscoverProject, RecordsTheFilesItsEnvLinksLeadTo) {
  TempDir tmp;
  const fs::path dir = tmp / "project";
  for (const char* f : {"agent.py", "real.env", "config/keys", "node_modules/dep.js"}) write_text(dir / f, "x");
  write_text(dir / ".env.\xff", "a secret, whatever the bytes of its name");
  write_text(tmp / "outside/shared.env", "x");
  fs::create_directory_symlink(tmp / "outside", tmp / "outside-link");
  // The FIFO exists so that .env.pipe leads to something that is not a regular file.
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_symlink("real.env", dir / ".env");
  fs::create_symlink("../real.env", dir / "config/.env.local");           // the same file again
  fs::create_symlink("../outside-link/shared.env", dir / ".env.shared");  // outside, through a folder link
  fs::create_symlink("config", dir / ".env.dir");                         // a folder
  fs::create_symlink("pipe", dir / ".env.pipe");                          // not a regular file
  fs::create_symlink("missing", dir / ".env.gone");                       // dangles
  fs::create_symlink(".env.loop", dir / ".env.loop");                     // loops
  fs::create_symlink("../config/keys", dir / "node_modules/.env");        // in a folder the walk skips

  auto layout = discover_project(dir);
  // Only the two regular files reached are recorded, sorted: real.env once, though two links reach
  // it, and shared.env under its resolved path rather than through outside-link. The folder, pipe,
  // dangling and looping links record nothing.
  EXPECT_EQ(layout.env_link_targets, (std::vector<fs::path>{tmp / "outside/shared.env", dir / "real.env"}));
  // config/keys stays, because the only link to it lies under node_modules, which the walk never
  // enters. real.env and the file with the odd byte in its name are left out, and the pipe is not
  // a regular file.
  EXPECT_EQ(names(layout.files), (std::vector<std::string>{"agent.py", "config/keys"}));
}

// Enough directories per depth that they are listed on several threads: the list still comes out
// in component order, each file once.
TEST(DiscoverProject, AWideTreeListsInComponentOrder) {
  TempDir dir;
  write_text(dir / "agent.ts", "x");
  std::vector<std::string> expected = {"agent.ts"};
  // Eighty top directories of four files each, plus agent.ts, give 321 files.
  for (int d = 0; d < 80; ++d) {
    auto top = fmt::format("d{:02}", d);
    for (int e = 0; e < 3; ++e) {
      auto file = fmt::format("{}/e{}/f.ts", top, e);
      write_text(dir / file, "x");
      expected.push_back(file);
    }
    write_text(dir / top / "z.ts", "x");
    expected.push_back(top + "/z.ts");
  }
  // A plain string sort serves as the expectation because no name here is a prefix of a sibling's
  // name, so string order and component order agree.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(discover_project(dir.path()).files), expected);
}
TEST(DiscoverProject, EntryFileSelection) {
  struct Case {
    std::vector<std::string> files;
    std::string entry;  // empty: expect an error
    // Unused when entry is empty.
    ProjectLanguage language = ProjectLanguage::TypeScript;
    std::string error;  // message with {root} for the canonical root
  };
  // Only files at the root count as entries, and agent.ts wins over agent.tsx. One TypeScript and
  // one Python entry together are an error. A nested agent.ts neither conflicts nor serves, and
  // the name is matched with its case.
  std::vector<Case> cases = {
      {{"agent.ts"}, "agent.ts", ProjectLanguage::TypeScript, ""},
      {{"agent.tsx"}, "agent.tsx", ProjectLanguage::TypeScript, ""},
      {{"agent.tsx", "agent.ts"}, "agent.ts", ProjectLanguage::TypeScript, ""},
      {{"agent.py", "src/agent.ts"}, "agent.py", ProjectLanguage::Python, ""},
      {{"agent.tsx", "agent.py"}, "", {}, "ambiguous project in {root}: found both TypeScript and Python agent entry files"},
      {{"agent.ts", "agent.py"}, "", {}, "ambiguous project in {root}: found both TypeScript and Python agent entry files"},
      {{"src/agent.ts", "README.md"}, "", {}, "no agent entry file found in {root} (expected one of: agent.ts, agent.tsx, agent.py)"},
      {{"Agent.ts"}, "", {}, "no agent entry file found in {root} (expected one of: agent.ts, agent.tsx, agent.py)"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& f : c.files) write_text(dir / f, "");
    std::string label = ::testing::PrintToString(c.files);
    if (c.entry.empty()) {
      std::string want = c.error;
      // Swaps the six-character {root} marker for this run's directory.
      want.replace(want.find("{root}"), 6, dir.path().string());
      EXPECT_EQ(test::error_text([&] { discover_project(dir.path()); }), want) << label;
    } else {
      auto layout = discover_project(dir.path());
      EXPECT_EQ(layout.entry, c.entry) << label;
      EXPECT_EQ(layout.language, c.language) << label;
    }
  }
}

TEST(DiscoverProject, SymlinkedEntryIsNotAnEntry) {
  TempDir dir;
  write_text(dir / "real/agent.py", "");
  // The only candidate at the root is a link, and the real file sits below the root, so neither
  // counts.
  fs::create_symlink(dir / "real/agent.py", dir / "agent.py");
  EXPECT_EQ(test::error_text([&] { discover_project(dir.path()); }),
            "no agent entry file found in " + dir.path().string() + " (expected one of: agent.ts, agent.tsx, agent.py)");
}

TEST(DiscoverProject, RootMustBeADirectory) {
  TempDir dir;
  write_text(dir / "file.txt", "");
  // A missing path and a regular file give the same message.
  for (fs::path p : {dir / "missing", dir / "file.txt"}) {
    EXPECT_EQ(test::error_text([&] { discover_project(p); }), "project root " + p.string() + " is not a directory");
  }
}

TEST(DiscoverProject, RootResolvedThroughSymlinkAndMayBeNamedLikeASkippedDir) {
  TempDir dir;
  write_text(dir / "build/agent.ts", "");
  write_text(dir / "build/lib/util.ts", "");
  fs::create_directory_symlink(dir / "build", dir / "alias");
  // The root is taken through the link and may itself be named build: a skipped name on the root
  // does not stop the walk, so lib/util.ts is listed.
  auto layout = discover_project(dir / "alias");
  EXPECT_EQ(layout.root, dir / "build");
  EXPECT_EQ(names(layout.files), (std::vector<std::string>{"agent.ts", "lib/util.ts"}));
}

TEST(NameLists, EachListMatchesOnlyItsOwnNames) {
  struct Case {
    const char* path;
    bool skipped_dir, ignored_dir, ignored_file, junk, python_cache;
  };
  // In every case here, the skipped directories include the ignored ones and add evals, memories,
  // dist and build. Python caches are a subset of the ignored directories, and junk files a subset
  // of the ignored files. Only the last component is matched, a trailing slash included, and case
  // is kept. A name whose bytes are not valid UTF-8 matches nothing, even with a listed suffix.
  std::vector<Case> cases = {
      {"node_modules", true, true, false, false, false},
      {"a/b/.venv", true, true, false, false, false},
      {"evals", true, false, false, false, false},
      {"memories", true, false, false, false, false},
      {"dist", true, false, false, false, false},
      {"__pycache__", true, true, false, false, true},
      {".ruff_cache", true, true, false, false, true},
      {"Node_Modules", false, false, false, false, false},
      {".env", false, false, true, false, false},
      {"x/.env.production", false, false, true, false, false},
      {".envrc", false, false, false, false, false},
      {"env.example", false, false, false, false, false},
      {"mod.pyc", false, false, true, true, false},
      {"mod.pyo", false, false, true, true, false},
      {".DS_Store", false, false, true, true, false},
      {"desktop.ini", false, false, true, true, false},
      {"mod.py", false, false, false, false, false},
      {"", false, false, false, false, false},
      {"/", false, false, false, false, false},
      {"dir/build/", true, false, false, false, false},
      {"bad\xff.pyc", false, false, false, false, false},
  };
  for (const auto& c : cases) {
    fs::path p(c.path);
    EXPECT_EQ(is_skipped_project_dir(p), c.skipped_dir) << c.path;
    EXPECT_EQ(is_ignored_dir_name(p), c.ignored_dir) << c.path;
    EXPECT_EQ(is_ignored_file_name(p), c.ignored_file) << c.path;
    EXPECT_EQ(is_junk_file(p), c.junk) << c.path;
    EXPECT_EQ(is_python_cache_dir(p), c.python_cache) << c.path;
  }
}

TEST(ProjectHasFile, ComparesComponents) {
  std::vector<fs::path> files = {"agent.py", "sandbox/setup.sh"};
  // Paths are compared by component, so a doubled slash still matches; the directory holding the
  // file, or the bare file name, does not.
  EXPECT_TRUE(project_has_file(files, "sandbox/setup.sh"));
  EXPECT_TRUE(project_has_file(files, "sandbox//setup.sh"));
  EXPECT_FALSE(project_has_file(files, "sandbox"));
  EXPECT_FALSE(project_has_file(files, "setup.sh"));
}

TEST(PlainVersionText, AcceptsOnlyPlainVersions) {
  struct Case {
    const char* text;
    std::optional<std::string> want;
  };
  // Surrounding whitespace is trimmed, and pre-release and build parts are kept; range operators,
  // a leading v, inner spaces, environment markers and blank text give no version.
  std::vector<Case> cases = {
      {"1.2.3", "1.2.3"}, {"  0.0.1\n", "0.0.1"}, {"1.0.0-rc.1+build.5", "1.0.0-rc.1+build.5"},
      {"^1.2.3", std::nullopt}, {"v1.2", std::nullopt}, {"", std::nullopt}, {"   ", std::nullopt},
      {"1.2; python_version>='3.11'", std::nullopt}, {"1.2 3", std::nullopt}, {"~1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_version_text(c.text), c.want) << c.text;
}

class CheckProjectRuntime : public ::testing::Test {
 protected:
  // Each call builds a new environment whose runtime version override is the given text.
  Environment runtime(const char* version) { return Environment().with("VYR_RUNTIME_VERSION", version); }
  // A fresh directory per test; the pin tests rewrite its manifest for each case.
  TempDir dir;
};

TEST_F(CheckProjectRuntime, RefusesTheOtherLanguage) {
  // The install channel fixes the one language the CLI accepts, and the error names the other CLI
  // to install.
  EXPECT_EQ(test::error_text([&] {
              check_project_runtime(InstallChannel::Pypi, test::fixtures_dir() / "projects/ts-basic", Environment());
            }),
            "this vyr CLI was installed from PyPI and supports Python projects only; install the TypeScript CLI "
            "with `npm install -g managed-cindrals`");
  EXPECT_EQ(test::error_text([&] {
              check_project_runtime(InstallChannel::Npm, test::fixtures_dir() / "projects/py-basic", Environment());
            }),
            "this vyr CLI was installed from npm and supports TypeScript projects only; install the Python CLI "
            "with `pip install managed-cindrals`");
  // The fixtures pin 0.0.1, the default runtime version.
  EXPECT_EQ(check_project_runtime(InstallChannel::Npm, test::fixtures_dir() / "projects/ts-basic", Environment()).entry,
            "agent.ts");
  // A passing check returns the discovered layout.
  EXPECT_EQ(check_project_runtime(InstallChannel::Pypi, test::fixtures_dir() / "projects/py-basic", Environment()).entry,
            "agent.py");
}

TEST_F(CheckProjectRuntime, PythonPins) {
  struct Case {
    const char* dependencies;  // TOML array text
    const char* runtime;
    std::string mismatch_pin;  // empty: passes
  };
  // The package name is matched loosely: case, spaces, and hyphen, underscore or dot alike. Only
  // == with a plain version is compared, so >=, an environment marker or a non-plain version
  // passes without comparison.
  std::vector<Case> cases = {
      {R"(["managed-cindrals==1.2.3"])", "1.2.3", ""},
      {R"(["managed-cindrals==1.2.3"])", "0.0.1", "1.2.3"},
      {R"([" Managed_Cindrals == 1.2.3 "])", "0.0.1", "1.2.3"},
      {R"(["managed.cindrals==2"])", "0.0.1", "2"},
      {R"(["managed-cindrals>=1.2"])", "0.0.1", ""},
      {R"(["managed-cindrals==1.2; python_version>='3.11'"])", "0.0.1", ""},
      {R"(["managed-cindrals==^1"])", "0.0.1", ""},
      // The first item naming the package decides; later ones are not looked at.
      {R"(["requests==2.0", 7, "managed-cindrals>=1", "managed-cindrals==^1", "managed-cindrals==9"])", "0.0.1", ""},
      {R"(["other==1", "managed-cindrals==0.0.2", "managed-cindrals==0.0.1"])", "0.0.1", "0.0.2"},
      {R"([])", "0.0.1", ""},
  };
  for (const auto& c : cases) {
    // Both files are rewritten for every case, so no case leaks into the next.
    write_text(dir / "agent.py", "");
    write_text(dir / "pyproject.toml", std::string("[project]\nname = \"x\"\ndependencies = ") + c.dependencies + "\n");
    std::string got = test::error_text([&] { check_project_runtime(InstallChannel::Pypi, dir.path(), runtime(c.runtime)); });
    // An empty pin means the check must pass. Otherwise the reported pin is the first one naming
    // the package: in the case whose first item names another package, that is 0.0.2, even though
    // a later item matches the runtime 0.0.1.
    if (c.mismatch_pin.empty()) {
      EXPECT_EQ(got, "") << c.dependencies;
    } else {
      EXPECT_EQ(got, "managed-cindrals version mismatch: project declares " + c.mismatch_pin +
                         ", but this vyr CLI bundles " + c.runtime +
                         ".\n\nA globally installed `vyr` is likely shadowing the project CLI. Uninstall the global "
                         "CLI and run the project-local one instead:\n\nuv tool uninstall managed-cindrals\nuv run "
                         "vyr <command>")
          << c.dependencies;
    }
  }
}

TEST_F(CheckProjectRuntime, TypeScriptPins) {
  struct Case {
    const char* manifest;
    std::string mismatch_pin;
  };
  // The version is trimmed before comparison. A non-string dependencies entry, or a dependencies
  // value that is not an object, lets devDependencies decide. A range in dependencies passes, and
  // devDependencies is then not consulted. A manifest that is not an object passes.
  std::vector<Case> cases = {
      {R"({"dependencies": {"managed-cindrals": "0.0.1"}})", ""},
      {R"({"dependencies": {"managed-cindrals": " 1.2.3 "}})", "1.2.3"},
      {R"({"dependencies": {"managed-cindrals": "^1.2.3"}})", ""},
      {R"({"dependencies": {"managed-cindrals": 1}, "devDependencies": {"managed-cindrals": "2.0.0"}})", "2.0.0"},
      {R"({"dependencies": [], "devDependencies": {"managed-cindrals": "2.0.0"}})", "2.0.0"},
      {R"({"dependencies": {"managed-cindrals": "^1"}, "devDependencies": {"managed-cindrals": "2.0.0"}})", ""},
      {R"([1, 2])", ""},
  };
  for (const auto& c : cases) {
    write_text(dir / "agent.ts", "");
    write_text(dir / "package.json", c.manifest);
    std::string got = test::error_text([&] { check_project_runtime(InstallChannel::Npm, dir.path(), runtime("0.0.1")); });
    if (c.mismatch_pin.empty()) {
      EXPECT_EQ(got, "") << c.manifest;
    } else {
      EXPECT_EQ(got, "managed-cindrals version mismatch: project declares " + c.mismatch_pin +
                         ", but this vyr CLI bundles 0.0.1.\n\nA globally installed `vyr` is likely shadowing the "
                         "project CLI. Uninstall the global CLI and run the project-local one instead:\n\nnpm "
                         "uninstall -g managed-cindrals\nnpx vyr <command>")
          << c.manifest;
    }
  }
}

TEST_F(CheckProjectRuntime, MalformedManifestsNameTheFileAndLine) {
  write_text(dir / "agent.py", "");
  write_text(dir / "pyproject.toml", "[project]\nname = \"x\"\nversion = 0.0.0\n");
  std::string got = test::error_text([&] { check_project_runtime(InstallChannel::Pypi, dir.path(), Environment()); });
  // The message starts with the manifest's path, and the parser's text follows.
  EXPECT_EQ(got.rfind("failed to parse " + (dir / "pyproject.toml").string() + ": ", 0), 0u) << got;
  EXPECT_NE(got.find("(line 3, column "), std::string::npos) << got;

  TempDir ts;
  write_text(ts / "agent.ts", "");
  write_text(ts / "package.json", "{\n  \"dependencies\": {\n    \"a\": 1,\n  }\n}\n");
  got = test::error_text([&] { check_project_runtime(InstallChannel::Npm, ts.path(), Environment()); });
  EXPECT_EQ(got.rfind("failed to parse " + (ts / "package.json").string() + ": parse error at line 4", 0), 0u) << got;
}

TEST_F(CheckProjectRuntime, ManifestThatIsNotARegularFileIsIgnored) {
  write_text(dir / "agent.py", "");
  // A directory in the manifest's place is not read, so even runtime 9.9.9 passes and discovery
  // still finds the Python entry.
  fs::create_directory(dir / "pyproject.toml");
  EXPECT_EQ(check_project_runtime(InstallChannel::Pypi, dir.path(), runtime("9.9.9")).language,
            ProjectLanguage::Python);
}

}  // namespace
}  // namespace vyr::compile
