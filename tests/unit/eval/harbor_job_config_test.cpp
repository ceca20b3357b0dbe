/*
 * Checks the Harbor job config at evals/harbor-job.json. A fresh config is written only when no
 * file exists, two earlier layouts are upgraded in place, and any other existing text is kept byte
 * for byte. ConfigFixture gives each test a temporary project with an evals directory and runs
 * write_or_upgrade_job_config. A test can pass in file operations whose rename or final replace
 * throws, to reach the failure paths. The tasks-layout upgrade also moves each entry of
 * evals/tasks up into evals. The tests check that every refusal happens before anything moves, and
 * that a failed move or write moves the finished ones back.
 */
#include "eval/harbor_job_config.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/error_text.hpp"
#include "support/temp_dir.hpp"
#include "util/error.hpp"

namespace vyr::eval {
namespace {

namespace fs = std::filesystem;
using test::error_text;
using test::read_text;
using test::TempDir;
using test::write_text;

// Replaces every occurrence of from with to. The next search starts just past the inserted text,
// so a to that itself contains from is not matched again.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Environment map handed to the fresh config; its ${...} text is expected back verbatim in the
// written file, so nothing is expanded on write.
const Json kEnv = Json{{"OPENAI_API_KEY", "${OPENAI_API_KEY:-}"}};

// Each instance owns its own TempDir holding project/evals, so cases built in a loop never see
// each other's files.
struct ConfigFixture {
  TempDir tmp;
  fs::path root = tmp / "project";
  fs::path config = root / "evals/harbor-job.json";
  ConfigFixture() { fs::create_directories(root / "evals"); }

  // Runs the write-or-upgrade step with the given file operations; tests swap in ops whose rename
  // or replace throws.
  void run(const JobConfigFileOps& ops = default_job_config_file_ops()) {
    write_or_upgrade_job_config(root, fresh_harbor_job_config(kEnv), ops);
  }
};

// The second earlier layout: absolute paths, tasks under evals/tasks, a pinned digest and graph.
std::string tasks_layout(const fs::path& root, const std::string& graph = "my-agent") {
  // Parsing and dumping with indent 2 fixes the text before ROOT and GRAPH are filled in. Two
  // calls with the same root therefore give identical bytes, which lets a refused upgrade be
  // checked by comparing the file against a second call.
  return replace_all(replace_all(Json::parse(R"({"job_name": "vyr-eval", "jobs_dir": "ROOT/evals/harbor-jobs/1712", "n_attempts": 3,
    "agents": [{"import_path": "vyr_harbor.agent:ManagedCindral", "model_name": "openai:gpt-5",
                "kwargs": {"artifact_path": "ROOT/evals/artifact", "runtime": "auto", "adapter_protocol_version": 1,
                           "artifact_sha256": "0123456789abcdef", "graph": "GRAPH"},
                "env": {"A": "${A:-}"}}],
    "datasets": [{"path": "ROOT/evals/tasks"}], "custom": true})")
                                     .dump(2),
                                 "ROOT", root.string()),
                     "GRAPH", graph);
}

// A missing config gets the fresh layout with project-relative paths, two-space indentation and a
// trailing newline.
TEST(HarborJobConfig, FreshConfigIsWrittenOnceAndThenKept) {
  ConfigFixture f;
  f.run();
  EXPECT_EQ(read_text(f.config), R"({
  "jobs_dir": ".vyr/evals/jobs",
  "n_attempts": 1,
  "n_concurrent_trials": 1,
  "quiet": false,
  "environment": {
    "type": "docker"
  },
  "agents": [
    {
      "import_path": "vyr_harbor.agent:ManagedCindral",
      "kwargs": {
        "artifact_path": ".vyr/evals/artifact",
        "runtime": "auto",
        "adapter_protocol_version": 1
      },
      "env": {
        "OPENAI_API_KEY": "${OPENAI_API_KEY:-}"
      },
      "include_logs": [
        "**/*"
      ]
    }
  ],
  "datasets": [
    {
      "path": "evals"
    }
  ],
  "verifier": {
    "include_logs": [
      "**/*"
    ]
  }
}
)");
  // The user's own file in any shape, a hand-edited one included, is kept byte for byte.
  for (const std::string own : {"{\"jobs_dir\": \"mine\"}\n", "not json {", "[1, 2]", ""}) {
    // Each text (invalid JSON, a JSON array, an empty file) must survive a run unchanged, since
    // none matches an earlier layout.
    write_text(f.config, own);
    f.run();
    EXPECT_EQ(read_text(f.config), own);
  }
}

