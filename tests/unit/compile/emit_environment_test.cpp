/*
 * Exercises the helpers that prepare and run connector-requirement emit scripts: stamp digests,
 * choosing or creating a Python interpreter, installing the vendored runtime into a private site
 * directory, assembling PYTHONPATH, installing tsx with npm, linking the runtime into
 * node_modules, running tsx and Python scripts with bounded error capture, and reading JSON output
 * files. External programs are replaced by small shell scripts, written into a TempDir or taken
 * from the fixtures, that log their arguments to a file. The tests read those logs back to check
 * which command ran and how often. Each test builds its own Environment instead of inheriting the
 * process one, so PATH alone decides which script is found.
 */
#include "compile/emit_environment.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "support/error_text.hpp"
#include "support/run_vyr.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"

namespace vyr::compile {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

// System directories go last, so sh, seq and python3 are found there while any directory a test
// puts in front wins the lookup.
const std::string kSystemPath = "/usr/local/bin:/usr/bin:/bin";

// A directory that looks like a virtual environment: bin/python runs `behaviour`.
fs::path fake_venv(const TempDir& tmp, const std::string& relative, const std::string& behaviour = "") {
  auto dir = tmp / relative;
  // With no behaviour, bin/python is a symlink to the system python3, so version probes pass.
  // Otherwise it is a shell script whose body is behaviour, for example "exit 1" to fail the
  // probe.
  if (behaviour.empty()) {
    fs::create_directories(dir / "bin");
    fs::create_symlink("/usr/bin/python3", dir / "bin/python");
  } else {
    tmp.write_executable(relative + "/bin/python", "#!/bin/sh\n" + behaviour + "\n");
  }
  return dir;
}

TEST(EmitStamp, FramesEachPartAndPrintsLowerCaseHex) {
  // SipHash-1-3 (zero keys) of the 8-byte length 3 and "abc", as the reference gives it.
  EXPECT_EQ(stamp_digest({"abc"}), "4aa3e4b34416e6c9");
  // Each part is framed by its length, so moving the boundary between parts changes the digest
  // even though the joined bytes are the same.
  EXPECT_NE(stamp_digest({"ab", "c"}), stamp_digest({"a", "bc"}));
  // No parts and one empty part differ, because the empty part still contributes its length field.
  EXPECT_NE(stamp_digest({}), stamp_digest({""}));

  TempDir tmp;
  // The stamp file has a trailing newline, which stamp_matches tolerates. A digest differing in
  // its last digit, or a missing file, counts as no match.
  auto stamp = tmp.write("stamp", "4aa3e4b34416e6c9\n");
  EXPECT_TRUE(stamp_matches(stamp, "4aa3e4b34416e6c9"));
  EXPECT_FALSE(stamp_matches(stamp, "4aa3e4b34416e6c8"));
  EXPECT_FALSE(stamp_matches(tmp / "missing", "4aa3e4b34416e6c9"));
}

TEST(EmitInterpreter, ProjectVenvThenActiveVenvThenIsolatedOne) {
  TempDir tmp;
  auto root = tmp / "project";
  auto build = root / ".vyr/build";
  fs::create_directories(build);
  // VIRTUAL_ENV is added per call through with(). env is reused afterwards and still lacks
  // VIRTUAL_ENV, so the isolated venv is chosen in that call.
  Environment env({{"PATH", kSystemPath}});
  auto active = fake_venv(tmp, "active");
  // The isolated venv already has a working python here, so the fallback only has to find it, not
  // create it.
  auto isolated = fake_venv(tmp, "project/.vyr/.vyr-emit-venv");

  // A project .venv whose python fails its --version probe does not count.
  fake_venv(tmp, "project/.venv", "exit 1");
  // Trace of the order: the project .venv fails its probe, so the active VIRTUAL_ENV wins. Without
  // VIRTUAL_ENV the isolated venv under .vyr is used. Once .venv works, it beats the active venv.
  EXPECT_EQ(emit_python_interpreter(root, build, env.with("VIRTUAL_ENV", active.string())), active / "bin/python");
  EXPECT_EQ(emit_python_interpreter(root, build, env), isolated / "bin/python");
  fs::remove_all(root / ".venv");
  fake_venv(tmp, "project/.venv");
  EXPECT_EQ(emit_python_interpreter(root, build, env.with("VIRTUAL_ENV", active.string())),
            root / ".venv/bin/python");
}

TEST(EmitInterpreter, IsolatedVenvWithUvFallsBackToPythonVenvWhenUvFails) {
  TempDir tmp;
  auto root = tmp / "project";
  auto build = root / ".vyr/build";
  fs::create_directories(build);
  auto uv_log = tmp / "uv.log";
  // The fixtures' bin-uv directory comes first on PATH, so uv resolves there. Afterwards the test
  // reads the file named by VYR_TEST_UV_LOG to see how uv was called.
  auto path = (test::fixtures_dir() / "bin-uv").string() + ":" + kSystemPath;
  Environment env({{"PATH", path}, {"VYR_TEST_UV_LOG", uv_log.string()}});
  auto venv = root / ".vyr/.vyr-emit-venv";

  // A leftover without an interpreter is replaced.
  write_text(venv / "leftover", "x");
  // The directory exists but has no bin/python, so it is rebuilt with uv venv --python python3,
  // and the leftover file is gone afterwards.
  EXPECT_EQ(emit_python_interpreter(root, build, env), venv / "bin/python");
  EXPECT_EQ(read_text(uv_log), "venv --python python3 " + venv.string() + "\n");
  EXPECT_FALSE(fs::exists(venv / "leftover"));

  // uv failing: python3 -m venv makes it (python3 here records that and makes a small venv).
  fs::remove_all(venv);
  auto python_log = tmp / "python.log";
  // This python3 succeeds on --version and logs every other call. For "-m venv DIR" ($3 is DIR),
  // it makes DIR/bin/python a symlink to the system python3.
  tmp.write_executable("bin/python3", "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\necho \"$*\" >> " +
                                          python_log.string() + "\nmkdir -p \"$3/bin\"\nln -s /usr/bin/python3 \"$3/bin/python\"\n");
  // tmp/bin goes in front, so this python3 is found first, while uv stays reachable through path
  // and is told by VYR_TEST_UV_MODE to fail.
  auto failing_uv = env.with("VYR_TEST_UV_MODE", "fail-venv").with("PATH", (tmp / "bin").string() + ":" + path);
  EXPECT_EQ(emit_python_interpreter(root, build, failing_uv), venv / "bin/python");
  // Only the venv call is logged, because the --version probe exits before the echo.
  EXPECT_EQ(read_text(python_log), "-m venv " + venv.string() + "\n");
}

TEST(EmitInterpreter, VenvThatCannotBeMadeSaysHowToGetOne) {
  TempDir tmp;
  auto root = tmp / "project";
  fs::create_directories(root / ".vyr/build");
  // python3 here is a script that refuses.
  tmp.write_executable("bin/python3", "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\necho 'no venv module' >&2\nexit 1\n");
  Environment env({{"PATH", (tmp / "bin").string() + ":/bin"}});
  auto venv = root / ".vyr/.vyr-emit-venv";
  // The expected message holds the venv location, then the script's standard error line, then the
  // advice on how to get a venv.
  EXPECT_EQ(test::error_text([&] { emit_python_interpreter(root, root / ".vyr/build", env); }),
            "failed to create isolated emit venv at " + venv.string() +
                "\nno venv module\nRun `uv sync` so `.venv` exists, or invoke `vyr` via `uv run`.");
}

TEST(EmitRuntimeInstall, MissingRuntimeAndInstallerFailure) {
  TempDir tmp;
  auto build = tmp / "build";
  fs::create_directories(build);
  // PIP_NO_INDEX keeps pip from contacting a package index.
  Environment env({{"PATH", kSystemPath}, {"PIP_NO_INDEX", "1"}});
  // No __runtime__ directory exists yet, so the install is refused before pip runs.
  EXPECT_EQ(test::error_text([&] { install_emit_runtime(build, "/usr/bin/python3", env); }),
            "missing vendored runtime at " + (build / "__runtime__").string() +
                " (compile must vendor managed-cindrals before connector requirements emit)");

  // An unterminated table header makes pyproject.toml invalid. The failure message starts with the
  // full pip command and continues with pip's own error text.
  write_text(build / "__runtime__/pyproject.toml", "[project\n");
  auto message = test::error_text([&] { install_emit_runtime(build, "/usr/bin/python3", env); });
  EXPECT_EQ(message.rfind("/usr/bin/python3 -m pip install --target .vyr-emit-site ./__runtime__ failed (needed to "
                          "resolve connector imports):\n",
                          0),
            0u)
      << message;
  EXPECT_NE(message.find("TOMLDecodeError"), std::string::npos) << message;
  // A failed install must leave no stamp, or the next run would take the site directory as
  // current.
  EXPECT_FALSE(fs::exists(build / ".vyr-emit-site/.vyr-emit-stamp"));
}

TEST(EmitPythonPath, BuildDirectoryRuntimeSiteThenInherited) {
  TempDir tmp;
  auto build = tmp / "build";
  fs::create_directories(build);
  auto b = build.string();
  // Before __runtime__ and .vyr-emit-site exist, the path holds the build directory alone.
  EXPECT_EQ(emit_pythonpath(build, std::nullopt), b);
  fs::create_directories(build / "__runtime__");
  fs::create_directories(build / ".vyr-emit-site");
  struct Case {
    std::optional<std::string> inherited;
    std::string want;
  };
  // The order is build, runtime, site, then the inherited value. An unset or empty inherited value
  // adds no trailing colon.
  for (const auto& c : std::vector<Case>{
           {std::nullopt, b + ":" + b + "/__runtime__:" + b + "/.vyr-emit-site"},
           {"", b + ":" + b + "/__runtime__:" + b + "/.vyr-emit-site"},
           {"/opt/lib", b + ":" + b + "/__runtime__:" + b + "/.vyr-emit-site:/opt/lib"},
           {"/a:/b", b + ":" + b + "/__runtime__:" + b + "/.vyr-emit-site:/a:/b"},
       }) {
    EXPECT_EQ(emit_pythonpath(build, c.inherited), c.want) << c.inherited.value_or("(unset)");
  }
  // A relative build directory is made absolute: the script runs inside it.
  auto relative = fs::relative(build);
  // Only the prefix is checked: the relative directory comes back as the absolute build path.
  EXPECT_EQ(emit_pythonpath(relative, std::nullopt).rfind(b + ":", 0), 0u);
}

// Shared setup for the npm tests. The fixtures' bin directory precedes the system PATH,
// VYR_TEST_NPM_LOG names the log that installs() reads back, and VYR_TEST_NPM_MODE carries the
// mode given to env().
struct NodeBuild {
  TempDir tmp;
  fs::path build = tmp / "build";
  fs::path log = tmp / "npm.log";

