// The managed dependencies of the dev build with the stand-in uv and npm: installed once, skipped
// while the stamp matches, and the npm fallbacks; and a TypeScript rebuild that holds the old app
// configuration back while npm installs.
#include "dev/dev_deps.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "compile/project_layout.hpp"
#include "dev/dev_build.hpp"
#include "support/error_text.hpp"
#include "support/run_vyr.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace vyr::dev {
namespace {

using test::read_text;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

struct Deps : ::testing::Test {
  test::TempDir tmp;
  fs::path dir = tmp / "dev";
  fs::path log = tmp / "tool.log";
  TestTerminal term;

  Environment env(const std::string& bin, const std::string& mode = "") const {
    return Environment{{{"PATH", (test::fixtures_dir() / bin).string() + ":/usr/bin:/bin"},
                        {"VYR_TEST_UV_LOG", log.string()},
                        {"VYR_TEST_NPM_LOG", log.string()},
                        {"VYR_TEST_UV_MODE", mode},
                        {"VYR_TEST_NPM_MODE", mode}}};
  }
  // Returns 0 when the log does not exist yet, meaning no tool has run.
  std::size_t runs() const { return fs::exists(log) ? lines_of(read_text(log)).size() : 0; }
};

// Covers the Python and Node dependency stamps. An empty uv.lock leaves the Python stamp as it was
// without a lock file. A local package manifest under __local__ changes the Python stamp but not
// the Node stamp. A package-lock.json changes the Node stamp, and that stamp holds only lowercase
// hex digits.
TEST_F(Deps, StampFollowsManifestsLockFilesAndPythonLocalPackages) {
  tmp.write("dev/pyproject.toml", "[project]\nname = \"a\"\n");
  const std::string first = python_deps_stamp(dir);
  EXPECT_EQ(first, python_deps_stamp(dir));
  tmp.write("dev/uv.lock", "");
  EXPECT_EQ(python_deps_stamp(dir), first) << "an empty lock file hashes as a missing one";
  tmp.write("dev/uv.lock", "version = 1\n");
  const std::string locked = python_deps_stamp(dir);
  EXPECT_NE(locked, first);
  tmp.write("dev/__local__/util/pyproject.toml", "[project]\nname = \"util\"\n");
  EXPECT_NE(python_deps_stamp(dir), locked);

  tmp.write("dev/package.json", "{}");
  const std::string node = node_deps_stamp(dir);
  tmp.write("dev/__local__/ui/package.json", "{}");
  EXPECT_EQ(node_deps_stamp(dir), node) << "local packages do not enter the Node stamp";
  tmp.write("dev/package-lock.json", "{}");
  EXPECT_NE(node_deps_stamp(dir), node);
  EXPECT_EQ(node.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// With no pyproject.toml, nothing runs. The first sync installs and writes the stamp plus a line
// break. A stamp with blanks and no final line break still counts as matching. Removing .venv, or
// changing uv.lock, forces another sync, for three runs in all.
TEST_F(Deps, UvSyncRunsOnceUntilTheInputsOrTheVenvChange) {
  EXPECT_EQ(sync_python_deps(term.terminal, env("bin-tessarine"), dir), DepsStatus::NoManifest);
  tmp.write("dev/pyproject.toml", "[project]\nname = \"a\"\n");
  EXPECT_EQ(sync_python_deps(term.terminal, env("bin-tessarine"), dir), DepsStatus::Installed);
  // The result is drawn once, as the spinner's own end.
  EXPECT_EQ(term.err.str(), "│\n◒  Syncing Python dependencies into .vyr/dev\n◇  Synced Python dependencies into .vyr/dev\n");
  EXPECT_EQ(read_text(dir / ".vyr-deps-stamp"), python_deps_stamp(dir) + "\n");
  // White space around the stamp and no final line break still match.
  tmp.write("dev/.vyr-deps-stamp", "  " + python_deps_stamp(dir));
  EXPECT_EQ(sync_python_deps(term.terminal, env("bin-tessarine"), dir), DepsStatus::UpToDate);
  EXPECT_EQ(runs(), 1u);
  fs::remove_all(dir / ".venv");
  EXPECT_EQ(sync_python_deps(term.terminal, env("bin-tessarine"), dir), DepsStatus::Installed);
  tmp.write("dev/uv.lock", "version = 1\n");
  EXPECT_EQ(sync_python_deps(term.terminal, env("bin-tessarine"), dir), DepsStatus::Installed);
  EXPECT_EQ(runs(), 3u);
  EXPECT_NE(term.err.str().find("Synced Python dependencies into .vyr/dev"), std::string::npos);

  tmp.write("dev/uv.lock", "version = 2\n");
  const std::string stamp = read_text(dir / ".vyr-deps-stamp");
  EXPECT_EQ(test::error_text([&] { sync_python_deps(term.terminal, env("bin-tessarine", "fail-sync"), dir); }),
            "failed to sync Python dependencies in .vyr/dev\nuv sync failed (exit status: 1):\n"
            "error: no solution for managed-cindrals");
  EXPECT_EQ(read_text(dir / ".vyr-deps-stamp"), stamp) << "a failed sync leaves the old stamp";
}

// The first install, with no node_modules yet, runs npm ci. The unchanged manifest then needs
// nothing. After the manifest changes, npm install runs instead, and the stamp is rewritten.
TEST_F(Deps, NpmCiThenInstallInPlace) {
  EXPECT_EQ(install_node_deps(term.terminal, env("bin"), dir), DepsStatus::NoManifest);
  tmp.write("dev/package.json", "{\"name\":\"a\"}");
  EXPECT_EQ(install_node_deps(term.terminal, env("bin"), dir), DepsStatus::Installed);
  EXPECT_EQ(install_node_deps(term.terminal, env("bin"), dir), DepsStatus::UpToDate);
  EXPECT_EQ(term.err.str(),
            "│\n◒  Installing managed dependencies into .vyr/dev\n◇  Installed managed dependencies into .vyr/dev\n");
  tmp.write("dev/package.json", "{\"name\":\"b\"}");
  EXPECT_EQ(install_node_deps(term.terminal, env("bin"), dir), DepsStatus::Installed);
  auto calls = lines_of(read_text(log));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].ends_with("\tci --omit=dev")) << calls[0];
  EXPECT_TRUE(calls[1].ends_with("\tinstall --omit=dev")) << calls[1];
  EXPECT_EQ(read_text(dir / ".vyr-deps-stamp"), node_deps_stamp(dir) + "\n");
}

// With npm ci failing, the fallback npm install succeeds, which is two logged runs.
TEST_F(Deps, NpmFailures) {
  tmp.write("dev/package.json", "{}");
  // npm ci fails, npm install saves the day.
  EXPECT_EQ(install_node_deps(term.terminal, env("bin", "fail-ci"), dir), DepsStatus::Installed);
  EXPECT_EQ(runs(), 2u);

  const std::string install_failed =
      "npm install --omit=dev failed (exit status: 1):\nnpm error code E404\nnpm error 404 Not Found - @orvane/core";
  // With node_modules, only npm install runs.
  tmp.write("dev/package.json", "{\"changed\":1}");
  EXPECT_EQ(test::error_text([&] { install_node_deps(term.terminal, env("bin", "fail"), dir); }),
            "failed to install managed dependencies in .vyr/dev\n" + install_failed);
  // Without node_modules, npm ci is tried first. Both failures are joined in order, ci first.
  fs::remove_all(dir / "node_modules");
  EXPECT_EQ(test::error_text([&] { install_node_deps(term.terminal, env("bin", "fail"), dir); }),
            "failed to install managed dependencies in .vyr/dev\nnpm ci --omit=dev failed (exit status: 1):\n"
            "npm error code E404\nnpm error 404 Not Found - @orvane/core\n" +
                install_failed);
  // Besides the thrown error, the terminal shows a failure line.
  EXPECT_NE(term.err.str().find("Could not install managed dependencies"), std::string::npos);
}

// A failed install says how the tool ended and shows the end of what it said: of its standard
// error, else of its standard output. However much it said, the message stays short.
TEST_F(Deps, FailureSaysHowTheToolEndedAndTheEndOfWhatItSaid) {
  // Builds the expected message end: a marker line, then only the last 40 lines, numbered 49961 to
  // 50000, of a tool that printed 50000.
  auto long_tail = [](const std::string& line) {
    std::string tail = "(earlier output left out)";
    for (int i = 49961; i <= 50000; ++i) tail += "\n" + line + " " + std::to_string(i);
    return tail;
  };
  struct Case {
    const char* tool;  // "uv" syncs, "npm" installs (npm ci, then npm install)
    const char* mode;
    std::string said;  // after "{command} failed"
  };
  const std::vector<Case> cases = {
      {"uv", "fail-stdout", " (exit status: 1):\nerror: no solution\nerror: could not resolve \xEF\xBF\xBD marker"},
      {"uv", "fail-silent", " (exit status: 3)"},
      {"uv", "killed", " (signal: 9):\nerror: out of memory"},
      {"uv", "fail-long", " (exit status: 1):\n" + long_tail("error line")},
      {"npm", "fail-stdout",
       " (exit status: 1):\nnpm error code ERESOLVE\nnpm error could not resolve \xEF\xBF\xBD peer"},
      {"npm", "fail-silent", " (exit status: 3)"},
      {"npm", "killed", " (signal: 9):\nnpm error out of memory"},
      {"npm", "fail-long", " (exit status: 1):\n" + long_tail("npm error line")},
  };
  // The dev directory is removed each time, so there is no stamp and no node_modules. npm
  // therefore always tries ci, then install, and the mode makes both fail alike.
  for (const auto& c : cases) {
    fs::remove_all(dir);
    const bool uv = std::string_view(c.tool) == "uv";
    tmp.write(uv ? "dev/pyproject.toml" : "dev/package.json", "{}");
    const std::string message = test::error_text([&] {
      if (uv) {
        sync_python_deps(term.terminal, env("bin-tessarine", c.mode), dir);
      } else {
        install_node_deps(term.terminal, env("bin", c.mode), dir);
      }
    });
    const std::string want =
        uv ? "failed to sync Python dependencies in .vyr/dev\nuv sync failed" + c.said
           : "failed to install managed dependencies in .vyr/dev\nnpm ci --omit=dev failed" + c.said +
                 "\nnpm install --omit=dev failed" + c.said;
    // An oversized message is reported by its size and skipped, so EXPECT_EQ does not print it
    // whole.
    if (message.size() > 32 * 1024) {
      ADD_FAILURE() << c.tool << " " << c.mode << ": a message of " << message.size() << " bytes";
      continue;
    }
    EXPECT_EQ(message, want) << c.tool << " " << c.mode;
    // A failed run of either tool leaves no stamp behind.
    EXPECT_FALSE(fs::exists(dir / ".vyr-deps-stamp")) << c.tool << " " << c.mode;
  }
}

// Every platform step does nothing, so compiling and rebuilding run without a server.
struct NoPlatform : DevPlatformSteps {
  void stage_platform_keys(const fs::path&, const fs::path&, bool, bool) override {}
  void warn_missing_api_key(const fs::path&, bool) override {}
  void check_developer_principal(const fs::path&, bool) override {}
  void check_dev_connections(const fs::path&, const compile::ConnectorManifests&) override {}
  void dev_bake_recipe(const compile::ProjectLayout&, const fs::path&, const std::string&, bool) override {}
};

// The server must not reload onto the new configuration while the install it needs is running.
TEST(DevRebuild, NpmInstallSeesTheOldAppConfigurationAndTheNewOneFollows) {
  test::TempDir tmp;
  const fs::path project = tmp / "project";
  fs::copy(test::fixtures_dir() / "projects/ts-basic", project, fs::copy_options::recursive);
  const fs::path copy = tmp / "config-during-install.json";
  Environment env{{{"PATH", (test::fixtures_dir() / "bin").string() + ":/usr/local/bin:/usr/bin:/bin"},
                   {"VYR_TEST_NPM_CONFIG_COPY", copy.string()},
                   {"VYR_STATE_DIR", (tmp / "state").string()}}};
  TestTerminal term;
  Installation installation{InstallChannel::Npm, test::fixtures_dir() / "runtime-npm"};
  NoPlatform platform;
  DevBuildServices services{term.terminal, env, installation, platform};
  DevServerOptions options;
  options.path = project;
  auto layout = compile::check_project_runtime(InstallChannel::Npm, project, env);
  const fs::path build = dev_build_dir(layout.root);
  // The first compile creates the build directory with tessarine.json and _vyr_entry.ts. The old
  // config is kept for comparison after the rebuild.
  auto state = compile_for_dev(layout, build, options, true, false, services);
  const std::string old_config = read_text(build / "tessarine.json");
  struct timespec old_entry_time[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (build / "_vyr_entry.ts").c_str(), old_entry_time, 0), 0);

