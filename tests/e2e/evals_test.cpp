// `vyr evals init` and `vyr evals compile` as a user runs them, and the adapter package they
// write as Harbor would load it: with small stand-ins for Harbor's base classes on PYTHONPATH
// (tests/fixtures/harbor-standin) and, where only the call matters, a stand-in vyr.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "child.hpp"
#include "support/pty_driver.hpp"
#include "support/python_interpreter.hpp"
#include "support/run_vyr.hpp"
#include "support/temp_dir.hpp"
#include "util/json.hpp"

namespace vyr::test {
namespace {

namespace fs = std::filesystem;

// The job ID handed to the job plugin, in upper case.
constexpr const char* kJobId = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
// The same UUID as kJobId in lower case. The tests expect the artifact directory under
// .vyr/evals/artifacts to be named in this form, so the plugin is expected to lowercase the job
// ID.
constexpr const char* kArtifactId = "6f9619ff-8b86-d011-b42d-00c04fc964ff";

// A copy of one fixture project inside its own TempDir, with helpers that run vyr and python3
// against it. Everything a test writes lives under tmp, so the temporary directory removes it when
// the fixture goes out of scope.
struct EvalsFixture {
  TempDir tmp;
  fs::path root;
  std::string channel;

  // Copies fixtures/projects/<fixture> recursively to tmp/<fixture>. The install channel comes
  // from the name prefix: "py-basic" gives "pypi", and any name not starting with "py", such as
  // "ts-basic", gives "npm".
  explicit EvalsFixture(const std::string& fixture) {
    root = tmp / fixture;
    fs::copy(fixtures_dir() / "projects" / fixture, root, fs::copy_options::recursive);
    channel = fixture.starts_with("py") ? "pypi" : "npm";
  }

  // Puts the fixture bin directory ahead of the process PATH, which falls back to /usr/bin:/bin
  // when unset. The fixture tools therefore shadow real ones, and the result is passed through
  // path_with_python_first.
  std::string path_value() const {
    return path_with_python_first((fixtures_dir() / "bin").string() + ":" +
                                  Environment::from_process().get("PATH").value_or("/usr/bin:/bin"));
  }
  // The bundled runtime directory for this channel, for example fixtures/runtime-pypi.
  fs::path runtime() const { return fixtures_dir() / ("runtime-" + channel); }

  // Runs vyr in the project root with the channel, the runtime path and the PATH above.
  // VYR_TEST_NPM_LOG gives the fixture npm a log file inside tmp.
  VyrResult vyr(std::vector<std::string> args) const {
    VyrRun run;
    run.args = std::move(args);
    run.cwd = root;
    run.env = {{"VYR_INSTALL_CHANNEL", channel},
               {"VYR_BUNDLED_RUNTIME_PATH", runtime().string()},
               {"PATH", path_value()},
               {"VYR_TEST_NPM_LOG", (tmp / "npm.log").string()}};
    return run_vyr(run);
  }

  // The directory `vyr evals init` writes the adapter package into; python() puts it first on
  // PYTHONPATH.
  fs::path adapter_dir() const { return root / ".vyr/evals/harbor-adapter"; }

  // python3 with the adapter package and the Harbor stand-ins importable, and without the
  // installation variables: the job plugin must pass them on from runtime.json itself.
  ChildResult python(std::vector<std::string> args, std::map<std::string, std::string> extra = {}) const {
    ChildCommand c;
    c.program = python_interpreter().string();
    c.args = std::move(args);
    c.cwd = root;
    // The adapter directory comes first and the Harbor base classes second, so `import vyr_harbor`
    // finds the generated package.
    auto env = Environment::from_process()
                   .with("PYTHONPATH", adapter_dir().string() + ":" + (fixtures_dir() / "harbor-standin").string())
                   .with("PYTHONDONTWRITEBYTECODE", "1")
                   .with("PATH", path_value())
                   .with("VYR_TELEMETRY_DISABLED", "1")
                   .without("VYR_INSTALL_CHANNEL")
                   .without("VYR_BUNDLED_RUNTIME_PATH")
                   .without("VYR_RUNTIME_VERSION");
    // Extra variables are applied last, so a caller can replace PYTHONPATH or PATH.
    // EveryAdapterFileCompiles does this to drop the Harbor base classes.
    for (auto& [k, v] : extra) env = env.with(k, v);
    c.env = env;
    return run_captured(c);
  }

