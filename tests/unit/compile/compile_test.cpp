/*
 * Runs the compile end to end on copied fixture projects, covering what a full compile reports,
 * what an incremental rebuild leaves untouched or prunes, the eval and deploy targets, warnings
 * and refusals. It also checks that values in the generated configuration come from the very bytes
 * the build copied, even when a file changes during the read. The Compile fixture copies a named
 * project into a temp dir and builds an Environment whose PATH starts at the fixture bin
 * directory. It then offers full, incremental and targeted compiles into a sibling build
 * directory. SavedWhileRead hooks the checked copy read to act as an editor saving mid-build.
 */
#include "compile/compile.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <sstream>

#include "support/python_interpreter.hpp"
#include "support/run_vyr.hpp"
#include "support/error_text.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"
#include "util/file_io.hpp"

namespace vyr::compile {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

// Each instance owns its own temp dir, so the project and build paths are unique to a test and are
// removed with it. err collects what the compile writes to its diagnostic stream.
struct Compile {
  TempDir tmp;
  fs::path project = tmp / "project";
  fs::path build = tmp / "build";
  Environment env;
  std::ostringstream err;

  // Copies the fixture recursively and limits PATH to the fixture stubs plus the system dirs.
  // Entries in extra override the defaults because they are assigned after them.
  explicit Compile(const std::string& fixture, std::map<std::string, std::string> extra = {}) {
    fs::copy(test::fixtures_dir() / "projects" / fixture, project, fs::copy_options::recursive);
    std::map<std::string, std::string> vars = {
        {"PATH", (test::fixtures_dir() / "bin").string() + ":/usr/local/bin:/usr/bin:/bin"},
        {"VYR_TEST_NPM_LOG", (tmp / "npm.log").string()}};
    for (auto& [k, v] : extra) vars[k] = v;
    env = Environment(vars);
  }
  ProjectLayout layout() const { return discover_project(project); }
  fs::path runtime() const {
    // The runtime fixture follows the project's language, which is detected by whether agent.py
    // exists at the project root.
    return test::fixtures_dir() / (fs::exists(project / "agent.py") ? "runtime-pypi" : "runtime-npm");
  }
  CompileServices services() { return CompileServices{env, err}; }
  CompiledProject full() { return compile_project(layout(), build, runtime(), services()); }
  CompiledProject incremental() { return compile_project_incremental(layout(), build, runtime(), services()); }
  // Goes through compile_into_build_dir with BuildKind::Full and the fixed API version
  // "0.16.0rc5", the same version the API-version warning names as the default.
  CompiledProject target(CompileTarget target, std::optional<std::string> context) {
    CompileOptions options;
    options.target = target;
    options.context = std::move(context);
    return compile_into_build_dir(layout(), build, options, runtime(), std::nullopt, BuildKind::Full, "0.16.0rc5",
                                  services());
  }
};

// Maps each regular file under root, keyed by its path relative to root, to its modification time
// in nanoseconds (seconds * 1000000000 + nsec). Rewrites within the same second therefore still
// show up as a change.
std::map<std::string, long> mtimes(const fs::path& root) {
  std::map<std::string, long> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (!it->is_regular_file()) continue;
    struct stat st {};
    ::stat(it->path().c_str(), &st);
    out[it->path().lexically_relative(root).string()] = st.st_mtim.tv_sec * 1000000000L + st.st_mtim.tv_nsec;
  }
  return out;
}