  // The 10 characters of "ts-basic", quotes included, are replaced by "ts-renamed", which changes
  // the agent's configuration.
  test::write_text(project / "agent.ts", test::read_text(project / "agent.ts").replace(
                                             test::read_text(project / "agent.ts").find("\"ts-basic\""), 10,
                                             "\"ts-renamed\""));
  auto manifest = test::read_text(project / "package.json");
  // Replaces the 7-character "0.0.1" with itself plus a left-pad entry. This changes package.json,
  // so the Node stamp no longer matches and npm install must run in the rebuild.
  test::write_text(project / "package.json", manifest.replace(manifest.find("\"0.0.1\""), 7, "\"0.0.1\", \"left-pad\": \"1.3.0\""));
  // The copy is removed, so its presence after the rebuild shows that npm ran during it.
  fs::remove(copy);
  rebuild_dev(ChangeKind::Code, options, build, state, services);

  ASSERT_TRUE(fs::exists(copy)) << "npm install ran";
  // While npm installed, tessarine.json still held the old configuration. Only afterwards does it
  // carry the new name.
  EXPECT_EQ(read_text(copy), old_config);
  const std::string new_config = read_text(build / "tessarine.json");
  EXPECT_NE(new_config, old_config);
  EXPECT_NE(new_config.find("ts-renamed"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat((build / "_vyr_entry.ts").c_str(), &st), 0);
  // The entry's time has moved past the 1000 set before the rebuild.
  EXPECT_GT(st.st_mtim.tv_sec, 1000) << "the entry module is touched";
}

}  // namespace
}  // namespace vyr::dev
