/*
 * Tests compile_eval_artifact end to end. Each ArtifactFixture copies a project and a runtime into
 * a temp dir and builds the variables that point the compile at them. Each compile() call then
 * runs with a new TestTerminal whose error stream shows whether the compile happened. The tests
 * check the manifest's fields and their order, and the archive contents. They check that an
 * unchanged tree is reused untouched and that any changed input or damage forces a cleared, fresh
 * compile. They also cover model overrides, artifact IDs, Python's static model read, git
 * revisions, links out of the project and how errors are classified.
 */
#include "eval/eval_artifact.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>

#include "child.hpp"
#include "eval/artifact_cache.hpp"
#include "eval/input_fingerprint.hpp"
#include "support/error_text.hpp"
#include "support/python_interpreter.hpp"
#include "support/run_vyr.hpp"
#include "support/temp_dir.hpp"
#include "util/deflate_stream.hpp"
#include "util/tar_reader.hpp"

namespace vyr::eval {
namespace {

namespace fs = std::filesystem;
using test::error_text;
using test::read_text;
using test::TempDir;
using test::write_text;

// A copy of a fixture project and of the installed runtime, and `vyr evals compile` run on it
// in-process with the stand-in npm.
struct ArtifactFixture {
  // tmp is declared before root and runtime because members are initialised in declaration order,
  // and both paths are built from tmp.
  TempDir tmp;
  fs::path root = tmp / "project";
  fs::path runtime = tmp / "runtime";
  std::map<std::string, std::string> vars;
  std::unique_ptr<TestTerminal> term;

  explicit ArtifactFixture(const std::string& fixture) {
    fs::copy(test::fixtures_dir() / "projects" / fixture, root, fs::copy_options::recursive);
    // A fixture name starting with "py" selects the pypi channel and runtime copy; any other name
    // uses npm.
    const std::string channel = fixture.starts_with("py") ? "pypi" : "npm";
    fs::copy(test::fixtures_dir() / ("runtime-" + channel), runtime, fs::copy_options::recursive);
    vars = {{"VYR_INSTALL_CHANNEL", channel},
            {"VYR_BUNDLED_RUNTIME_PATH", runtime.string()},
            {"VYR_TEST_NPM_LOG", (tmp / "npm.log").string()},
            {"PATH", test::path_with_python_first((test::fixtures_dir() / "bin").string() + ":" +
                                                  Environment::from_process().get("PATH").value_or("/usr/bin:/bin"))}};
    // HOME is copied only when the process has it.
    if (auto home = Environment::from_process().get("HOME")) vars["HOME"] = *home;
  }

