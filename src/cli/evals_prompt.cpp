/*
 * Builds the coding-agent prompt for `vyr evals init -i`. It holds the skill instruction, a note
 * tying the examples to the project's language, a per-language verifier recipe, the docs link and
 * a Harbor run command. The dataset name in that command comes from the project root's last path
 * component. That name is shell-quoted unless every byte is an ASCII letter or digit, "-", "." or
 * "_".
 */
#include "cli/evals_prompt.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "util/error.hpp"
#include "util/file_io.hpp"
#include "util/shell_quote.hpp"
#include "util/text.hpp"

namespace vyr::cli {

namespace fs = std::filesystem;

namespace {

// The bytes of a multi-byte UTF-8 character fall outside these ranges, so a name with any
// non-ASCII character gets quoted.
bool shell_safe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

std::string verifier_guidance(init::ScaffoldLanguage language) {
  if (language == init::ScaffoldLanguage::Python) {
    return "Base each task's `environment/Dockerfile` on `python:3.12`, and write each verifier as "
           "`evals/<task>/tests/test_*.py` using pytest, invoked from `evals/<task>/tests/test.sh` with "
           "`python -m pytest /tests -q`.";
  }
  return "Base each task's `environment/Dockerfile` on `node:24`, and write each verifier as "
         "`evals/<task>/tests/*.test.ts` using Node's built-in test runner, invoked from "
         "`evals/<task>/tests/test.sh` with `node --experimental-strip-types --test /tests/*.test.ts`.";
}

}  // namespace

std::string eval_dataset_name(const fs::path& root) {
  // A root that ends in a separator, such as "/work/app/", has an empty filename() and is rejected
  // here.
  const std::string component = root.filename().native();
  if (component.empty() || !is_valid_utf8(component)) {
    throw error_msg(fmt::format("failed to derive eval dataset name from project root {}", shown_path(root)));
  }
  // For the root "/work/my app", the name "vyr-my app-evals" holds a space and is returned quoted.
  // The root "/work/app" gives vyr-app-evals unquoted.
  const std::string name = fmt::format("vyr-{}-evals", component);
  if (std::all_of(name.begin(), name.end(), shell_safe)) return name;
  return shell_quote(name);
}

std::string harbor_run_command(const fs::path& root) {
  // The flag text ends in a space so it sits directly before --python in the uv command.
  const std::string env_file = is_regular_file_following(root / ".env") ? "--env-file .env " : "";
  return fmt::format(
      "HARBOR_QUILLMERE_DATASET={} \\\n"
      "PYTHONPATH=.vyr/evals/harbor-adapter \\\n"
      "uv run {}--python 3.12 --with 'harbor[quillmere]==0.21.0' harbor run \\\n"
      "  --config evals/harbor-job.json --yes \\\n"
      "  --plugin vyr_harbor.job_plugin:VYRJobPlugin \\\n"
      "  --plugin vyr_harbor.quillmere_plugin:QuillmerePlugin",
      eval_dataset_name(root), env_file);
}

std::string evals_handoff_prompt(const fs::path& root, init::ScaffoldLanguage language) {
  const std::string language_name = language == init::ScaffoldLanguage::Python ? "Python" : "TypeScript";
  return fmt::format(
      "{}\n\nThis is a {} agent. The skill's examples may be written in another language; translate them to {}. "
      "{}\nManaged Cindrals eval reference: {}\n\nTo run these evals from the project root:\n{}\n",
      init::eval_skill_instruction(), language_name, language_name, verifier_guidance(language),
      init::evals_docs_url(language), harbor_run_command(root));
}

}  // namespace vyr::cli