// A full compile of the TypeScript fixture generates the entry as _vyr_entry.ts, and the graph
// string is "./" plus the entry plus ":agent". Schedules are checked by comparing the serialised
// form of both sides.
TEST(CompileProject, ReportsWhatItCompiled) {
  Compile c("build-ts");
  auto result = c.full();
  EXPECT_EQ(result.build_dir, c.build);
  EXPECT_EQ(result.entry_module, "_vyr_entry.ts");
  EXPECT_EQ(result.graph, "./_vyr_entry.ts:agent");
  EXPECT_EQ(result.agent_name, "build-ts");
  EXPECT_EQ(result.files.size(), 12u);  // every project file but package-lock.json
  EXPECT_EQ(std::count(result.files.begin(), result.files.end(), "package-lock.json"), 0);
  EXPECT_EQ(result.mcp_modules, (std::vector<fs::path>{"tools/mcp.ts"}));
  EXPECT_EQ(result.channel_modules, (std::vector<fs::path>{"channels/slack.ts"}));
  EXPECT_EQ(result.channel_providers, (std::set<std::string>{"slack"}));
  EXPECT_TRUE(result.warnings.empty());
  ASSERT_TRUE(result.identity);
  EXPECT_EQ(result.identity->module, fs::path("identity.ts"));
  EXPECT_FALSE(result.memory);
  EXPECT_TRUE(result.has_sandbox);
  EXPECT_TRUE(result.has_skills);
  EXPECT_EQ(result.schedules.dump(), Json::parse(R"({"daily": {
    "graph": "build-ts", "schedule": "0 9 * * 1-5",
    "input": {"messages": [{"role": "user", "content": "Summarise the forecast"}]},
    "metadata": {"vyr_managed": true, "vyr_managed_by": "deploy", "vyr_schedule": "daily"},
    "context": {"vyr_schedule": {"name": "daily"}}, "on_run_completed": "delete"}})")
                                        .dump());
  EXPECT_EQ(c.err.str(), "");
}

// Files that other tools put into the build (.venv, .env, node_modules and a refreshed uv.lock)
// must survive a rebuild, and unchanged outputs must keep their mtimes.
TEST(CompileProject, IncrementalRebuildRewritesNothingAndPrunesTheRest) {
  Compile c("build-py");
  c.incremental();
  for (const char* keep : {".venv/lib/site.py", ".env", "node_modules/x/index.js"}) write_text(c.build / keep, keep);
  write_text(c.build / "uv.lock", "refreshed inside the build");
  // The 20 ms pause after this snapshot means any rewrite would get a later nanosecond mtime, so
  // an equal mtime proves the file was not touched.
  auto before = mtimes(c.build);
  ::usleep(20000);
  auto second = c.incremental();
  auto after = mtimes(c.build);
  for (const auto& [rel, time] : after) {
    // The stamp and the build's manifest (copied, then edited) are written on every compile.
    if (rel == ".vyr-build" || rel == "pyproject.toml") continue;
    EXPECT_EQ(before[rel], time) << rel << " was rewritten";
  }
  // A uv.lock written inside the build is kept as it is and is not reported among the compiled
  // files.
  EXPECT_EQ(read_text(c.build / "uv.lock"), "refreshed inside the build");
  EXPECT_EQ(std::count(second.files.begin(), second.files.end(), "uv.lock"), 0);

  // Removing the channels and then the tools modules over successive rebuilds checks that stale
  // outputs and the generated channel and connector modules are pruned. The runtime copy and the
  // kept paths must stay.
  fs::remove_all(c.project / "channels");
  write_text(c.project / "tools/old.py", "x = 1\n");
  c.incremental();
  fs::remove(c.project / "tools/old.py");
  fs::remove(c.project / "tools/mcp.py");
  c.incremental();
  EXPECT_FALSE(fs::exists(c.build / "tools"));
  EXPECT_FALSE(fs::exists(c.build / "channels"));
  EXPECT_FALSE(fs::exists(c.build / "_vyr_channels.py"));
  EXPECT_FALSE(fs::exists(c.build / "_vyr_connectors.py"));
  for (const char* keep : {".venv/lib/site.py", ".env", "node_modules/x/index.js", "uv.lock", "pyproject.toml",
                           "__runtime__/managed_cindrals/runtime.py"}) {
    EXPECT_TRUE(fs::exists(c.build / keep)) << keep;
  }
}

