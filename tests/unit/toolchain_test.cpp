/*
 * Tests the PATH lookup and tool selection helpers. find_on_path and find_first_on_path scan a
 * colon-separated PATH string for an executable regular file. ToolNames settles a tool's name
 * without starting it. uv_available and find_venv_python decide by running a candidate and reading
 * its exit status. The tests build throwaway directories of small shell scripts, so results depend
 * on the scripts made here, with /usr/bin and /bin added only to give the scripts a shell.
 */
#include "toolchain.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace vyr {
namespace {

namespace fs = std::filesystem;

// Each planted entry breaks one rule of the lookup: a relative entry, a non-executable file, a
// directory named like the tool, a link and a dangling link; the expected paths below show which
// of them survive.
TEST(FindOnPath, SkipsEmptyRelativeAndNonExecutableEntries) {
  test::TempDir dir;
  dir.write_executable("rel/tool", "#!/bin/sh\n");
  dir.write("plain/tool", "not executable");
  dir.write_executable("bin/tool", "#!/bin/sh\n");
  dir.write_executable("other/tool", "#!/bin/sh\n");
  fs::create_directories(dir / "dir/tool");  // a directory of that name
  fs::create_directories(dir / "links");
  fs::create_symlink(dir / "bin/tool", dir / "links/tool");
  fs::create_symlink(dir / "missing", dir / "links/dangling");
  fs::permissions(dir / "other/tool", fs::perms(0701));  // "other" execute bit alone counts

  // d is the absolute temp root used to spell the PATH entries; the cases show that only absolute
  // entries can match.
  const auto d = dir.path().string();
  const auto old_cwd = fs::current_path();
  fs::current_path(dir.path());  // so that the relative entry would resolve
  struct Case {
    const char* name;
    std::string path;
    std::string tool;
    std::optional<fs::path> want;
  };
  // Expected hits are unresolved candidate paths: the link case wants links/tool, not the bin/tool
  // it points to. In "nothing found", rel is skipped even though cwd makes rel/tool exist and be
  // executable.
  const std::vector<Case> cases = {
      {"empty and relative entries skipped", "::rel:" + d + "/plain:" + d + "/dir:" + d + "/bin", "tool",
       dir / "bin/tool"},
      {"first hit wins", d + "/bin:" + d + "/other", "tool", dir / "bin/tool"},
      {"other-execute bit", d + "/other", "tool", dir / "other/tool"},
      {"symbolic link followed", d + "/links", "tool", dir / "links/tool"},
      {"dangling link", d + "/links", "dangling", std::nullopt},
      {"nothing found", d + "/plain:rel", "tool", std::nullopt},
      {"empty PATH", "", "tool", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(find_on_path(c.path, c.tool), c.want) << c.name;
  }
  // Restored so that later tests in the same process do not run inside a temp directory that is
  // removed when dir goes out of scope.
  fs::current_path(old_cwd);
  // Names are tried in the given order and the first found comes back with its path; the first
  // name is absent from bin, so tool wins, and a list with no present name gives an empty result.
  auto first = find_first_on_path(d + "/bin", {"claude", "tool", "other"});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->first, "tool");
  EXPECT_EQ(first->second, dir / "bin/tool");
  EXPECT_FALSE(find_first_on_path(d + "/bin", {"claude", "codex"}));
}

// Each tool has one candidate name, so nothing is started to choose it: a build pays no
// interpreter start for a version answer it would not use.
TEST(ToolNames, ALoneCandidateIsTheNameWithoutAProbe) {
  test::TempDir dir;
  const auto log = dir / "probes.log";
  // The stub appends a line to the log each time it runs, so the log's absence at the end shows
  // npm was never started.
  dir.write_executable("bin/npm", "#!/bin/sh\necho \"npm $*\" >> '" + log.string() + "'\n");
  const Environment env(std::map<std::string, std::string>{{"PATH", (dir / "bin").string() + ":/usr/bin:/bin"}});
  ToolNames names;
  std::vector<std::thread> threads;
  std::vector<std::string> seen(4);
  // Four threads ask the same ToolNames at once; seen is sized up front so each thread writes only
  // its own slot.
  for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { seen[i] = names.npm(env); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(names.npm(env), "npm");
  EXPECT_EQ(seen, std::vector<std::string>(4, "npm"));
  EXPECT_FALSE(fs::exists(log));
}

TEST(ToolNames, MissingToolKeepsItsName) {
  test::TempDir dir;
  const Environment env(std::map<std::string, std::string>{{"PATH", (dir / "empty").string()}});
  ToolNames names;
  // A name not found on PATH still comes back as the default name rather than as a failure.
  EXPECT_EQ(names.python(env), "python3");
  // Later changes to PATH are not looked at again.
  dir.write_executable("bin/python3", "#!/bin/sh\nexit 0\n");
  EXPECT_EQ(names.python(Environment(std::map<std::string, std::string>{{"PATH", (dir / "bin").string()}})),
            "python3");
  // npx_command gives the bare program name with no arguments and passes the given environment's
  // PATH through unchanged.
  auto command = npx_command(env);
  EXPECT_EQ(command.program, "npx");
  EXPECT_TRUE(command.args.empty());
  EXPECT_EQ(command.env.get("PATH"), env.get("PATH"));
}

TEST(UvAndVenv, ProbesAnswerFromTheExitStatus) {
  test::TempDir dir;
  const Environment env(std::map<std::string, std::string>{{"PATH", (dir / "bin").string() + ":/usr/bin:/bin"}});
  // No uv exists in bin yet, so the probe fails. The stub is then rewritten between calls and the
  // answer follows each rewrite, so every call runs the probe again.
  EXPECT_FALSE(uv_available(env));
  // This stub exits 0 only when given --version, so success here also shows that --version is what
  // the probe passes.
  dir.write_executable("bin/uv", "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\nexit 1\n");
  EXPECT_TRUE(uv_available(env));
  dir.write_executable("bin/uv", "#!/bin/sh\nexit 2\n");
  EXPECT_FALSE(uv_available(env));

  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // executable files under the venv
    std::optional<std::string> want;
  };
  // find_venv_python tries bin/python before bin/python3 and takes the first that exits 0; an
  // empty venv or two failing interpreters give nullopt.
  const std::vector<Case> cases = {
      {"python answers", {{"bin/python", "exit 0"}, {"bin/python3", "exit 0"}}, "bin/python"},
      {"broken python, working python3", {{"bin/python", "exit 1"}, {"bin/python3", "exit 0"}}, "bin/python3"},
      {"neither works", {{"bin/python", "exit 1"}, {"bin/python3", "exit 1"}}, std::nullopt},
      {"empty venv", {}, std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A fresh venv per case (venv0, venv1, ...) keeps one case's scripts out of the next.
    auto venv = dir / ("venv" + std::to_string(n++));
    fs::create_directories(venv);
    for (const auto& [path, body] : c.files) {
      // write_executable takes a path relative to the temp root, hence the relative() call.
      dir.write_executable(fs::relative(venv / path, dir.path()).string(), "#!/bin/sh\n" + body + "\n");
    }
    auto found = find_venv_python(venv, env);
    if (c.want) {
      EXPECT_EQ(found, venv / *c.want) << c.name;
    } else {
      EXPECT_EQ(found, std::nullopt) << c.name;
    }
  }
}

}  // namespace
}  // namespace vyr
