#include "cli/evals_prompt.hpp"

#include <gtest/gtest.h>

#include "support/error_text.hpp"
#include "support/temp_dir.hpp"

namespace vyr::cli {
namespace {

namespace fs = std::filesystem;

TEST(EvalsPrompt, DatasetNameIsQuotedOnlyWhenTheShellNeedsIt) {
  EXPECT_EQ(eval_dataset_name("/work/my_agent-2.1"), "vyr-my_agent-2.1-evals");
  EXPECT_EQ(eval_dataset_name("/work/Bob's agent"), "'vyr-Bob'\\''s agent-evals'");
  EXPECT_EQ(eval_dataset_name("/work/$(rm)"), "'vyr-$(rm)-evals'");
  EXPECT_EQ(test::error_text([] { eval_dataset_name("/"); }), "failed to derive eval dataset name from project root /");
  EXPECT_EQ(test::error_text([] { eval_dataset_name("/work/\xff"); }),
            "failed to derive eval dataset name from project root /work/\\xff");
}

TEST(EvalsPrompt, HandoffPromptEndsWithTheRunCommand) {
  test::TempDir tmp;
  const fs::path root = tmp / "helper";
  fs::create_directories(root);
  const std::string run_without_env =
      "HARBOR_QUILLMERE_DATASET=vyr-helper-evals \\\n"
      "PYTHONPATH=.vyr/evals/harbor-adapter \\\n"
      "uv run --python 3.12 --with 'harbor[quillmere]==0.21.0' harbor run \\\n"
      "  --config evals/harbor-job.json --yes \\\n"
      "  --plugin vyr_harbor.job_plugin:VYRJobPlugin \\\n"
      "  --plugin vyr_harbor.quillmere_plugin:QuillmerePlugin";
  EXPECT_EQ(harbor_run_command(root), run_without_env);
  test::write_text(root / ".env", "A=1\n");
  auto prompt = evals_handoff_prompt(root, init::ScaffoldLanguage::Python);
  EXPECT_EQ(prompt,
            "Create Harbor eval tasks under evals/ using the eval-engineering skill:\n"
            "npx skills add orvane/skills --skill eval-engineering --yes\n\n"
            "If npx isn't installed, use the skill directly from:\n"
            "https://github.com/orvane/skills/blob/main/eval-engineering/SKILL.md\n\n"
            "This is a Python agent. The skill's examples may be written in another language; translate them to "
            "Python. Base each task's `environment/Dockerfile` on `python:3.12`, and write each verifier as "
            "`evals/<task>/tests/test_*.py` using pytest, invoked from `evals/<task>/tests/test.sh` with "
            "`python -m pytest /tests -q`.\n"
            "Managed Cindrals eval reference: https://docs.quillmere.example/cindrals/python-evals\n\n"
            "To run these evals from the project root:\n" +
                std::string(run_without_env).replace(run_without_env.find("uv run ") + 7, 0, "--env-file .env ") +
                "\n");
  EXPECT_NE(evals_handoff_prompt(root, init::ScaffoldLanguage::TypeScript).find("This is a TypeScript agent."),
            std::string::npos);
}

}  // namespace
}  // namespace vyr::cli