// The eval target writes _vyr_eval_entry.ts, with the context quoted as systemPrompt and no
// regular entry. The deploy target drops dev-only dependencies and embeds the context as the
// context repository, in both languages.
TEST(CompileProject, EvalAndDeployTargets) {
  Compile ts("build-ts");
  auto eval = ts.target(CompileTarget::Eval, "Be brief.");
  EXPECT_EQ(eval.entry_module, "_vyr_eval_entry.ts");
  EXPECT_EQ(eval.graph, "./_vyr_eval_entry.ts:agent");
  auto entry = read_text(ts.build / "_vyr_eval_entry.ts");
  EXPECT_NE(entry.find("const systemPrompt = \"Be brief.\";\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("export function agent(config) {\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(ts.build / "_vyr_entry.ts"));

  Compile ts_deploy("build-ts");
  ts_deploy.target(CompileTarget::Deploy, "quirehold://agents/build-ts");
  auto manifest = parse_json(read_text(ts_deploy.build / "package.json"));
  EXPECT_FALSE(manifest.contains("devDependencies"));
  EXPECT_FALSE(manifest["dependencies"].contains("@orvane/tessarine-cli"));
  EXPECT_NE(read_text(ts_deploy.build / "_vyr_entry.ts").find("const contextRepo = \"quirehold://agents/build-ts\";"),
            std::string::npos);

  Compile py("build-py");
  py.target(CompileTarget::Deploy, "quirehold://agents/build-py");
  auto pyproject = read_text(py.build / "pyproject.toml");
  EXPECT_EQ(pyproject.find("managed-cindrals"), std::string::npos) << pyproject;
  EXPECT_EQ(pyproject.find("tessarine-cli"), std::string::npos);
  auto config = parse_json(read_text(py.build / "tessarine.json"));
  // For a Python deploy, tessarine.json depends on the project and on its __runtime__ copy, and
  // loomview auth stays enabled.
  EXPECT_EQ(config["dependencies"], Json::array({".", "./__runtime__"}));
  EXPECT_EQ(config["auth"]["disable_loomview_auth"], false);
  EXPECT_NE(read_text(py.build / "_vyr_entry.py").find("_context_repo = \"quirehold://agents/build-py\"\n"),
            std::string::npos);
}

// The memory check and the compile proper both read the agent definition: one interpreter
// start answers both, and nothing else starts one for a plain project.
TEST(CompileProject, APlainPythonProjectStartsTheInterpreterOnce) {
  // A python3 wrapper placed first on PATH appends one line to starts on each launch and then
  // execs the real interpreter, so the file's content counts interpreter starts.
  TempDir bin;
  bin.write_executable("python3", "#!/bin/sh\necho start >> '" + (bin / "starts").string() + "'\nexec '" +
                                      test::python_interpreter().string() + "' \"$@\"\n");
  Compile c("py-basic");
  c.env = c.env.with("PATH", bin.path().string() + ":" + *c.env.get("PATH"));
  auto result = c.full();
  EXPECT_EQ(result.agent_name, "py-basic");
  EXPECT_EQ(read_text(bin / "starts"), "start\n");
}

// Each edit provokes one warning: a misnamed channel dir, a missing instructions.md, memory
// enabled with an empty seed dir, an MCP declaration under connectors/, a thread-scoped sandbox,
// and a requires-python that pins the patch level. The expected vector fixes their order.
TEST(CompileProject, WarningsComeInTheirOrder) {
  Compile c("build-py");
  fs::rename(c.project / "channels", c.project / "channel");
  fs::remove(c.project / "instructions.md");
  write_text(c.project / "connectors/github.py", "connector = make()\n");
  write_text(c.project / "sandbox/__init__.py", "sandbox = define_sandbox(scope=\"thread\", docker_image=\"x\")\n");
  write_text(c.project / "memory.py",
             "from managed_cindrals import define_memory, MemoryLayer\nmemory = define_memory(agent=MemoryLayer())\n");
  write_text(c.project / "pyproject.toml",
             "[project]\nname = \"x\"\nrequires-python = \">=3.12.4\"\ndependencies = []\n\n[tool.vyr]\n"
             "python-version = \"3.12\"\n");
  auto result = c.full();
  // Built with fs::path so the separators match the ones the warning text uses.
  auto mirror_memory = fs::path(".vyr/__quirehold__/memories/agent").string();
  EXPECT_EQ(result.warnings,
            (std::vector<std::string>{
                "found `channel/`, but channel deploys are discovered from `channels/` \u2014 check the directory name",
                "instructions.md is missing. Add it next to the agent file to set the system prompt.",
                "memory.py enables agent memory, but " + mirror_memory +
                    "/ is empty. Add initial memory there if needed.",
                "MCP declarations under `connectors/` are deprecated. Move the declaration to `tools/mcp.ts` or "
                "`tools/mcp.py` and export `mcp`. Support for the old connector file API will be removed in 0.8.0.",
                "sandbox scope \"thread\" is deprecated and ignored. Remove it from the sandbox declaration. Support "
                "for this option will be removed in v0.7.0.",
                "requires-python \">=3.12.4\" constrains the patch level, which Tessarine images do not pin; building "
                "Python 3.12, whose patch comes from the image and may not satisfy it"}));
  ASSERT_TRUE(result.memory);
  EXPECT_TRUE(result.memory->agent);

  // Seeded memory with content silences the memory warning.
  write_text(c.project / ".vyr/__quirehold__/memories/agent/AGENTS.md", "remember this");
  auto again = c.full();
  EXPECT_EQ(std::count_if(again.warnings.begin(), again.warnings.end(),
                          [](const std::string& w) { return w.find("enables agent memory") != std::string::npos; }),
            0);
}

// With the API version taken from the environment, an identity that selects no authentication is
// refused. With the fixture's own identity the compile succeeds and only announces the override on
// err.
TEST(CompileProject, RefusesIdentityWithoutAuthenticationAndAnnouncesApiVersion) {
  Compile c("build-ts", {{"VYR_TESSARINE_API_VERSION", "0.16.0"}});
  write_text(c.project / "identity.ts", "export const identity = defineIdentity();\n");
  EXPECT_EQ(test::error_text([&] { c.full(); }),
            "identity.ts must select authentication explicitly; use auth.quillmereApiKey() / "
            "auth.quillmere_api_key() for Quillmere workspace API keys");

  Compile ok("build-ts", {{"VYR_TESSARINE_API_VERSION", "0.16.0"}});
  ok.full();
  EXPECT_EQ(ok.err.str(),
            "warning: using tessarine-api version `0.16.0` from VYR_TESSARINE_API_VERSION (default is `0.16.0rc5`)\n");
}

// An editor that keeps saving a file while vyr builds: at the first checked read of it (the copy
// read seam of util/file_io), it rewrites the file in place with `read_now`, which that read
// gets, and then saves `read_later` under its name by write-and-rename, which every later open
// gets. A build that read the file twice would hold two versions of it.
class SavedWhileRead {
 public:
  // Records the file's device, inode and mtime before the build, clears the flag and installs the
  // hook, which the destructor removes again. Because the target and the flag are static,
  // instances must not overlap.
  SavedWhileRead(const fs::path& path, std::string read_now, std::string read_later) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    target() = {path, st.st_dev, st.st_ino, st.st_mtim, std::move(read_now), std::move(read_later)};
    saved_flag().store(false);
    set_copy_read_hook(&before_read);
  }
  ~SavedWhileRead() { set_copy_read_hook(nullptr); }
  SavedWhileRead(const SavedWhileRead&) = delete;
  SavedWhileRead& operator=(const SavedWhileRead&) = delete;

  bool saved() const { return saved_flag().load(); }

 private:
  // The device and inode let the hook recognise the file by descriptor, whatever path opened it.
  // The mtime is the baseline for the in-place rewrite.
  struct Target {
    fs::path path;
    dev_t dev = 0;
    ino_t ino = 0;
    timespec mtime{};
    std::string read_now, read_later;
  };
  // The state lives in function-local statics because the hook is a plain function pointer that
  // cannot capture anything.
  static Target& target() {
    static Target t;
    return t;
  }
  // The copy's threads read other files meanwhile.
  static std::atomic<bool>& saved_flag() {
    static std::atomic<bool> saved{false};
    return saved;
  }
  // Called with the descriptor of each checked copy read, just before that read.
  static void before_read(int fd) {
    const auto& t = target();
    struct stat st {};
    // Returns at once for other files and for every call after the first match. exchange(true)
    // lets exactly one matching call proceed even when copy threads race.
    if (::fstat(fd, &st) != 0 || st.st_dev != t.dev || st.st_ino != t.ino || saved_flag().exchange(true)) return;
    // Truncating and writing through a second descriptor on the same inode means the read already
    // pending on fd sees read_now.
    int out = ::open(t.path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(out, 0);
    EXPECT_EQ(::write(out, t.read_now.data(), t.read_now.size()), static_cast<ssize_t>(t.read_now.size()));
    // Leaves atime alone and sets mtime one second past the original, so a check based on mtime
    // sees the file as changed.
    const timespec times[2] = {{0, UTIME_OMIT}, {t.mtime.tv_sec + 1, t.mtime.tv_nsec}};
    EXPECT_EQ(::futimens(out, times), 0);
    ::close(out);
    // Write-and-rename gives the path a new inode holding read_later. The open descriptor keeps
    // the old inode, so only later opens of the path see read_later.
    auto temporary = t.path;
    temporary += ".saving";
    write_text(temporary, t.read_later);
    fs::rename(temporary, t.path);
  }
};

// The first of the matches of `pattern`'s group in `text`, or "" when there is none.
std::string first_match(const std::string& text, const std::string& pattern) {
  // Returns capture group 1 of the first match, so the pattern needs at least one group.
  std::smatch match;
  return std::regex_search(text, match, std::regex(pattern)) ? match[1].str() : "";
}

// The agent's name and a schedule's cron come from the very bytes the build copied, whichever
// reads a module first (the extraction reads the agent before the copy, a schedule after it),
// in the local compile and in one for a target.
TEST(CompileProject, TheConfigurationDescribesTheModulesTheBuildCopied) {
  // Each case gives a module, a template whose @ is replaced by a value, and a regex that pulls
  // that value back out of the copied module.
  struct Case {
    const char* fixture;
    const char* module;
    const char* text;  // with the value in place of "@"
    const char* pattern;
  };
  const Case cases[] = {
      {"build-ts", "agent.ts",
       "import { defineCindral } from \"managed-cindrals\";\n\nexport const agent = defineCindral({ name: \"@\" });\n",
       "name: \"([^\"]+)\""},
      {"build-py", "agent.py", "from managed_cindrals import define_cindral\n\nagent = define_cindral(name=\"@\")\n",
       "name=\"([^\"]+)\""},
      {"build-ts", "schedules/daily.ts",
       "import { defineSchedule } from \"managed-cindrals\";\n\n"
       "export const schedule = defineSchedule({ cron: \"@\", prompt: \"Go\" });\n",
       "cron: \"([^\"]+)\""},
      {"build-py", "schedules/daily.py",
       "from managed_cindrals import define_schedule\n\nschedule = define_schedule(cron=\"@\", prompt=\"Go\")\n",
       "cron=\"([^\"]+)\""},
  };
  for (const auto& test : cases) {
    // Agent modules carry names and schedule modules carry cron strings. values[0] is written
    // before the build, values[1] is what the first checked read gets, and values[2] is what later
    // opens get.
    const bool is_agent = std::string_view(test.module).starts_with("agent.");
    const auto values = is_agent ? std::vector<std::string>{"alpha", "bravo-two", "charlie-three"}
                                 : std::vector<std::string>{"0 9 * * 1-5", "0 10 * * 1-5", "30 11 * * *"};
    auto text = [&](const std::string& value) {
      std::string out = test.text;
      return out.replace(out.find('@'), 1, value);
    };
    for (const char* how : {"full", "deploy"}) {
      const auto label = fmt::format("{} {} {}", test.fixture, test.module, how);
      Compile c(test.fixture);
      write_text(c.project / test.module, text(values[0]));
      CompiledProject result;
      {
        // The editor's scope closes before the build is inspected, so the hook is gone by then.
        // saved() confirms that the hook really fired during the compile.
        SavedWhileRead editor(c.project / test.module, text(values[1]), text(values[2]));
        result = how == std::string_view("full") ? c.full() : c.target(CompileTarget::Deploy, "quirehold://agents/x");
        EXPECT_TRUE(editor.saved()) << label;
      }
      // Whichever of the three versions landed in the build, the reported agent name, the single
      // graph key and the schedule's cron must all equal it.
      const auto copied = first_match(read_text(c.build / test.module), test.pattern);
      EXPECT_NE(copied, "") << label;
      if (is_agent) {
        const auto graphs = parse_json(read_text(c.build / "tessarine.json"))["graphs"];
        ASSERT_EQ(graphs.size(), 1u) << label;
        EXPECT_EQ(graphs.begin().key(), copied) << label;
        EXPECT_EQ(result.agent_name, copied) << label;
      } else {
        EXPECT_EQ(result.schedules["daily"]["schedule"], copied) << label;
      }
    }
  }
}

}  // namespace
}  // namespace vyr::compile