  Environment env(const char* mode = "") const {
    return Environment({{"PATH", (test::fixtures_dir() / "bin").string() + ":" + kSystemPath},
                        {"VYR_TEST_NPM_LOG", log.string()},
                        {"VYR_TEST_NPM_MODE", mode}});
  }
  std::string installs() const { return read_text(log); }
};

TEST(NodeEmitDeps, InstallsTsxOnceForAManifestAndLock) {
  NodeBuild b;
  fs::create_directories(b.build);
  // A missing package.json, and then a missing package-lock.json, is each refused with its own
  // message before npm is run.
  EXPECT_EQ(test::error_text([&] { prepare_node_emit_deps(b.build, b.env()); }),
            "missing package.json in " + b.build.string() +
                " (compile must rewrite dependencies before connector requirements emit)");
  write_text(b.build / "package.json", "{}");
  EXPECT_EQ(test::error_text([&] { prepare_node_emit_deps(b.build, b.env()); }),
            "missing package-lock.json in " + b.build.string() +
                " (compile must materialize a lockfile before connector requirements emit)");
  write_text(b.build / "package-lock.json", "{\"lockfileVersion\":3}");

  // Each logged install is the working directory, a tab, then the npm arguments.
  const std::string install = b.build.string() + "\tinstall --omit=dev --ignore-scripts --no-save tsx@4.23.15\n";
  prepare_node_emit_deps(b.build, b.env());
  EXPECT_TRUE(fs::is_regular_file(b.build / "node_modules/tsx/dist/cli.mjs"));
  EXPECT_EQ(b.installs(), install);
  // A second call with the same manifest and lock adds nothing to the log, because the stamp still
  // matches.
  prepare_node_emit_deps(b.build, b.env());
  EXPECT_EQ(b.installs(), install);

  // A changed lock file installs again; a failing npm keeps the old stamp out of the way.
  write_text(b.build / "package-lock.json", "{\"lockfileVersion\":3,\"packages\":{}}");
  EXPECT_EQ(test::error_text([&] { prepare_node_emit_deps(b.build, b.env("fail")); }),
            "npm install --omit=dev --ignore-scripts --no-save tsx@4.23.15 failed (needed to resolve connector "
            "imports):\nnpm error code E404\nnpm error 404 Not Found - @orvane/core");
  // The log now holds three lines: the first install, the failed one, and this retry. The failure
  // left no stamp, so the retry installs again.
  prepare_node_emit_deps(b.build, b.env());
  EXPECT_EQ(b.installs(), install + install + install);
}

TEST(RuntimeLink, LinksTheRuntimeAndLeavesARealDirectoryAlone) {
  TempDir tmp;
  auto build = tmp / "build";
  fs::create_directories(build);
  EXPECT_EQ(test::error_text([&] { link_managed_runtime_package(build); }),
            "missing vendored runtime at " + (build / "__runtime__").string() +
                " (compile must vendor managed-cindrals before connector requirements emit)");
  fs::create_directories(build / "__runtime__");
  auto link = build / "node_modules/managed-cindrals";
  struct Case {
    const char* name;
    std::function<void()> before;
  };
  // Each case leaves something different at the link path: nothing, a symlink to another
  // directory, or a plain file. Every one must end as a symlink to ../__runtime__.
  std::vector<Case> cases = {
      {"nothing there", [] {}},
      {"a stale link", [&] { fs::create_directory_symlink(tmp / "elsewhere", link); }},
      {"a file", [&] { write_text(link, "x"); }},
  };
  for (const auto& c : cases) {
    fs::remove_all(build / "node_modules");
    fs::create_directories(build / "node_modules");
    c.before();
    link_managed_runtime_package(build);
    EXPECT_TRUE(fs::is_symlink(link)) << c.name;
    EXPECT_EQ(fs::read_symlink(link), "../__runtime__") << c.name;
  }
  // A real directory at the link path, as an npm install would leave it, is kept with its
  // contents.
  fs::remove(link);
  write_text(link / "index.js", "installed by npm");
  link_managed_runtime_package(build);
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(read_text(link / "index.js"), "installed by npm");
}

TEST(TsxRunner, InstalledTsxThenBinThenPinnedNpx) {
  TempDir tmp;
  auto build = tmp / "build";
  auto log = tmp / "calls.log";
  // Stand-ins that record how they were called and exit with 3.
  auto recorder = "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\necho \"$(basename \"$0\") $*\" >> " + log.string() +
                  "\nexit 3\n";
  tmp.write_executable("bin/npx", recorder);
  Environment env({{"PATH", (tmp / "bin").string() + ":" + kSystemPath}});

  fs::create_directories(build);
  // With no local tsx, the runner falls back to npx with the pinned tsx version and passes through
  // its exit code.
  auto run = run_tsx_script(build, "s.mts", env);
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(read_text(log), "npx --yes tsx@4.23.15 s.mts\n");

  // A node_modules/.bin/tsx now exists and is preferred over npx, so the log grows by one tsx
  // line.
  tmp.write_executable("build/node_modules/.bin/tsx", recorder);
  run = run_tsx_script(build, "s.mts", env);
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(read_text(log), "npx --yes tsx@4.23.15 s.mts\ntsx s.mts\n");

  // Once dist/cli.mjs exists, it is run ahead of the .bin script. Exit code 4 and the stderr text
  // written by that file show this.
  write_text(build / "node_modules/tsx/dist/cli.mjs",
             "process.stderr.write(`cli ${process.argv.slice(2).join(' ')}\\n`); process.exit(4);\n");
  run = run_tsx_script(build, "s.mts", env);
  EXPECT_EQ(run.exit_code, 4);
  EXPECT_EQ(run.err, "cli s.mts\n");

  fs::remove_all(build / "node_modules");
  // With PATH pointing nowhere and no node_modules, starting npx fails, and the runner throws
  // instead of returning an exit code.
  EXPECT_EQ(test::error_text([&] { run_tsx_script(build, "s.mts", Environment(std::map<std::string, std::string>{{"PATH", "/nowhere"}})); })
                .rfind("failed to run npx tsx for connector requirements emit: ", 0),
            0u);
}

// Only the end of what an emit script says is kept, however much it says.
TEST(PythonScriptRunner, KeepsTheEndOfATalkativeScriptsStandardError) {
  TempDir tmp;
  auto build = tmp / "build";
  fs::create_directories(build);
  // The script writes 400000 lines to each stream and exits 2, so the exit code must still come
  // through despite the volume.
  auto talker = tmp.write_executable("talker", "#!/bin/sh\nseq -f 'warn %.0f' 1 400000 >&2\nseq 1 400000\nexit 2\n");
  auto run = run_python_script(build, talker, "s.py", Environment({{"PATH", kSystemPath}}));
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_TRUE(run.err_cut);
  // Capture is bounded: at most twice kKeptOutputBytes is held, and err_cut records that bytes
  // were dropped.
  EXPECT_LE(run.err.size(), 2 * kKeptOutputBytes);
  EXPECT_TRUE(run.err.ends_with("\nwarn 400000\n"));
  const std::string shown = child_error_text(run.err, run.err_cut);
  // The shown text is cut further, to the last lines (here from warn 399961 on), behind a marker
  // line.
  EXPECT_TRUE(shown.starts_with("(earlier output left out)\nwarn 399961\n")) << shown.substr(0, 80);
}

TEST(ChildErrorText, ATalkativeChildIsShownByTheEndOfWhatItSaid) {
  std::string err;
  // Every line holds an escape byte, and the end check shows it is printed as the text \x1b with
  // the final newline dropped.
  for (int i = 1; i <= 50000; ++i) err += "warn \x1b[31m" + std::to_string(i) + "\n";
  const std::string text = child_error_text(err);
  EXPECT_TRUE(text.starts_with("(earlier output left out)\n")) << text.substr(0, 80);
  EXPECT_TRUE(text.ends_with("warn \\x1b[31m50000")) << text.substr(text.size() - 40);
  EXPECT_LT(text.size(), 16u * 1024);
  // A short message is returned whole, with no marker and no trailing newline.
  EXPECT_EQ(child_error_text("boom\n"), "boom");
}

TEST(JsonObjectFile, MissingIsEmptyAndOnlyAnObjectIsRead) {
  TempDir tmp;
  // A missing file reads as an empty object, not as an error.
  EXPECT_TRUE(read_json_object_file(tmp.path(), "out.json").empty());
  tmp.write("out.json", R"({"zeta": 1, "alpha": {"b": [1]}})");
  auto members = read_json_object_file(tmp.path(), "out.json");
  ASSERT_EQ(members.size(), 2u);
  // Members come back sorted by key: alpha is first although zeta came first in the file.
  EXPECT_EQ(members.begin()->first, "alpha");
  EXPECT_EQ(members.at("zeta"), 1);

  auto path = (tmp / "out.json").string();
  struct Case {
    std::string text;
    std::string want_prefix;
  };
  // An array is refused as not an object. Truncated or empty text fails in the parser, and that
  // message names the full path.
  for (const auto& c : std::vector<Case>{{"[]", "out.json must be a JSON object"},
                                         {"{\"a\": ", "failed to parse " + path + ": "},
                                         {"", "failed to parse " + path + ": "}}) {
    tmp.write("out.json", c.text);
    auto message = test::error_text([&] { read_json_object_file(tmp.path(), "out.json"); });
    EXPECT_EQ(message.rfind(c.want_prefix, 0), 0u) << message;
  }
}

TEST(Utf8FileName, StemOrAnError) {
  EXPECT_EQ(utf8_file_name("connectors/crm.ts", "connector"), "crm");
  EXPECT_EQ(utf8_file_name("tools/mcp.py", "connector"), "mcp");
  // A non-UTF-8 byte is refused, with the byte shown escaped and the caller's kind word in the
  // message.
  EXPECT_EQ(test::error_text([] { utf8_file_name("channels/\xff.py", "channel"); }),
            "invalid channel file name channels/\\xff.py");
}

}  // namespace
}  // namespace vyr::compile