  EvalArtifact compile(std::optional<std::string> model = std::nullopt,
                       std::optional<std::string> artifact_id = std::nullopt) {
    // A new terminal on every call means err() shows only the latest compile, which is what
    // compiled() and the cache checks depend on.
    term = std::make_unique<TestTerminal>();
    // The Environment is rebuilt from vars on each call, so a test can change vars between
    // compiles and the next compile sees the change.
    Environment env(vars);
    args::EvalCompileArgs args{root, std::move(model), std::move(artifact_id)};
    return compile_eval_artifact(args, {term->terminal, env});
  }
  std::string err() const { return term->err.str(); }
  // A cache hit prints "Using cached eval artifact" instead, so this text marks a real compile.
  bool compiled() const { return err().find("Compiling eval artifact") != std::string::npos; }
  fs::path dir() const { return root / ".vyr/evals/artifact"; }
  Json manifest() const { return Json::parse(read_text(dir() / kEvalManifestName)); }
};

// Reads the whole archive into memory and inflates it as gzip through a pull callback. The tar
// walk then collects each entry path in archive order.
std::vector<std::string> archive_entries(const fs::path& archive) {
  const std::string bytes = read_text(archive);
  std::size_t at = 0;
  InflateReader gzip(DeflateFormat::Gzip, [&](char* out, std::size_t size) {
    // The callback copies at most the bytes left from offset `at`. Once `at` reaches the end it
    // returns 0, which ends the input.
    std::size_t n = std::min(size, bytes.size() - at);
    std::copy_n(bytes.data() + at, n, out);
    at += n;
    return n;
  });
  std::vector<std::string> names;
  read_tar_entries([&](char* out, std::size_t size) { return gzip.read(out, size); },
                   [&](const std::string& path) { names.push_back(path); });
  return names;
}

// Maps every path under dir to its write time. last_write_time follows links, so links get a fixed
// default and the snapshot does not depend on what they point to.
std::map<std::string, fs::file_time_type> mtimes(const fs::path& dir) {
  std::map<std::string, fs::file_time_type> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    out[it->path().string()] = fs::symlink_status(it->path()).type() == fs::file_type::symlink
                                   ? fs::file_time_type{}
                                   : fs::last_write_time(it->path());
  }
  return out;
}

TEST(EvalArtifact, CompilesOnceThenReusesTheArtifact) {
  ArtifactFixture f("ts-basic");
  const auto artifact = f.compile();
  const auto manifest = f.manifest();
  const std::string fingerprint = manifest["artifact_sha256"];
  EXPECT_EQ(artifact.dir, f.dir());
  EXPECT_EQ(artifact.digest, fingerprint);
  EXPECT_EQ(artifact.graph, "ts-basic");
  // The expected panel is the compile line, the compiled line naming the graph, and then the ready
  // block with the relative directory, model and digest.
  EXPECT_EQ(f.err(), "\u2502\n\u25d2  Compiling eval artifact (" + fingerprint + ")\n" +
                         "\u25c7  Compiled eval artifact (" + fingerprint + ", graph `ts-basic`)\n\n"
                         "\u25c7  Eval artifact ready\n"
                         "\u2502  .vyr/evals/artifact\n"
                         "\u2502  Model: anthropic:claude-sonnet-4\n"
                         "\u2514  Digest: " + fingerprint + "\n\n");
  std::vector<std::string> keys;
  for (const auto& [key, value] : manifest.items()) keys.push_back(key);
  // The key order is compared too, so the manifest has to be written in a fixed order.
  EXPECT_EQ(keys, (std::vector<std::string>{"schema_version", "artifact_sha256", "project_tree_hash", "language",
                                            "node_version", "python_version", "graph", "adapter_protocol_version",
                                            "model_name", "model_override", "tessarine_api_version",
                                            "source_revision", "dirty", "runtime_version"}));
  EXPECT_EQ(manifest["schema_version"], "vyr.eval-artifact/v2");
  // The tree hash is taken over the project copy inside the artifact, not over the source root.
  EXPECT_EQ(manifest["project_tree_hash"], tree_digest(f.dir() / "project"));
  EXPECT_EQ(manifest["language"], "typescript");
  EXPECT_EQ(manifest["node_version"], "22");
  EXPECT_EQ(manifest["python_version"], nullptr);
  EXPECT_EQ(manifest["model_name"], "anthropic:claude-sonnet-4");
  EXPECT_EQ(manifest["model_override"], nullptr);
  EXPECT_EQ(manifest["source_revision"], nullptr);  // not a git repository
  // With no repository, the tree is still reported as dirty.
  EXPECT_EQ(manifest["dirty"], true);
  EXPECT_EQ(manifest["runtime_version"], "0.0.1");
  EXPECT_EQ(Json::parse(read_text(f.dir() / "project/tessarine.json"))["graphs"]["ts-basic"],
            "./_vyr_eval_entry.ts:agent");
  // The stamp's exact byte length is pinned, so any change to its contents or format changes this
  // number.
  EXPECT_EQ(read_text(f.dir() / "project/.vyr-build").size(), 151u);
  const auto entries = archive_entries(f.dir() / "project.tar.gz");
  // The first archive entry is the project/ directory itself, ahead of its files.
  EXPECT_EQ(entries.front(), "project/");
  EXPECT_NE(std::find(entries.begin(), entries.end(), "project/tessarine.json"), entries.end());
  EXPECT_NE(std::find(entries.begin(), entries.end(), "project/_vyr_eval_entry.ts"), entries.end());

  // Equal maps after the second compile show that reuse rewrote no file, not even with identical
  // content.
  const auto before = mtimes(f.dir());
  f.compile();
  // Only the first block of output, up to the first blank line, is compared.
  EXPECT_EQ(f.err().substr(0, f.err().find("\n\n")),
            "\u2502\n\u25cf  Using cached eval artifact (" + fingerprint + ")");
  EXPECT_FALSE(f.compiled());
  EXPECT_EQ(mtimes(f.dir()), before);
}

// Each case compiles, plants an extra file, applies one change and compiles again. It expects a
// full recompile that clears the directory, and then reuse on the third run. The cases cover
// project, runtime and environment inputs as well as damage to the stored artifact.
TEST(EvalArtifact, AnyChangedInputOrDamageLeadsToAFreshCompile) {
  struct Case {
    std::string label;
    std::function<void(ArtifactFixture&)> change;
  };
  const std::vector<Case> cases = {
      {"project file", [](auto& f) { write_text(f.root / "instructions.md", "Be brief.\n"); }},
      {"runtime file", [](auto& f) { write_text(f.runtime / "runtime/index.js", "// changed\n"); }},
      {"api version", [](auto& f) { f.vars["VYR_TESSARINE_API_VERSION"] = "0.17.0"; }},
      {"archive removed", [](auto& f) { fs::remove(f.dir() / "project.tar.gz"); }},
      {"archive truncated",
       [](auto& f) { fs::resize_file(f.dir() / "project.tar.gz", fs::file_size(f.dir() / "project.tar.gz") / 2); }},
      {"archive without tessarine.json",
       [](auto& f) {
         std::string out;
         DeflateWriter gzip(DeflateFormat::Gzip, 6, [&](std::string_view b) { out.append(b); });
         gzip.write(std::string(1024, '\0'));
         gzip.finish();
         write_text(f.dir() / "project.tar.gz", out);
       }},
      {"manifest not JSON", [](auto& f) { write_text(f.dir() / kEvalManifestName, "{"); }},
      {"compiled file edited", [](auto& f) { write_text(f.dir() / "project/agent.ts", "// edited\n"); }},
      {"stamp changed", [](auto& f) { write_text(f.dir() / "project/.vyr-build", "x"); }},
      {"graph changed", [](auto& f) { write_text(f.dir() / "project/tessarine.json", "{\"graphs\": {}}"); }},
  };
  for (const auto& c : cases) {
    ArtifactFixture f("ts-basic");
    f.compile();
    // No compile produces this file, so its absence after the change proves the directory was
    // emptied.
    write_text(f.dir() / "leftover", "from an earlier compile");
    c.change(f);
    f.compile();
    EXPECT_TRUE(f.compiled()) << c.label;
    EXPECT_FALSE(fs::exists(f.dir() / "leftover")) << c.label << ": the directory was not cleared";
    f.compile();
    EXPECT_FALSE(f.compiled()) << c.label << ": the new artifact was not reused";
  }
}

TEST(EvalArtifact, ModelOverrideAndArtifactIds) {
  ArtifactFixture f("ts-basic");
  // The override " x " is trimmed to "x" and recorded both as model_name and model_override.
  f.compile(" x ");
  EXPECT_EQ(f.manifest()["model_name"], "x");
  EXPECT_EQ(f.manifest()["model_override"], "x");
  EXPECT_NE(f.err().find("Model: x\n"), std::string::npos);

  // A braced, upper-case ID is lower-cased and its braces dropped. The artifact then goes under
  // artifacts/<id> instead of the default artifact directory.
  auto artifact = f.compile(std::nullopt, "{0123ABCD-4567-89AB-CDEF-0123456789AB}");
  EXPECT_EQ(artifact.dir, f.root / ".vyr/evals/artifacts/0123abcd-4567-89ab-cdef-0123456789ab");
  EXPECT_TRUE(fs::is_regular_file(artifact.dir / kEvalManifestName));

  struct Case {
    std::optional<std::string> model, id;
    std::string message;
  };
  for (const auto& c : std::vector<Case>{
           {"   ", std::nullopt, "eval model override must not be blank"},
           {std::nullopt, "abc",
            "invalid eval artifact ID abc: expected 32 hexadecimal digits, hyphenated 8-4-4-4-12 or not, in braces "
            "or after urn:uuid:"},
       }) {
    // A blank override and a malformed ID are each refused with the exact message shown.
    EXPECT_EQ(error_text([&] { f.compile(c.model, c.id); }), c.message);
  }
  fs::remove_all(f.dir());
  fs::create_directory(f.tmp / "elsewhere");
  // The artifact directory is replaced by a link to another directory. The compile must refuse it,
  // and the emptiness check below shows nothing was written through it.
  fs::create_directory_symlink(f.tmp / "elsewhere", f.dir());
  EXPECT_EQ(error_text([&] { f.compile(); }), "workspace path must not be a symlink: " + f.dir().string());
  EXPECT_TRUE(fs::is_empty(f.tmp / "elsewhere"));
}

// A Python model given as a string literal is recorded as is. One given through a name gives a
// null model_name and the "authored (dynamic)" panel line.
TEST(EvalArtifact, PythonModelIsReadStatically) {
  struct Case {
    std::string agent;
    Json model;
    std::string panel;
  };
  for (const auto& c : std::vector<Case>{
           {"agent = define_cindral(name=\"py-basic\", model=\"x\")\n", "x", "Model: x"},
           {"MODEL = \"y\"\nagent = define_cindral(name=\"py-basic\", model=MODEL)\n", nullptr,
            "Model: authored (dynamic)"},
       }) {
    ArtifactFixture f("py-basic");
    write_text(f.root / "agent.py", "from managed_cindrals import define_cindral\n" + c.agent);
    f.compile();
    auto manifest = f.manifest();
    EXPECT_EQ(manifest["model_name"], c.model) << c.agent;
    EXPECT_EQ(manifest["language"], "python");
    EXPECT_EQ(manifest["node_version"], nullptr);
    EXPECT_EQ(manifest["python_version"], "3.14");
    EXPECT_NE(f.err().find(c.panel + "\n"), std::string::npos) << f.err();
    EXPECT_EQ(Json::parse(read_text(f.dir() / "project/tessarine.json"))["graphs"]["py-basic"],
              "./_vyr_eval_entry.py:agent");
  }
}

TEST(EvalArtifact, RecordsTheGitRevisionAndReusesAcrossRuns) {
  ArtifactFixture f("ts-basic");
  // The identity passed through -c lets commit succeed without any git configuration. The helper
  // fails the test on a non-zero exit and returns stdout.
  auto git = [&](std::vector<std::string> args) {
    ChildCommand c;
    c.program = "git";
    c.args = {"-C", f.root.string(), "-c", "user.name=t", "-c", "user.email=t@example.com"};
    c.args.insert(c.args.end(), args.begin(), args.end());
    c.env = Environment(f.vars);
    auto r = run_captured(c);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  };
  git({"init", "-q"});
  // Ignoring .vyr/ keeps the artifact output out of git's view of the tree.
  write_text(f.root / ".gitignore", ".vyr/\n");
  git({"add", "-A"});
  git({"commit", "-q", "-m", "first"});
  const auto head = git({"rev-parse", "HEAD"});
  f.compile();
  // rev-parse output ends with a newline, which is cut before comparing.
  EXPECT_EQ(f.manifest()["source_revision"], head.substr(0, head.size() - 1));
  EXPECT_EQ(f.manifest()["dirty"], false);
  f.compile();
  EXPECT_FALSE(f.compiled());

  // An untracked file makes the tree dirty and is new project input, so the next run recompiles.
  write_text(f.root / "notes.txt", "untracked\n");
  f.compile();
  EXPECT_TRUE(f.compiled());
  EXPECT_EQ(f.manifest()["dirty"], true);
}

// One link points at a file and one at a directory outside the project. No artifact file may
// contain the target text, and the file link must be missing from the archive.
TEST(EvalArtifact, LinksOutOfTheProjectNeverReachTheArtifact) {
  ArtifactFixture f("ts-basic");
  write_text(f.tmp / "secret.txt", "TOP-SECRET-CONTENT");
  fs::create_symlink(f.tmp / "secret.txt", f.root / "notes.md");
  fs::create_directory_symlink(f.tmp.path(), f.root / "docs");
  f.compile();
  for (auto it = fs::recursive_directory_iterator(f.dir()); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file()) {
      EXPECT_EQ(read_text(it->path()).find("TOP-SECRET"), std::string::npos) << it->path();
    }
  }
  const auto entries = archive_entries(f.dir() / "project.tar.gz");
  EXPECT_EQ(std::find(entries.begin(), entries.end(), "project/notes.md"), entries.end());
}

TEST(EvalArtifact, AFailedCompileIsACompilationError) {
  ArtifactFixture f("ts-basic");
  // An agent with no name fails as a Project error, before the dependency step is reached.
  write_text(f.root / "agent.ts", "export const agent = defineCindral({ model: \"x\" });\n");
  try {
    f.compile();
    FAIL() << "a project without an agent name compiled";
  } catch (const Error& e) {
    EXPECT_EQ(classify_error_chain(e), ErrorCategory::Project);
  }
  // With a valid agent restored, this variable makes the npm run fail. That failure is classed as
  // Compilation and the panel reports it.
  f.vars["VYR_TEST_NPM_MODE"] = "fail";
  write_text(f.root / "agent.ts", read_text(test::fixtures_dir() / "projects/ts-basic/agent.ts"));
  try {
    f.compile();
    FAIL() << "a failed lock run compiled";
  } catch (const Error& e) {
    EXPECT_EQ(classify_error_chain(e), ErrorCategory::Compilation);
    EXPECT_NE(f.err().find("Eval artifact compile failed\n"), std::string::npos) << f.err();
  }
}

}  // namespace
}  // namespace vyr::eval