// A symlink at the config path is refused rather than kept as the user's file, and the file it
// points to stays as it was.
TEST(HarborJobConfig, RefusesAConfigThatIsNotARegularFile) {
  ConfigFixture f;
  write_text(f.tmp / "elsewhere.json", "{}");
  fs::create_symlink(f.tmp / "elsewhere.json", f.config);
  EXPECT_EQ(error_text([&] { f.run(); }),
            "refusing to preserve non-regular Harbor job config " + f.config.string());
  EXPECT_EQ(read_text(f.tmp / "elsewhere.json"), "{}");
}

// ROOT becomes the fixture's absolute project root, so each legacy path is that root plus a
// suffix; dump() without an indent makes the input compact, which shows the output is
// re-serialised.
TEST(HarborJobConfig, UpgradesTheAbsolutePathLayoutInPlace) {
  ConfigFixture f;
  auto legacy = replace_all(Json::parse(R"({"jobs_dir": "ROOT/.vyr/evals/jobs", "keep": [1],
    "agents": [{"import_path": "vyr_harbor.agent:ManagedCindral",
                "kwargs": {"artifact_path": "ROOT/.vyr/evals/artifact", "runtime": "auto", "adapter_protocol_version": 1}}],
    "datasets": [{"path": "ROOT/evals"}]})")
                                .dump(),
                            "ROOT", f.root.string());
  write_text(f.config, legacy);
  ::chmod(f.config.c_str(), 0640);
  // The file was set to mode 0640 just before this run, and the upgraded file must still carry
  // that mode afterwards.
  f.run();
  // Each absolute path loses its root prefix, the unknown key keep stays in its place with its
  // value, and no keys of the fresh layout such as n_attempts are added.
  EXPECT_EQ(read_text(f.config), R"({
  "jobs_dir": ".vyr/evals/jobs",
  "keep": [
    1
  ],
  "agents": [
    {
      "import_path": "vyr_harbor.agent:ManagedCindral",
      "kwargs": {
        "artifact_path": ".vyr/evals/artifact",
        "runtime": "auto",
        "adapter_protocol_version": 1
      }
    }
  ],
  "datasets": [
    {
      "path": "evals"
    }
  ]
}
)");
  EXPECT_EQ(fs::status(f.config).permissions(), fs::perms(0640));
  // Upgraded once: the next run keeps it.
  const auto upgraded = read_text(f.config);
  // A second run sees the upgraded layout and leaves it untouched.
  f.run();
  EXPECT_EQ(read_text(f.config), upgraded);
}