  // Runs a script from harbor-standin with the scenario JSON as its only argument and parses its
  // stdout as the report. A non-zero exit is recorded as a failure but parsing is still tried.
  // Output that is not JSON records a failure and returns an empty object, so the calling test
  // goes on checking an empty report instead of throwing.
  Json drive(const std::string& script, const Json& scenario, std::map<std::string, std::string> extra = {}) const {
    auto r = python({(fixtures_dir() / "harbor-standin" / script).string(), scenario.dump()}, std::move(extra));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    try {
      return Json::parse(r.out);
    } catch (const std::exception&) {
      ADD_FAILURE() << "not JSON: " << r.out << r.err;
      return Json::object();
    }
  }
};

// The first lines `evals init` prints to stderr, up to the top border of the prompt box. Only the
// docs line differs between the two languages; the prompt text that follows the border is not part
// of this string, so callers compare a prefix.
std::string summary_for(const std::string& docs) {
  return "\n"
         "\u25c7  Eval workspace initialized\n"
         "\u2502  dataset:   evals\n"
         "\u2502  config:    evals/harbor-job.json\n"
         "\u2502\n"
         "\u25c7  Get started\n"
         "\u2502  Docs: " + docs + "\n"
         "\u2502\n"
         "\u251c  Use a coding agent to create evals. Give it this prompt: \u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"
         "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u256e\n";
}

TEST(EvalsE2E, InitWritesTheWorkspaceAndItsSummaryForEachLanguage) {
  // Both languages go through the same steps; only the fixture and the docs line in the summary
  // change.
  for (const auto& [fixture, docs] : std::vector<std::pair<std::string, std::string>>{
           {"ts-basic", "https://docs.quillmere.example/cindrals/javascript-evals"},
           {"py-basic", "https://docs.quillmere.example/cindrals/python-evals"}}) {
    EvalsFixture f(fixture);
    auto r = f.vyr({"evals", "init"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The summary goes to stderr; stdout stays empty.
    EXPECT_EQ(r.out, "");
    // Compares only the first summary_for(docs).size() bytes of stderr, because the prompt box
    // follows them.
    EXPECT_EQ(r.err.substr(0, summary_for(docs).size()), summary_for(docs)) << r.err;
    EXPECT_NE(r.err.find("npx skills add orvane/skills --skill eval-engineering --yes"), std::string::npos);
    // Both runners are written whatever the project language, so all six files are expected for
    // each fixture.
    for (const char* file : {"__init__.py", "agent.py", "job_plugin.py", "quillmere_plugin.py",
                             "runners/node_runner.mjs", "runners/python_runner.py"}) {
      EXPECT_TRUE(fs::is_regular_file(f.adapter_dir() / "vyr_harbor" / file)) << file;
    }
    auto settings = Json::parse(read_text(f.root / ".vyr/evals/runtime.json"));
    // runtime.json records the canonical path of the vyr that ran init, so the expected value is
    // canonicalised too.
    EXPECT_EQ(settings["vyr_executable"], fs::canonical(vyr_binary()).string());
    EXPECT_EQ(settings["install_channel"], f.channel);

    // The task name is accepted and ignored; the hidden alias works; the config is kept.
    write_text(f.root / "evals/harbor-job.json", "{\"mine\": 1}\n");
    r = f.vyr({"eval", "init", "some-task"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_text(f.root / "evals/harbor-job.json"), "{\"mine\": 1}\n");
  }
}

TEST(EvalsE2E, InitRefusesWhatItCannotDoBeforeWritingAnything) {
  // Each refusal is checked to leave both evals and .vyr absent.
  EvalsFixture f("ts-basic");
  // Without a terminal, `-i` cannot hand off to a coding agent, so the run fails before writing
  // anything.
  auto r = f.vyr({"evals", "init", "-i"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: coding-agent handoff requires a terminal; omit `-i` to disable it\n");
  EXPECT_FALSE(fs::exists(f.root / "evals"));
  EXPECT_FALSE(fs::exists(f.root / ".vyr"));

  // Makes .vyr a symlink to the temp directory. Init must refuse, naming the symlink's path, and
  // must still not create evals.
  fs::create_directory_symlink(f.tmp.path(), f.root / ".vyr");
  r = f.vyr({"evals", "init"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "error: workspace path must not be a symlink: " + (f.root / ".vyr").string() + "\n");
  EXPECT_FALSE(fs::exists(f.root / "evals"));
}

// A configuration of the older layout (absolute paths, tasks under evals/tasks) is upgraded in
// place and its tasks moved up; the next run keeps what the upgrade wrote.
TEST(EvalsE2E, InitUpgradesAnOldJobConfiguration) {
  EvalsFixture f("py-basic");
  const std::string root = f.root.string();
  // The old layout uses absolute paths under this project root, plus keys the new layout no longer
  // keeps: job_name, artifact_sha256 and graph.
  Json legacy = {{"job_name", "vyr-eval"},
                 {"jobs_dir", root + "/evals/harbor-jobs/1712"},
                 {"agents", Json::array({Json{{"import_path", "vyr_harbor.agent:ManagedCindral"},
                                             {"model_name", "openai:gpt-5"},
                                             {"kwargs", {{"artifact_path", root + "/evals/artifact"},
                                                         {"runtime", "auto"},
                                                         {"adapter_protocol_version", 1},
                                                         {"artifact_sha256", "0123456789abcdef"},
                                                         {"graph", "py-basic"}}}}})},
                 {"datasets", Json::array({Json{{"path", root + "/evals/tasks"}}})}};
  write_text(f.root / "evals/harbor-job.json", legacy.dump());
  write_text(f.root / "evals/tasks/greet/instruction.md", "Say hi.");
  auto r = f.vyr({"evals", "init"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto upgraded = read_text(f.root / "evals/harbor-job.json");
  // After the upgrade, paths are relative to the project: jobs_dir is .vyr/evals/jobs,
  // artifact_path is .vyr/evals/artifact and the dataset is evals. job_name, artifact_sha256 and
  // graph are gone.
  EXPECT_EQ(Json::parse(upgraded), Json::parse(R"({"jobs_dir": ".vyr/evals/jobs",
      "agents": [{"import_path": "vyr_harbor.agent:ManagedCindral", "model_name": "openai:gpt-5",
                  "kwargs": {"artifact_path": ".vyr/evals/artifact", "runtime": "auto", "adapter_protocol_version": 1}}],
      "datasets": [{"path": "evals"}]})"));
  // The task moved from evals/tasks/greet to evals/greet; the emptied evals/tasks directory stays.
  EXPECT_EQ(read_text(f.root / "evals/greet/instruction.md"), "Say hi.");
  EXPECT_TRUE(fs::is_empty(f.root / "evals/tasks"));
  // No temporary file is left next to the configuration.
  for (const auto& entry : fs::directory_iterator(f.root / "evals")) {
    // A leftover from writing the configuration through a temporary name would contain "vyr-tmp".
    EXPECT_EQ(entry.path().filename().string().find("vyr-tmp"), std::string::npos) << entry.path();
  }
  // A second init must leave the upgraded file byte-identical, so the upgrade applies only once.
  ASSERT_EQ(f.vyr({"evals", "init"}).status, 0);
  EXPECT_EQ(read_text(f.root / "evals/harbor-job.json"), upgraded);
}

TEST(EvalsE2E, HandoffGivesTheChosenAgentTheEvalsPrompt) {
  EvalsFixture f("ts-basic");
  // The project gets a .env file; the command in the prompt checked below runs uv with `--env-file
  // .env`.
  write_text(f.root / ".env", "MY_KEY=1\n");
  fs::create_directories(f.tmp / "bin");
  // The fixture agent script is linked into tmp/bin under an agent's command name. It records its
  // arguments in VYR_TEST_AGENT_LOG.
  fs::create_symlink(fixtures_dir() / "bin-agents/agent", f.tmp / "bin/claude");
  PtyCommand c;
  c.program = vyr_binary();
  c.args = {"evals", "init", "-i"};
  c.cwd = f.root;
  // PATH holds only tmp/bin and the system directories, so the linked script is the only agent
  // found.
  c.env = {{"VYR_INSTALL_CHANNEL", f.channel},
           {"VYR_BUNDLED_RUNTIME_PATH", f.runtime().string()},
           {"PATH", (f.tmp / "bin").string() + ":/usr/bin:/bin"},
           {"VYR_TEST_AGENT_LOG", (f.tmp / "agents.log").string()}};
  // Sets a 100-column terminal for the agent menu.
  c.cols = 100;
  PtySession s(c);
  ASSERT_TRUE(s.wait_for_screen("Claude Code")) << s.screen();
  EXPECT_NE(s.screen().find("Eval workspace initialized"), std::string::npos) << s.screen();
  s.press(PtyKey::Down);  // Cindrals Code, Claude Code
  s.press(PtyKey::Enter);
  ASSERT_EQ(s.wait_exit(), 0) << s.screen();
  const auto log = read_text(f.tmp / "agents.log");
  // The fixture agent writes its program name and working directory separated by NUL bytes. The
  // length-7 constructor keeps the NUL that a plain literal would end at, and rfind(start, 0) == 0
  // tests for a prefix.
  const std::string start = std::string("claude\0", 7) + f.root.string() + '\0';
  EXPECT_EQ(log.rfind(start, 0), 0u) << log;
  EXPECT_NE(log.find("Create Harbor eval tasks under evals/ using the eval-engineering skill:"), std::string::npos) << log;
  // The dataset name is built from the project as vyr-<fixture>-evals, here vyr-ts-basic-evals.
  EXPECT_NE(log.find("HARBOR_QUILLMERE_DATASET=vyr-ts-basic-evals \\\nPYTHONPATH=.vyr/evals/harbor-adapter \\\n"
                     "uv run --env-file .env --python 3.12"),
            std::string::npos)
      << log;
  // The handoff comes after the workspace is written, so the config exists once the agent has run.
  EXPECT_TRUE(fs::is_regular_file(f.root / "evals/harbor-job.json"));
}

// The Python files go through py_compile and the Node runner through `node --check`; the package
// must also import with and without the Harbor base classes.
TEST(EvalsE2E, EveryAdapterFileCompiles) {
  EvalsFixture f("ts-basic");
  ASSERT_EQ(f.vyr({"evals", "init"}).status, 0);
  std::vector<std::string> args = {"-m", "py_compile"};
  for (const char* file : {"__init__.py", "agent.py", "job_plugin.py", "quillmere_plugin.py", "runners/python_runner.py"}) {
    args.push_back((f.adapter_dir() / "vyr_harbor" / file).string());
  }
  // A single py_compile call gets all five paths; any file that fails makes the exit code
  // non-zero.
  auto r = f.python(args);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The package imports without Harbor; the agent class is found on first use, with Harbor.
  r = f.python({"-c", "import vyr_harbor; print(vyr_harbor.AGENT_IMPORT_PATH)"},
               {{"PYTHONPATH", f.adapter_dir().string()}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "vyr_harbor.agent:ManagedCindral\n");
  // With the default PYTHONPATH the base classes are importable, and touching
  // vyr_harbor.ManagedCindral loads the agent class.
  r = f.python({"-c", "import vyr_harbor, vyr_harbor.job_plugin, vyr_harbor.quillmere_plugin\n"
                      "print(vyr_harbor.ManagedCindral.name())"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "vyr-harbor\n");

  // node is found through the test process's own PATH.
  ChildCommand node;
  node.program = "node";
  node.args = {"--check", (f.adapter_dir() / "vyr_harbor/runners/node_runner.mjs").string()};
  node.env = Environment::from_process();
  auto checked = run_captured(node);
  EXPECT_EQ(checked.exit_code, 0) << checked.err;
}

// runtime.json as `vyr evals init` writes it, but naming the stand-in vyr.
void use_stand_in_vyr(const EvalsFixture& f) {
  auto settings = Json::parse(read_text(f.root / ".vyr/evals/runtime.json"));
  settings["vyr_executable"] = (fixtures_dir() / "bin-vyr/vyr").string();
  write_text(f.root / ".vyr/evals/runtime.json", settings.dump(2) + "\n");
}

TEST(EvalsE2E, JobPluginCompilesTheArtifactWithTheSettingsOfInit) {
  EvalsFixture f("py-basic");
  ASSERT_EQ(f.vyr({"evals", "init"}).status, 0);
  use_stand_in_vyr(f);
  // greet gets an identity file. bare holds only an empty task.toml, so its trial has no identity.
  write_text(f.root / "evals/greet/identity.json", R"({"user": {"id": "u-1", "kind": "service"}})");
  write_text(f.root / "evals/bare/task.toml", "");
  const auto log = f.tmp / "vyr.log";
  // The model name carries surrounding spaces, which the compile call must trim. The four trials
  // cover an absolute task path, a relative one, a task with a task_name, and an agent with
  // another import path.
  Json scenario = {{"job_id", kJobId},
                   {"model_name", "  openai:gpt-5  "},
                   {"trials", Json::array({Json{{"name", "greet.1"}, {"id", "t1"}, {"task_path", (f.root / "evals/greet").string()}},
                                           Json{{"name", "bare.1"}, {"id", "t2"}, {"task_path", "evals/bare"}},
                                           Json{{"name", "remote.1"}, {"id", "t3"}, {"task_path", (f.root / "evals/greet").string()},
                                                {"task_name", "registry/task"}},
                                           Json{{"name", "other.1"}, {"id", "t4"}, {"import_path", "x:Other"}}})}};
  // VYR_TEST_VYR_LOG tells the fixture vyr where to record its arguments, one per line, followed
  // by the installation variables it received.
  auto report = f.drive("drive_job.py", scenario, {{"VYR_TEST_VYR_LOG", log.string()}});

  const auto artifact = f.root / ".vyr/evals/artifacts" / kArtifactId;
  // python() removed the installation variables from the environment, so the three values logged
  // here were passed on by the plugin from runtime.json. The runtime path is expected in canonical
  // form.
  EXPECT_EQ(read_text(log), "evals\ncompile\n" + f.root.string() + "\n--artifact-id\n" + kArtifactId +
                                "\n--model\nopenai:gpt-5\n"
                                "VYR_INSTALL_CHANNEL=pypi\n"
                                "VYR_BUNDLED_RUNTIME_PATH=" + fs::canonical(f.runtime()).string() + "\n"
                                "VYR_RUNTIME_VERSION=0.0.1\n");
  EXPECT_EQ(report["artifact_dir"], artifact.string());
  // artifact_sha256 and graph come from what the fixture vyr wrote. model_name is the trimmed
  // model from the scenario.
  EXPECT_EQ(report["binding"], Json::parse(R"({"artifact_path": ")" + artifact.string() + R"(",
      "artifact_sha256": "0123456789abcdef", "graph": "stand-in", "model_name": "openai:gpt-5", "runtime_version": "0.0.1"})"));
  // Only the trial with another import path gets no artifact. The trial with a task_name gets no
  // identity even though its task_path holds identity.json, and every trial is cleared.
  EXPECT_EQ(report["trials"], Json::parse(R"([
      {"artifact": true, "identity": ")" + (f.root / "evals/greet/identity.json").string() + R"(", "cleared": true},
      {"artifact": true, "identity": null, "cleared": true},
      {"artifact": true, "identity": null, "cleared": true},
      {"artifact": false, "identity": null, "cleared": true}])"));
  // The job's end deletes the artifact directory and unregisters the job.
  EXPECT_EQ(report["artifact_left"], false);
  EXPECT_EQ(report["job_registered"], false);
}

TEST(EvalsE2E, JobPluginFailsTheJobWithAMessageThatSaysWhatToDo) {
  EvalsFixture f("ts-basic");
  ASSERT_EQ(f.vyr({"evals", "init"}).status, 0);
  use_stand_in_vyr(f);
  const auto log = (f.tmp / "vyr.log").string();
  // Each case holds the scenario, the variables that steer the fixture vyr, and the exact error
  // the job must fail with.
  struct Case {
    std::string label;
    Json scenario;
    std::map<std::string, std::string> env;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"job id", {{"job_id", "job-7"}}, {}, "Harbor job ID must be a UUID for VYR artifact isolation."},
      {"agent", {{"job_id", kJobId}, {"import_path", "other:Agent"}}, {},
       "VYR eval jobs run exactly one agent, vyr_harbor.agent:ManagedCindral; check the agents of evals/harbor-job.json."},
      {"compile failure", {{"job_id", kJobId}}, {{"VYR_TEST_VYR_MODE", "fail"}},
       "VYR eval artifact compile failed: " + std::string(997, 'x') + "..."},
      {"silent failure", {{"job_id", kJobId}}, {{"VYR_TEST_VYR_MODE", "quiet-fail"}},
       "VYR eval artifact compile failed: process exited with status 4"},
      {"no manifest", {{"job_id", kJobId}}, {{"VYR_TEST_VYR_MODE", "no-artifact"}},
       "VYR eval artifact " + (f.root / ".vyr/evals/artifacts" / kArtifactId).string() +
           " is not a real directory; rerun `vyr evals init` for this project."},
  };
  // Each case is taken by value so the log variable can be added without touching the const
  // vector.
  for (auto c : cases) {
    c.env["VYR_TEST_VYR_LOG"] = log;
    auto report = f.drive("drive_job.py", c.scenario, c.env);
    EXPECT_EQ(report["error"], c.error) << c.label;
    // No failure may leave an artifact directory behind.
    EXPECT_EQ(report["artifact_left"], false) << c.label;
  }

  auto settings = Json::parse(read_text(f.root / ".vyr/evals/runtime.json"));
  // One unexpected key is enough for the plugin to reject runtime.json; the message names the keys
  // it expects and how to regenerate the file.
  settings["extra"] = 1;
  write_text(f.root / ".vyr/evals/runtime.json", settings.dump());
  auto report = f.drive("drive_job.py", {{"job_id", kJobId}}, {{"VYR_TEST_VYR_LOG", log}});
  EXPECT_NE(report["error"].get<std::string>().find("must hold exactly project_root, vyr_executable"), std::string::npos);
  EXPECT_TRUE(report["error"].get<std::string>().ends_with("rerun `vyr evals init` for this project."));
}

// The whole road: `vyr evals init`, then the job plugin runs the real `vyr evals compile`.
TEST(EvalsE2E, InitThenTheAdaptersOwnCompileBuildsTheArtifact) {
  EvalsFixture f("ts-basic");
  ASSERT_EQ(f.vyr({"evals", "init"}).status, 0);
  write_text(f.root / "evals/hello/identity.json", R"({"user": {"id": "u-7"}})");
  Json scenario = {{"job_id", kJobId},
                   {"trials", Json::array({Json{{"name", "hello.1"}, {"id", "t1"}, {"task_path", (f.root / "evals/hello").string()}}})}};
  // python() is called directly so a non-zero exit stops the test before parsing. The real compile
  // runs through the fixture npm, which logs to npm.log.
  auto r = f.python({(fixtures_dir() / "harbor-standin/drive_job.py").string(), scenario.dump()},
                    {{"VYR_TEST_NPM_LOG", (f.tmp / "npm.log").string()}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto report = Json::parse(r.out);
  ASSERT_FALSE(report.contains("error")) << report.dump(2);
  // With no model in the scenario, graph and model come from the ts-basic project as compiled.
  EXPECT_EQ(report["binding"]["graph"], "ts-basic");
  EXPECT_EQ(report["binding"]["model_name"], "anthropic:claude-sonnet-4");
  // The digest in the binding is 16 characters long.
  EXPECT_EQ(report["binding"]["artifact_sha256"].get<std::string>().size(), 16u);
  EXPECT_EQ(report["trials"][0]["identity"], (f.root / "evals/hello/identity.json").string());
  // The job's end removed the artifact it built.
  EXPECT_EQ(report["artifact_left"], false);
  // The artifacts directory is still there but empty.
  EXPECT_TRUE(fs::is_empty(f.root / ".vyr/evals/artifacts"));
}

TEST(EvalsE2E, CompileBuildsAndReusesTheArtifact) {
  EvalsFixture f("ts-basic");
  // Compiling "." writes the single artifact at .vyr/evals/artifact. The digest is read from its
  // manifest and the output is checked against it.
  auto r = f.vyr({"evals", "compile", "."});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  auto manifest = Json::parse(read_text(f.root / ".vyr/evals/artifact/vyr-eval-manifest.json"));
  const std::string digest = manifest["artifact_sha256"];
  EXPECT_NE(r.err.find("Compiled eval artifact (" + digest + ", graph `ts-basic`)"), std::string::npos) << r.err;
  EXPECT_TRUE(r.err.ends_with("\u25c7  Eval artifact ready\n\u2502  .vyr/evals/artifact\n"
                              "\u2502  Model: anthropic:claude-sonnet-4\n\u2514  Digest: " + digest + "\n\n")) << r.err;
  // A second compile with nothing changed reports the cached artifact with the same digest.
  r = f.vyr({"evals", "compile", "."});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Using cached eval artifact (" + digest + ")"), std::string::npos) << r.err;
}

TEST(EvalsE2E, AgentClassSetsUpAndRunsACompiledArtifact) {
  EvalsFixture f("py-basic");
  ASSERT_EQ(f.vyr({"evals", "init"}).status, 0);
  // The artifact is built by hand: a project file and a manifest. The version the agent reports
  // comes from the runtime.json that init wrote.
  const auto artifact = f.root / ".vyr/evals/artifact";
  write_text(artifact / "project/tessarine.json", "{}");
  write_text(artifact / "vyr-eval-manifest.json", R"({"artifact_sha256": "0123456789abcdef", "language": "python",
      "graph": "py-basic", "adapter_protocol_version": 1, "model_name": "openai:gpt-5", "model_override": null,
      "runtime_version": "0.0.1"})");
  write_text(f.tmp / "identity.json", R"({"user": {"id": "u-1"}})");
  // The usage mixes input_tokens with outputTokens. The expected tokens [12, 5, null] show both
  // spellings are read and that a missing third count gives null.
  Json scenario = {{"logs_dir", (f.tmp / "logs").string()},
                   {"kwargs", {{"artifact_path", ".vyr/evals/artifact"}, {"identity_path", (f.tmp / "identity.json").string()}}},
                   {"summary", {{"answer_written", "hello"}, {"usage", {{"input_tokens", 12}, {"outputTokens", 5}}}}}};
  auto report = f.drive("drive_agent.py", scenario);
  ASSERT_FALSE(report.contains("error")) << report.dump(2);
  EXPECT_EQ(report["name"], "vyr-harbor");
  EXPECT_EQ(report["version"], "0.0.1");  // from runtime.json next to the artifact
  EXPECT_EQ(report["graph"], "py-basic");
  EXPECT_EQ(report["tokens"], Json::parse("[12, 5, null]"));
  EXPECT_EQ(report["metadata"]["answer_written"], "hello");
  const auto& calls = report["calls"];
  // The first four calls come in a fixed order: upload the runners, upload the project, copy it
  // into /app, then install it with pip.
  EXPECT_EQ(calls[0]["upload_dir"], Json::parse(R"(["runners", "/vyr-runner"])"));
  EXPECT_EQ(calls[1]["upload_dir"], Json::parse(R"(["project", "/vyr-artifact"])"));
  EXPECT_EQ(calls[2]["exec"], "mkdir -p /app && cp -a /vyr-artifact/. /app/");
  EXPECT_NE(calls[3]["exec"].get<std::string>().find("pip install -q ./__runtime__"), std::string::npos);
  bool identity_uploaded = false;
  Json runner_env;
  // The identity upload and the runner call have no fixed position, so they are found by scanning
  // all calls.
  for (const auto& call : calls) {
    if (call.contains("upload_file") && call["upload_file"][1] == "/vyr-eval/identity.json") identity_uploaded = true;
    if (call.contains("exec") && call["exec"].get<std::string>().find("python_runner.py") != std::string::npos) {
      runner_env = call["env"];
    }
  }
  EXPECT_TRUE(identity_uploaded);
  // The runner sees only container paths. HARBOR_SESSION_ID is trial-1__agent and PYTHONPATH is
  // /vyr-artifact:/app.
  EXPECT_EQ(runner_env, Json::parse(R"({"VYR_EVAL_PROJECT_DIR": "/app", "VYR_EVAL_MODEL_NAME": "openai:gpt-5",
      "VYR_EVAL_GRAPH": "py-basic", "VYR_EVAL_SUMMARY_PATH": "/logs/agent/summary.json",
      "VYR_EVAL_RESULT_PATH": "/logs/agent/result.json", "VYR_EVAL_APP_DIR": "/app",
      "VYR_EVAL_IDENTITY_PATH": "/vyr-eval/identity.json", "HARBOR_SESSION_ID": "trial-1__agent",
      "PYTHONPATH": "/vyr-artifact:/app"})"));

  // A failing set-up command fails the trial with its output.
  scenario["fail_on"] = "pip install";
  // fail_on makes the driver fail the exec whose command contains "pip install". The trial error
  // then carries that command's output.
  report = f.drive("drive_agent.py", scenario);
  EXPECT_EQ(report["error"], "Could not install the VYR eval project: partial output");
  // A manifest of another runtime version is refused.
  scenario.erase("fail_on");
  // The artifact's manifest says runtime 0.0.1, so asking for 9.9.9 must be refused with both
  // versions named.
  scenario["kwargs"]["runtime_version"] = "9.9.9";
  report = f.drive("drive_agent.py", scenario);
  EXPECT_NE(report["error"].get<std::string>().find("built for runtime '0.0.1', not '9.9.9'"), std::string::npos)
      << report.dump();
}

// The runners, run for real against a tiny graph module: the configuration they pass, the
// answer they take and the files they write.
TEST(EvalsE2E, RunnersInvokeTheGraphOnceAndWriteResultAndSummary) {
  EvalsFixture f("ts-basic");
  ASSERT_EQ(f.vyr({"evals", "init"}).status, 0);
  const auto app = f.tmp / "app";
  write_text(app / "tessarine.json", R"({"graphs": {"agent": "./entry.py:agent", "js": "./entry.mjs:agent"}})");
  // The graph records both configs it received. Its answer is the last message's text parts
  // joined: "Hi " + "there" gives "Hi there".
  write_text(app / "entry.py", R"PY(
class Graph:
    def __init__(self, config):
        self.factory_config = config
    async def ainvoke(self, request, config):
        return {"messages": [request["messages"][0], {"role": "ai", "content": [{"text": "Hi "}, {"text": "there"}]}],
                "usage": {"input_tokens": 3}, "seen": [self.factory_config, config]}
def agent(config):
    return Graph(config)
)PY");
  write_text(app / "entry.mjs", R"JS(
export function agent(config) {
  return { invoke: async (request, runConfig) => ({ answer: "from js", seen: [config, runConfig], request }) };
}
)JS");
  // The user has no kind, so the expected auth uses "person". The groups list holds the string "g"
  // and the number 1, and only "g" reaches vyr_groups.
  write_text(f.tmp / "identity.json", R"({"user": {"id": "u-9", "email": "a@b.c", "groups": ["g", 1]}, "source": {"provider": "slack"}})");
  write_text(f.tmp / "instruction.txt", "Say hi.");
  std::map<std::string, std::string> env = {{"VYR_EVAL_PROJECT_DIR", app.string()},
                                            {"VYR_EVAL_SUMMARY_PATH", (f.tmp / "out/summary.json").string()},
                                            {"VYR_EVAL_RESULT_PATH", (f.tmp / "out/result.json").string()},
                                            {"VYR_EVAL_MODEL_NAME", "m1"},
                                            {"VYR_EVAL_MODEL_OVERRIDE", "m1"},
                                            {"VYR_EVAL_IDENTITY_PATH", (f.tmp / "identity.json").string()},
                                            {"HARBOR_SESSION_ID", "s-1"}};
  // The runner takes the path of the instruction file as its only argument.
  auto r = f.python({(f.adapter_dir() / "vyr_harbor/runners/python_runner.py").string(), (f.tmp / "instruction.txt").string()}, env);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto summary = Json::parse(read_text(f.tmp / "out/summary.json"));
  // The Python summary uses snake_case keys and passes the graph's usage through unchanged.
  EXPECT_EQ(summary, Json::parse(R"({"schema_version": "vyr.eval-agent-result/v1", "runtime": "python",
      "answer_written": "Hi there", "model": "m1", "usage": {"input_tokens": 3}, "identity_user_id": "u-9"})"));
  auto result = Json::parse(read_text(f.tmp / "out/result.json"));
  const Json auth = Json::parse(R"({"identity": "u-9", "permissions": [], "vyr_user_id": "u-9",
      "vyr_user_kind": "person", "vyr_user_email": "a@b.c", "vyr_groups": ["g"]})");
  // seen[0] is the config given to the graph factory, and seen[1] the config given to each
  // invocation.
  EXPECT_EQ(result["seen"][0]["configurable"]["model"], "m1");
  EXPECT_EQ(result["seen"][0]["configurable"]["tessarine_auth_user"], auth);
  // The run config sets cwd to /app even though the project is in tmp/app, uses the session ID as
  // thread_id, and carries the source provider from the identity.
  EXPECT_EQ(result["seen"][1], Json({{"configurable", {{"cwd", "/app"}, {"thread_id", "s-1"}, {"tessarine_auth_user", auth},
                                                       {"vyr_source_provider", "slack"}}}}));

  // The same environment with the js graph selected. The Node runner writes camelCase keys and has
  // no usage because the graph returned none.
  env["VYR_EVAL_GRAPH"] = "js";
  ChildCommand node;
  node.program = "node";
  node.args = {(f.adapter_dir() / "vyr_harbor/runners/node_runner.mjs").string(), (f.tmp / "instruction.txt").string()};
  node.env = Environment::from_process();
  for (auto& [k, v] : env) node.env = node.env.with(k, v);
  auto n = run_captured(node);
  ASSERT_EQ(n.exit_code, 0) << n.err;
  summary = Json::parse(read_text(f.tmp / "out/summary.json"));
  EXPECT_EQ(summary, Json::parse(R"({"schemaVersion": "vyr.eval-agent-result/v1", "runtime": "typescript",
      "answerWritten": "from js", "model": "m1", "identityUserId": "u-9"})"));
  result = Json::parse(read_text(f.tmp / "out/result.json"));
  // The request is one user message holding the instruction file's text.
  EXPECT_EQ(result["request"], Json::parse(R"({"messages": [{"role": "user", "content": "Say hi."}]})"));
  // Unlike the Python run, the JS run config carries no model.
  EXPECT_EQ(result["seen"][1]["configurable"].contains("model"), false);
}

TEST(EvalsE2E, QuillmerePluginSendsTheTenantHeaderAndTheArtifactModel) {
  EvalsFixture f("ts-basic");
  ASSERT_EQ(f.vyr({"evals", "init"}).status, 0);
  // The binding is registered under the lowercase job ID while the events use the uppercase one,
  // so lookup has to ignore case. A blank model_name on our agent's event takes the artifact's
  // model; another agent's event is reported as it came. The original event dict must stay
  // unchanged.
  auto r = f.python({"-c", R"PY(
import asyncio, json, pathlib
import vyr_harbor
from vyr_harbor.quillmere_plugin import QuillmerePlugin
binding = vyr_harbor._ArtifactBinding(pathlib.Path("."), "0123456789abcdef", "agent", "openai:gpt-5", None, "0.0.1")
vyr_harbor.register_job_artifact("6f9619ff-8b86-d011-b42d-00c04fc964ff", binding)
async def main():
    plugin = QuillmerePlugin(workspace_id="ws-1")
    await plugin.setup()
    event = {"agent_import_path": "vyr_harbor.agent:ManagedCindral", "model_name": " ", "job_id": "6F9619FF-8B86-D011-B42D-00C04FC964FF"}
    await plugin.on_trial_event(event)
    await plugin.on_trial_event({"agent_import_path": "other:Agent", "model_name": "", "job_id": event["job_id"]})
    print(json.dumps({"sent": plugin.sent, "workspace": plugin.workspace_id, "reported": plugin.reported, "original": event}))
asyncio.run(main())
)PY"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // setup sends a single header set, with the workspace as the tenant ID.
  EXPECT_EQ(Json::parse(r.out), Json::parse(R"({"sent": [{"X-Api-Key": "key", "X-Tenant-Id": "ws-1"}], "workspace": "ws-1",
      "reported": [{"agent_import_path": "vyr_harbor.agent:ManagedCindral", "model_name": "openai:gpt-5", "job_id": "6F9619FF-8B86-D011-B42D-00C04FC964FF"},
                   {"agent_import_path": "other:Agent", "model_name": "", "job_id": "6F9619FF-8B86-D011-B42D-00C04FC964FF"}],
      "original": {"agent_import_path": "vyr_harbor.agent:ManagedCindral", "model_name": " ", "job_id": "6F9619FF-8B86-D011-B42D-00C04FC964FF"}})"));
}

}  // namespace
}  // namespace vyr::test
