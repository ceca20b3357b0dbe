/*
 * Tests init_eval_workspace and the rules for forwarding environment names. The fixture copies a
 * project into a temp dir with a three-variable Environment, and init() builds the workspace under
 * the project root. The tests check which names may be forwarded and the entry map built from
 * .env. They check the paths and generated files for each language. A second run must rewrite
 * generated files but keep the user-edited job config. Links on workspace paths must be refused
 * before anything is written.
 */
#include "eval/eval_workspace.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "eval/harbor_adapter.hpp"
#include "support/error_text.hpp"
#include "support/run_vyr.hpp"
#include "support/temp_dir.hpp"

namespace vyr::eval {
namespace {

namespace fs = std::filesystem;
using test::error_text;
using test::read_text;
using test::TempDir;
using test::write_text;

struct WorkspaceFixture {
  TempDir tmp;
  fs::path root;
  Environment env;

  explicit WorkspaceFixture(const std::string& fixture) {
    root = tmp / "project";
    fs::copy(test::fixtures_dir() / "projects" / fixture, root, fs::copy_options::recursive);
    const std::string channel = fixture.starts_with("py") ? "pypi" : "npm";
    // Only these three variables exist. PATH is fixed and HOME is absent, so init cannot rely on
    // the caller's environment.
    env = Environment({{"VYR_INSTALL_CHANNEL", channel},
                       {"VYR_BUNDLED_RUNTIME_PATH", (test::fixtures_dir() / ("runtime-" + channel)).string()},
                       {"PATH", "/usr/bin:/bin"}});
  }
  EvalWorkspace init() const { return init_eval_workspace(root, env); }
  // Adapter files live under .vyr/evals/harbor-adapter/vyr_harbor.
  fs::path adapter(const std::string& file) const { return root / ".vyr/evals/harbor-adapter/vyr_harbor" / file; }
};

TEST(EvalWorkspace, EnvNamesThatMayBeForwarded) {
  // Names must start with a letter or underscore and use only ASCII letters, digits and
  // underscores. Set names such as PATH are refused. VYR_EVALUATOR passes while VYR_EVAL_MODE does
  // not, so VYR_ names are not judged by prefix alone.
  for (const char* name : {"MY_KEY", "_PRIVATE", "a1", "OPENAI_API_KEY", "VYR_EVALUATOR"}) {
    EXPECT_TRUE(eval_env_name_allowed(name)) << name;
  }
  for (const char* name : {"", "a-b", "1X", "PATH", "HOME", "PYTHONPATH", "VIRTUAL_ENV", "ORVANE_API_KEY",
                           "QUILLMERE_TENANT_ID", "HARBOR_TOKEN", "VYR_EVAL_MODE", "caf\xc3\xa9"}) {
    EXPECT_FALSE(eval_env_name_allowed(name)) << name;
  }
}

TEST(EvalWorkspace, EnvEntriesForwardNamesOnlyInTheirOrder) {
  TempDir tmp;
  write_text(tmp / ".env",
             "a-b=1\n1X=2\nMY_KEY=secret-value\nPATH=/x\nHARBOR_TOKEN=t\nVYR_EVAL_MODE=m\nOPENAI_API_KEY=sk\nAAA=first\n");
  // Reads the .env in the given directory and returns the entries as a JSON object.
  const auto env = eval_env_entries(tmp.path());
  std::vector<std::string> names;
  for (const auto& [name, value] : env.items()) {
    // Each value is a "${NAME:-}" reference, which expands to empty when unset, so no value from
    // the file is copied.
    EXPECT_EQ(value, "${" + name + ":-}");
    names.push_back(name);
  }
  // A fixed list of names comes first in fixed order, followed by the allowed .env names not
  // already in it. OPENAI_API_KEY is not repeated, and AAA comes before MY_KEY even though the
  // file has them the other way round.
  EXPECT_EQ(names, (std::vector<std::string>{
                       "ANTHROPIC_API_KEY", "COHERE_API_KEY", "DEEPSEEK_API_KEY", "FIREWORKS_API_KEY",
                       "GOOGLE_API_KEY", "GROQ_API_KEY", "MISTRAL_API_KEY", "OPENAI_API_KEY", "PPLX_API_KEY",
                       "TOGETHER_AI_API_KEY", "XAI_API_KEY", "ANTHROPIC_BASE_URL", "AZURE_OPENAI_API_KEY",
                       "GOOGLE_GEMINI_BASE_URL", "QUILLMERE_WORKSPACE_ID", "QUILLMERE_API_KEY", "QUILLMERE_ENDPOINT",
                       "QUILLMERE_GATEWAY_API_KEY", "QUILLMERE_SANDBOX_API_KEY", "QUILLMERE_TRACING",
                       "OPENAI_BASE_URL", "OPENROUTER_API_KEY", "AAA", "MY_KEY"}));
  // The secret value must appear nowhere in the serialised entries.
  EXPECT_EQ(env.dump().find("secret-value"), std::string::npos);
}

TEST(EvalWorkspace, WritesTheWorkspaceForEachLanguage) {
  for (const std::string fixture : {"ts-basic", "py-basic"}) {
    WorkspaceFixture f(fixture);
    const auto ws = f.init();
    EXPECT_EQ(ws.root, f.root);
    EXPECT_EQ(ws.language, fixture == "py-basic" ? compile::ProjectLanguage::Python : compile::ProjectLanguage::TypeScript);
    EXPECT_EQ(ws.dataset_dir, f.root / "evals");
    EXPECT_EQ(ws.state_dir, f.root / ".vyr/evals");
    EXPECT_EQ(ws.adapter_dir, f.root / ".vyr/evals/harbor-adapter");
    EXPECT_EQ(ws.job_config, f.root / "evals/harbor-job.json");
    // The summary shows the dataset and config paths relative to the root, each after a padded
    // label.
    EXPECT_EQ(eval_summary_paths(ws), std::make_pair(std::string("dataset:   evals"),
                                                     std::string("config:    evals/harbor-job.json")));
    for (const auto& file : harbor_adapter_files()) {
      EXPECT_EQ(read_text(f.adapter(std::string(file.path))), file.text) << file.path;
      // Every generated adapter file must be unwritable by other users.
      EXPECT_EQ(fs::status(f.adapter(std::string(file.path))).permissions() & fs::perms::others_write, fs::perms::none);
    }
    const std::string channel = fixture == "py-basic" ? "pypi" : "npm";
    Json settings = Json::object();
    settings["project_root"] = f.root.string();
    // The executable path is the canonical /proc/self/exe of the running test, so this comparison
    // needs Linux.
    settings["vyr_executable"] = fs::canonical("/proc/self/exe").string();
    settings["install_channel"] = channel;
    settings["bundled_runtime_path"] = fs::canonical(test::fixtures_dir() / ("runtime-" + channel)).string();
    settings["runtime_version"] = "0.0.1";
    // The whole file is compared as two-space-indented JSON with a trailing newline, so key order
    // matters.
    EXPECT_EQ(read_text(ws.runtime_settings), settings.dump(2) + "\n");
    EXPECT_TRUE(fs::is_regular_file(ws.job_config));
    // Initialising the workspace does not compile an artifact.
    EXPECT_FALSE(fs::exists(f.root / ".vyr/evals/artifact"));
  }
}

TEST(EvalWorkspace, ASecondRunRewritesGeneratedFilesAndKeepsTheConfig) {
  WorkspaceFixture f("ts-basic");
  f.init();
  // The job config, one adapter file and the runtime settings are each changed before the second
  // init.
  write_text(f.root / "evals/harbor-job.json", "{\"edited\": true}\n");
  write_text(f.adapter("agent.py"), "tampered");
  write_text(f.root / ".vyr/evals/runtime.json", "{}");
  f.init();
  EXPECT_EQ(read_text(f.root / "evals/harbor-job.json"), "{\"edited\": true}\n");
  // This relies on the second entry of harbor_adapter_files() being agent.py.
  EXPECT_EQ(read_text(f.adapter("agent.py")), harbor_adapter_files()[1].text);
  // The runtime settings are regenerated, not kept like the job config.
  EXPECT_NE(read_text(f.root / ".vyr/evals/runtime.json"), "{}");
}

TEST(EvalWorkspace, RefusesLinksBeforeWritingAnything) {
  struct Case {
    std::string label;
    std::function<void(WorkspaceFixture&)> arrange;
    std::string message;  // names a path below the root
    fs::path named;
  };
  const std::vector<Case> cases = {
      {"linked .vyr", [](WorkspaceFixture& f) { fs::create_directory_symlink(f.tmp / "elsewhere", f.root / ".vyr"); },
       "workspace path must not be a symlink: ", ".vyr"},
      {"linked evals", [](WorkspaceFixture& f) { fs::create_directory_symlink(f.tmp / "elsewhere", f.root / "evals"); },
       "workspace path must not be a symlink: ", "evals"},
      {"linked runtime.json",
       [](WorkspaceFixture& f) {
         fs::create_directories(f.root / ".vyr/evals");
         fs::create_symlink(f.tmp / "elsewhere/runtime.json", f.root / ".vyr/evals/runtime.json");
       },
       "generated file must not be a symlink: ", ".vyr/evals/runtime.json"},
      {"linked adapter file",
       [](WorkspaceFixture& f) {
         fs::create_directories(f.adapter("runners"));
         fs::create_symlink(f.tmp / "elsewhere/x.py", f.adapter("runners/python_runner.py"));
       },
       "generated file must not be a symlink: ", ".vyr/evals/harbor-adapter/vyr_harbor/runners/python_runner.py"},
  };
  // Each case gets a fresh project with an empty target directory, so a write through a link would
  // show up there.
  for (const auto& c : cases) {
    WorkspaceFixture f("ts-basic");
    fs::create_directories(f.tmp / "elsewhere");
    c.arrange(f);
    // The message ends with the full path of the linked entry under the root.
    EXPECT_EQ(error_text([&] { f.init(); }), c.message + (f.root / c.named).string()) << c.label;
    EXPECT_TRUE(fs::is_empty(f.tmp / "elsewhere")) << c.label;
    // The job config is still absent, so the refusal happened before any file was written.
    EXPECT_FALSE(fs::exists(f.root / "evals/harbor-job.json")) << c.label;
  }
}

}  // namespace
}  // namespace vyr::eval