// Besides the config, three entries sit under evals/tasks: two task directories and a plain file,
// which must move as well.
TEST(HarborJobConfig, UpgradesTheTasksLayoutAndMovesItsTasks) {
  ConfigFixture f;
  write_text(f.config, tasks_layout(f.root));
  write_text(f.root / "evals/tasks/alpha/task.toml", "a");
  write_text(f.root / "evals/tasks/beta/task.toml", "b");
  write_text(f.root / "evals/tasks/notes.md", "n");
  f.run();
  auto config = Json::parse(read_text(f.config));
  // job_name is dropped and jobs_dir is reset to the fresh value even though it held another
  // directory. n_attempts, custom and model_name keep the user's values, while the kwargs lose
  // artifact_sha256 and graph.
  EXPECT_FALSE(config.contains("job_name"));
  EXPECT_EQ(config["jobs_dir"], ".vyr/evals/jobs");
  EXPECT_EQ(config["n_attempts"], 3);
  EXPECT_EQ(config["custom"], true);
  EXPECT_EQ(config["datasets"], Json::parse(R"([{"path": "evals"}])"));
  EXPECT_EQ(config["agents"][0]["kwargs"],
            Json::parse(R"({"artifact_path": ".vyr/evals/artifact", "runtime": "auto", "adapter_protocol_version": 1})"));
  EXPECT_EQ(config["agents"][0]["model_name"], "openai:gpt-5");
  // Every entry moves up one level into evals; the emptied tasks directory itself is left in
  // place.
  EXPECT_EQ(read_text(f.root / "evals/alpha/task.toml"), "a");
  EXPECT_EQ(read_text(f.root / "evals/beta/task.toml"), "b");
  EXPECT_EQ(read_text(f.root / "evals/notes.md"), "n");
  EXPECT_TRUE(fs::is_directory(f.root / "evals/tasks"));
  EXPECT_TRUE(fs::is_empty(f.root / "evals/tasks"));
}

TEST(HarborJobConfig, RefusesTasksLayoutProblemsBeforeMovingAnything) {
  // Each case builds one problem beside a valid tasks layout and names the exact refusal message.
  struct Case {
    std::string label;
    std::function<void(const fs::path& root)> arrange;
    std::string message;  // ROOT stands for the project root
  };
  const std::vector<Case> cases = {
      {"destination exists",
       [](const fs::path& root) {
         // Only beta collides, so alpha alone could have moved; the later check that evals/alpha
         // is absent shows nothing moved before the refusal.
         write_text(root / "evals/tasks/alpha/t", "a");
         write_text(root / "evals/tasks/beta/t", "b");
         write_text(root / "evals/beta/t", "already");
       },
       "cannot migrate legacy Harbor task ROOT/evals/tasks/beta because ROOT/evals/beta already exists"},
      {"linked entry",
       [](const fs::path& root) {
         write_text(root / "evals/tasks/alpha/t", "a");
         // beta is a directory symlink to alpha, so it points at a real task yet is refused
         // instead of moved.
         fs::create_directory_symlink(root / "evals/tasks/alpha", root / "evals/tasks/beta");
       },
       "legacy Harbor task entry must be a real file or directory: ROOT/evals/tasks/beta"},
      {"linked tasks directory",
       [](const fs::path& root) {
         write_text(root / "outside/alpha/t", "a");
         // Here evals/tasks itself is a link to a directory outside evals.
         fs::create_directory_symlink(root / "outside", root / "evals/tasks");
       },
       "legacy Harbor task directory must not be a symlink: ROOT/evals/tasks"},
      {"tasks is a file", [](const fs::path& root) { write_text(root / "evals/tasks", "x"); },
       "legacy Harbor task path is not a directory: ROOT/evals/tasks"},
  };
  for (const auto& c : cases) {
    ConfigFixture f;
    write_text(f.config, tasks_layout(f.root));
    c.arrange(f.root);
    // Placeholders are filled per case because each fixture has its own temporary root.
    const std::string message = replace_all(c.message, "ROOT", f.root.string());
    EXPECT_EQ(error_text([&] { f.run(); }), message) << c.label;
    // The config text must be byte-identical to what was written, so a refusal writes nothing.
    EXPECT_EQ(read_text(f.config), tasks_layout(f.root)) << c.label;
    EXPECT_FALSE(fs::exists(f.root / "evals/alpha")) << c.label;
  }

  // With the graph value 9lives in place of my-agent the upgrade is refused; only the phrase
  // legacy Harbor job config is checked, not the whole message.
  ConfigFixture bad_graph;
  write_text(bad_graph.config, tasks_layout(bad_graph.root, "9lives"));
  EXPECT_NE(error_text([&] { bad_graph.run(); }).find("legacy Harbor job config"), std::string::npos);
}

