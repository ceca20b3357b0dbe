// The files `vyr init` writes into a new project, as texts, for both project languages.
// Nothing here touches the file system: the command writes what these functions build.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vyr::init {

// The language of the project the installation scaffolds (npm: TypeScript, PyPI: Python).
enum class ScaffoldLanguage { TypeScript, Python };

// The durable memory to declare: none at all (no memory file), the agent layer, or an
// explicit file that declares no layer.
enum class MemoryOption { Absent, Agent, None };

// Everything the scaffold's texts depend on.
struct ScaffoldInputs {
  ScaffoldLanguage language = ScaffoldLanguage::TypeScript;
  // Checked against the agent-name rule by the caller.
  std::string agent_name;
  // The last component of the destination; names the top of the README's project tree.
  std::string directory_name;
  // Already free of quotes, backslashes and line ends (the caller refuses those).
  std::string model;
  // Absent or blank gives the default instructions.
  std::optional<std::string> instructions;
  MemoryOption memory = MemoryOption::Absent;
  bool sandbox = true;
  // Channels requested with `--channel`; only Slack and GitHub get a row in the README tree.
  bool slack_channel = false;
  bool github_channel = false;
  // Written into `.env` as QUILLMERE_API_KEY when present.
  std::optional<std::string> seed_key;
  // The runtime package pins, (name, version), sorted by name.
  std::vector<std::pair<std::string, std::string>> runtime_packages;
};

// One file of the scaffold: a path relative to the project directory and its whole content.
struct ScaffoldFile {
  std::string path;
  std::string content;
};

// The default model when `--model` is absent or blank.
inline constexpr const char* kDefaultModel = "openai:gpt-5.6-terra";

// The scaffold's files in write order (agent, instructions, manifest, tsconfig, identity,
// memory, sandbox, README, .gitignore, .env), leaving out those the inputs do not ask for.
// .gitignore comes before .env, the only file that may hold the seeded key.
std::vector<ScaffoldFile> scaffold_files(const ScaffoldInputs& inputs);

// The text handed to a coding agent and shown in the init summary; it has no final line end.
std::string onboarding_prompt();

// The instruction that asks a coding agent to write Harbor eval tasks with the eval skill
// (four lines and the skill's address; no final line end).
std::string eval_skill_instruction();

// The evals page of the platform's documentation for the language.
std::string evals_docs_url(ScaffoldLanguage language);

// "npm install" or "uv sync".
std::string install_command(ScaffoldLanguage language);

// The quickstart page of the platform's documentation for the language.
std::string quickstart_docs_url(ScaffoldLanguage language);

// The agent file's name: "agent.ts" or "agent.py".
std::string agent_file_name(ScaffoldLanguage language);

// Replaces every occurrence of marker in text with value, in one pass (a value that holds
// the marker is not expanded again).
std::string replace_marker(const std::string& text, const std::string& marker, const std::string& value);

}  // namespace vyr::init