TEST(HarborJobConfig, AFailedMoveOrWriteMovesTheTasksBack) {
  // Three tasks a, b and c, so a failure on c strikes after a and b have already moved.
  auto arrange = [](ConfigFixture& f) {
    write_text(f.config, tasks_layout(f.root));
    for (const char* task : {"a", "b", "c"}) write_text(f.root / "evals/tasks" / task / "task.toml", task);
  };
  // Returns the default ops with rename wrapped to throw EACCES when the destination's last
  // component equals victim; every other rename goes through unchanged.
  auto failing_rename_to = [](std::string victim) {
    auto ops = default_job_config_file_ops();
    auto real = ops.rename;
    ops.rename = [real, victim](const fs::path& from, const fs::path& to) {
      if (to.filename() == victim) throw io_error(EACCES);
      real(from, to);
    };
    return ops;
  };
  // Each task must be back under evals/tasks with its content, with nothing left at its
  // destination in evals.
  auto tasks_back_in_place = [](const ConfigFixture& f) {
    for (const char* task : {"a", "b", "c"}) {
      EXPECT_EQ(read_text(f.root / "evals/tasks" / task / "task.toml"), task);
      EXPECT_FALSE(fs::exists(f.root / "evals" / task));
    }
  };

  {
    ConfigFixture f;
    arrange(f);
    // Moving c fails after a and b moved. The error names the source, the destination and the
    // errno text with its number, and the earlier moves are undone.
    auto message = error_text([&] { f.run(failing_rename_to("c")); });
    EXPECT_EQ(message, "failed to migrate legacy Harbor task " + (f.root / "evals/tasks/c").string() + " to " +
                           (f.root / "evals/c").string() + ": Permission denied (os error 13)");
    tasks_back_in_place(f);
    // The config is not rewritten when a move fails.
    EXPECT_EQ(read_text(f.config), tasks_layout(f.root));
  }
  {
    ConfigFixture f;
    arrange(f);
    auto ops = default_job_config_file_ops();
    // Every move succeeds but writing the upgraded config fails with ENOSPC, and the moved tasks
    // must still go back.
    ops.replace = [](const fs::path&, std::string_view, unsigned) { throw io_error(ENOSPC); };
    EXPECT_EQ(error_text([&] { f.run(ops); }), "failed to upgrade legacy Harbor job config " + f.config.string() +
                                                   ": No space left on device (os error 28)");
    tasks_back_in_place(f);
  }
  {
    // The move back of "a" fails too: both failures are named.
    ConfigFixture f;
    arrange(f);
    auto ops = failing_rename_to("c");
    auto forward = ops.rename;
    ops.rename = [forward](const fs::path& from, const fs::path& to) {
      // Matches only the move back of a: the forward move ends in evals, while the move back ends
      // in a directory named tasks.
      if (from.filename() == "a" && to.parent_path().filename() == "tasks") throw io_error(EBUSY);
      forward(from, to);
    };
    // The first failure is reported first, with the rollback failure appended after "; rollback
    // also failed: ".
    EXPECT_EQ(error_text([&] { f.run(ops); }),
              "failed to migrate legacy Harbor task " + (f.root / "evals/tasks/c").string() + " to " +
                  (f.root / "evals/c").string() + ": Permission denied (os error 13); rollback also failed: failed to roll back " +
                  "legacy Harbor task " + (f.root / "evals/a").string() + " to " +
                  (f.root / "evals/tasks/a").string() + ": Device or resource busy (os error 16)");
    // b is back under evals/tasks although the move back of a failed.
    EXPECT_TRUE(fs::exists(f.root / "evals/tasks/b"));
  }
}

}  // namespace
}  // namespace vyr::eval
