/*
 * Builds the text of every file `vyr init` scaffolds, for TypeScript and Python projects, from the
 * fixed templates below and a ScaffoldInputs. Templates carry marker strings that replace_marker
 * swaps for the agent name, model or memory layers. The README is a positional fmt template whose
 * ten slots are filled by helpers that each return one section without a final line end.
 * scaffold_files computes the per-language Paths once and passes the same value to the README, so
 * the project tree it shows names the same files that are written. The skill and docs functions
 * choose between two constant texts or format one fixed request.
 */
#include "init/scaffold_templates.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "quickstart_links.hpp"
#include "util/text.hpp"

namespace vyr::init {
namespace {

// Placeholders inside the agent and memory templates below; a marker must match the template text
// exactly, or replace_marker finds no occurrence and the placeholder is written into the project
// unchanged.
constexpr std::string_view kAgentNameMarker = "__VYR_AGENT_NAME__";
constexpr std::string_view kModelMarker = "__VYR_MODEL__";
constexpr std::string_view kMemoryLayersMarker = "__VYR_MEMORY_LAYERS__";

// The one runtime package that a Python manifest pins with `==`; in TypeScript every package is
// treated alike.
constexpr std::string_view kRuntimePackage = "managed-cindrals";
// Appears only in the `.env` header, where the file tells the user where to create an API key.
constexpr std::string_view kPlatformWebUrl = "https://quillmere.example";
constexpr std::string_view kSkillsRepository = "orvane/skills";
constexpr std::string_view kSkillFileUrl =
    "https://github.com/orvane/skills/blob/main/managed-cindrals/SKILL.md";
constexpr std::string_view kEvalSkillFileUrl =
    "https://github.com/orvane/skills/blob/main/eval-engineering/SKILL.md";
constexpr std::string_view kPythonEvalsDocs = "https://docs.quillmere.example/cindrals/python-evals";
constexpr std::string_view kJavaScriptEvalsDocs = "https://docs.quillmere.example/cindrals/javascript-evals";

// Any language other than Python, which today means TypeScript, takes the TypeScript branch
// wherever this test is used.
bool is_python(ScaffoldLanguage language) { return language == ScaffoldLanguage::Python; }

// ---------------------------------------------------------------------------------------
// Templates

constexpr std::string_view kAgentTs = R"TXT(import { defineCindral } from "managed-cindrals";

export const agent = defineCindral({
  name: "__VYR_AGENT_NAME__",
  model: "__VYR_MODEL__",
});
)TXT";

constexpr std::string_view kAgentPy = R"TXT(from managed_cindrals import define_cindral

agent = define_cindral(
    name="__VYR_AGENT_NAME__",
    model="__VYR_MODEL__",
)
)TXT";

// Used when no instructions were given or they trim to nothing; it ends in a line end, matching
// the form instructions_text gives user text.
constexpr std::string_view kDefaultInstructions = "# Assistant\n\nYou are a helpful assistant.\n";

constexpr std::string_view kTsconfig = R"TXT({
  "compilerOptions": {
    "target": "ES2022",
    "module": "ESNext",
    "moduleResolution": "Bundler",
    "lib": ["ES2022"],
    "strict": true,
    "esModuleInterop": true,
    "skipLibCheck": true,
    "resolveJsonModule": true,
    "noEmit": true,
    "types": ["node"]
  },
  "include": ["**/*.ts"]
}
)TXT";

constexpr std::string_view kIdentityTs = R"TXT(import { auth, defineIdentity } from "managed-cindrals";

// Who may call this deployment.
//
// auth.quillmereApiKey() authenticates callers with a Quillmere workspace API
// key sent as `x-api-key`, and keeps the thread and store authorization hooks.
// Managed identity gives every caller private threads and their own
// downstream credentials.
//
// Durable memory is not an identity axis: declare it in `memory.ts`.
export const identity = defineIdentity({
  auth: auth.quillmereApiKey(),
});
)TXT";

constexpr std::string_view kIdentityPy = R"TXT("""Who may call this deployment."""

from managed_cindrals import auth, define_identity

# auth.quillmere_api_key() authenticates callers with a Quillmere workspace API
# key sent as `x-api-key`, and keeps the thread and store authorization hooks.
# Managed identity gives every caller private threads and their own downstream
# credentials. Durable memory is not an identity axis: declare it in
# `memory.py`.
identity = define_identity(auth=auth.quillmere_api_key())
)TXT";

constexpr std::string_view kMemoryTs = R"TXT(import { defineMemory, memoryLayer } from "managed-cindrals";

// Durable memory for this deployment.
//
// Memory is opt-in: without this file the agent keeps nothing between runs.
// Enable agent and user memory independently with `agent: memoryLayer()` and
// `user: memoryLayer()`; a layer you leave out is disabled.
//
// - Agent memory is shared across every caller at `/memories/agent/`.
// - User memory requires identity and defaults to managed Slack one-to-one
//   direct messages, at `/memories/user/`.
// - Either layer can provide an `allow(context)` policy that decides when it
//   is mounted.
//
// Each tree is read/write. Its `AGENTS.md` is hot memory, loaded into every
// run; other files are read on demand.
//
// The agent layer is a trust boundary: whatever one caller gets the agent to
// save is read by every later run. Treat memory as untrusted input and keep
// authority in the agent file.
//
// The content lives in Quirehold; deploys never overwrite what earlier runs
// learned.
export const memory = defineMemory(__VYR_MEMORY_LAYERS__);
)TXT";

constexpr std::string_view kMemoryPy = R"TXT("""Durable memory for this deployment."""

from managed_cindrals import MemoryLayer, define_memory

# Memory is opt-in: without this file the agent keeps nothing between runs.
# Enable agent and user memory independently with `agent=MemoryLayer()` and
# `user=MemoryLayer()`; a layer you leave out is disabled.
#
# - Agent memory is shared across every caller at `/memories/agent/`.
# - User memory requires identity and defaults to managed Slack one-to-one
#   direct messages, at `/memories/user/`.
# - Either layer can provide an `allow(context)` policy that decides when it
#   is mounted.
#
# Each tree is read/write. Its `AGENTS.md` is hot memory, loaded into every
# run; other files are read on demand.
#
# The agent layer is a trust boundary: whatever one caller gets the agent to
# save is read by every later run. Treat memory as untrusted input and keep
# authority in the agent file.
#
# The content lives in Quirehold; deploys never overwrite what earlier runs
# learned.
memory = define_memory(__VYR_MEMORY_LAYERS__)
)TXT";

constexpr std::string_view kSandboxTs = R"TXT(import { defineSandbox } from "managed-cindrals";

// Managed Quillmere sandbox. VYR owns its run-scoped name, its reuse across
// turns and its lifecycle. Delete this directory to run without a sandbox.
//
// Add `sandbox/setup.sh` to provision a recipe snapshot: `vyr deploy` and
// `vyr dev` bake it once, and new threads clone the snapshot without
// re-running the script.
export const sandbox = defineSandbox({
  // Reclaim idle sandboxes after 10 minutes.
  idleTtlSeconds: 600,
  // Default per-command timeout, in seconds.
  defaultTimeout: 600,
});
)TXT";

constexpr std::string_view kSandboxPy = R"TXT("""Managed Quillmere sandbox declaration.

VYR owns the sandbox's run-scoped name, its reuse across turns and its
lifecycle. Delete this directory to run without a sandbox.

Add `sandbox/setup.sh` to provision a recipe snapshot: `vyr deploy` and
`vyr dev` bake it once, and new threads clone it without re-running the script.
"""

from managed_cindrals import define_sandbox

sandbox = define_sandbox(
    # Reclaim idle sandboxes after 10 minutes.
    idle_ttl_seconds=600,
    # Default per-command timeout, in seconds.
    default_timeout=600,
)
)TXT";

// `.env` and `.env.*` cover the file env_text writes, which may hold the seeded key.
constexpr std::string_view kGitignore = R"TXT(# Secrets — never commit real API keys.
.env
.env.*

# Managed Cindral build output.
.vyr/

# Legacy Harbor env scripts and run output stay local; other compiled evals/ are checked in.
evals/harbor-env.sh
evals/harbor-jobs/

# Dependencies.
node_modules/
__pycache__/

# OS / editor junk.
.DS_Store
Thumbs.db
desktop.ini
)TXT";

// ---------------------------------------------------------------------------------------
// README

// Slots: 0 agent name, 1 project tree, 2 install command, 3 Evaluate section, 4 agent file
// extension, 5 Python note, 6 Identity section, 7 Memory section, 8 Sandbox section,
// 9 MCP path.
constexpr std::string_view kReadme = R"TXT(# {0}

A Managed Cindral built with [`managed-cindrals`](https://github.com/orvane/managed-cindrals).

## Project structure

```text
{1}
```

## Install

```bash
{2}
```

{3}

## Develop

Edit `agent.{4}` to configure your model, tools, and middleware, and edit
`instructions.md` to shape the system prompt.

Run the compiled app on the local Tessarine dev server:

```bash
vyr dev
```

{5}{6}

{7}

{8}

## Optional Runtime Pieces

Add `{9}` to attach MCP servers. The file must expose a named `mcp`
declaration.

## Deploy

Compile and deploy with `vyr deploy`. It writes the managed build, with its
`tessarine.json`, to `.vyr/build` and uploads it:

```bash
vyr deploy
```

Common options:

```bash
vyr deploy --name {0}-dev --deployment-type dev
vyr deploy --workspace-id "$QUILLMERE_WORKSPACE_ID"
vyr deploy --no-wait
```

The deploy prints the Runhall URL to call and the dashboard URL where you can
inspect the deployment.

## Logs

```bash
vyr logs
vyr logs --lines 200 --level error
```

In a terminal, `vyr logs` streams new output until Ctrl-C. Piped or
redirected, it prints the most recent lines (1000 by default) and exits.

## Delete

```bash
vyr delete
```

`vyr delete` removes the deployment, the tracing project created with it, the
Quirehold repo that holds the agent's context and memory, and the managed
sandboxes. It asks first; `--yes` skips the question. Memory and thread
history are not recoverable.

## Environment

`vyr deploy` loads `.env`, uses `QUILLMERE_API_KEY`, and forwards model
provider keys such as `OPENAI_API_KEY` or `ANTHROPIC_API_KEY` as deployment
secrets. Provider keys must be in `.env` or in workspace secrets: a value
exported in your shell is not read. Set `QUILLMERE_WORKSPACE_ID` or pass
`--workspace-id` to select a workspace when your key requires one.
)TXT";

// Has no final line end; the blank line that follows it in the README comes from the template
// around slot 3.
constexpr std::string_view kEvaluateSection = R"TXT(## Evaluate

Start an evaluation workspace from the project root:

```bash
vyr evals init -i
```

Author Harbor tasks under `evals/<task>/`. The command creates
`evals/harbor-job.json` once and keeps your edits to it; everything under
`.vyr/evals/` is generated.

A task can add an optional `evals/<task>/identity.json` fixture. It needs a
non-empty `user.id`; `user.kind`, `user.email` and the top-level `groups`,
`claims` and `source.provider` are optional.

Running evals needs `uv` and Docker, `QUILLMERE_API_KEY` (and
`QUILLMERE_WORKSPACE_ID` when your key needs one), and the credentials your
model and tools use. The Harbor command to run is printed at the end of the
coding-agent prompt; each job start compiles a fresh eval artifact.

View the results with:

```bash
uv run --python 3.12 --with 'harbor[quillmere]==0.21.0' harbor view .vyr/evals/jobs
```

The project keeps its own Harbor adapter, so runs do not depend on a
globally installed one.)TXT";

// Ends in a blank line because it fills slot 5, placed directly before the Identity heading in
// slot 6; for TypeScript slot 5 is empty and the heading follows the template's own blank line.
constexpr std::string_view kPythonNote =
    "For Python projects, `vyr dev` requires `uv` on `PATH`, but it resolves the local Tessarine dev "
    "server automatically; you do not need to install a global `tessarine` command.\n\n";

// Returns one README section with no final line end; the template supplies the spacing around it.
std::string identity_section(const std::string& identity_path) {
  return fmt::format(
      "## Identity\n"
      "\n"
      "`{}` enables managed authentication: threads are owned\n"
      "per caller. Set `auth` to one or more `auth.*` entries if browsers call\n"
      "the deployment directly. Durable memory is declared separately.",
      identity_path);
}

// Picks the Memory section by option. Absent varies the verb and the snippet by language, because
// no memory file exists yet; Agent leaves the switch and reaches the final return.
std::string memory_section(const ScaffoldInputs& in, const std::string& memory_path) {
  switch (in.memory) {
    case MemoryOption::Absent:
      return fmt::format(
          "## Memory\n"
          "\n"
          "This project declares no memory, so nothing is kept between runs. Add\n"
          "`{}` {} `{}` to mount one deployment-shared tree\n"
          "at `/memories/agent/`.",
          memory_path, is_python(in.language) ? "declaring" : "exporting",
          is_python(in.language) ? "define_memory(agent=MemoryLayer())" : "defineMemory({ agent: memoryLayer() })");
    case MemoryOption::None:
      return fmt::format(
          "## Memory\n"
          "\n"
          "`{}` declares no scope, so this agent keeps no durable\n"
          "memory. Add `{{ type: \"agent\" }}` to `scope` to mount\n"
          "`/memories/agent/`.",
          memory_path);
    case MemoryOption::Agent:
      break;
  }
  return fmt::format(
      "## Memory\n"
      "\n"
      "`{}` mounts one deployment-shared memory tree at\n"
      "`/memories/agent/`, which the agent reads and writes. The file\n"
      "`/memories/agent/AGENTS.md` is hot memory, loaded into every run. The\n"
      "content lives in Quirehold and deploys never overwrite it. Every caller\n"
      "shares the tree, so keep it to procedural knowledge.\n"
      "\n"
      "The memory tree holds only what the agent wrote. How to use memory is\n"
      "stated in the system prompt at run time, so nothing about it needs repeating\n"
      "in `instructions.md`.",
      memory_path);
}

// Two fixed texts chosen by in.sandbox; each names the declaration path so the README matches the
// file scaffold_files writes, or would write, for that language.
std::string sandbox_section(const ScaffoldInputs& in, const std::string& sandbox_path) {
  if (in.sandbox) {
    return fmt::format(
        "## Sandbox\n"
        "\n"
        "`{}` declares a managed Quillmere sandbox. VYR only enables the\n"
        "sandbox while this declaration is present; remove `sandbox/` to opt out (for\n"
        "example for chat-only agents). Add `sandbox/setup.sh` to provision a recipe\n"
        "snapshot: `vyr deploy` and `vyr dev` bake it once and new threads clone it\n"
        "instead of re-running the script.",
        sandbox_path);
  }
  return fmt::format(
      "## Sandbox\n"
      "\n"
      "This project has no sandbox: VYR only provisions one when a declaration\n"
      "is present. Add `{}` to give the agent a managed execution\n"
      "environment with a filesystem and a shell.",
      sandbox_path);
}

// Per-language file names; ext is the bare extension, used in channel file names and in the
// README's `agent.{4}` line.
struct Paths {
  std::string agent, manifest, identity, memory, sandbox, mcp, ext;
};

Paths paths_for(ScaffoldLanguage language) {
  if (is_python(language)) {
    return {"agent.py", "pyproject.toml", "identity.py", "memory.py", "sandbox/__init__.py", "tools/mcp.py", "py"};
  }
  return {"agent.ts", "package.json", "identity.ts", "memory.ts", "sandbox/index.ts", "tools/mcp.ts", "ts"};
}

// Lists one row per project entry in README order, then pads every path to the longest one so the
// comments line up. For a TypeScript project with a sandbox and no channels, the longest path is
// "sandbox/index.ts" (16 characters), so "agent.ts" gets 8 spaces of padding before the two spaces
// and `#`.
std::string project_tree(const ScaffoldInputs& in, const Paths& p) {
  std::vector<std::pair<std::string, std::string>> rows;
  rows.emplace_back(p.agent, fmt::format("{}(...) — required `name` is the deploy id",
                                         is_python(in.language) ? "define_cindral" : "defineCindral"));
  rows.emplace_back("instructions.md", "always-loaded system prompt");
  rows.emplace_back(p.manifest, "project dependencies");
  rows.emplace_back(".env", "API keys (Quillmere + model providers); never commit");
  rows.emplace_back(p.identity, "managed authentication");
  // The memory row appears only when a memory file is written; it is labelled "agent" for the
  // Agent option and "none" for the None option.
  if (in.memory != MemoryOption::Absent) {
    rows.emplace_back(p.memory,
                      fmt::format("durable memory (`{}` layer)", in.memory == MemoryOption::Agent ? "agent" : "none"));
  }
  if (in.sandbox) rows.emplace_back(p.sandbox, "managed Quillmere sandbox (delete `sandbox/` to opt out)");
  if (in.slack_channel) rows.emplace_back("channels/slack." + p.ext, "Slack messaging channel");
  if (in.github_channel) rows.emplace_back("channels/github." + p.ext, "GitHub channel (GitHub App set up on deploy)");
  rows.emplace_back("tools/", "optional custom tools");
  rows.emplace_back("middleware/", "optional middleware");
  rows.emplace_back("skills/", "optional skills synced to Quirehold");
  rows.emplace_back(p.mcp, "optional MCP server declaration");

  // Width is measured in bytes by size(), so the columns line up only for paths that are plain
  // ASCII.
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  std::string tree = in.directory_name + "/";
  for (const auto& [path, description] : rows) {
    // `{:<{}}` left-aligns the path in a field whose width is taken from the next argument.
    tree += fmt::format("\n  {:<{}}  # {}", path, width, description);
  }
  return tree;
}

// Arguments follow the slot order listed above kReadme; slot 0, the agent name, is used three
// times in the template.
std::string readme(const ScaffoldInputs& in, const Paths& p) {
  return fmt::format(kReadme, in.agent_name, project_tree(in, p), install_command(in.language), kEvaluateSection,
                     p.ext, is_python(in.language) ? kPythonNote : std::string_view{}, identity_section(p.identity),
                     memory_section(in, p.memory), sandbox_section(in, p.sandbox), p.mcp);
}

// ---------------------------------------------------------------------------------------
// Other texts

std::string instructions_text(const std::optional<std::string>& instructions) {
  // Trims ASCII whitespace from both ends and adds exactly one line end. For example, "  Be
  // terse.\n\n" becomes "Be terse.\n", and "   " falls through to the default.
  if (instructions) {
    auto trimmed = trim_ascii(*instructions);
    if (!trimmed.empty()) return std::string(trimmed) + "\n";
  }
  return std::string(kDefaultInstructions);
}

std::string agent_text(const ScaffoldInputs& in) {
  // Replaces the name marker first and then the model marker, each across the whole text.
  std::string text(is_python(in.language) ? kAgentPy : kAgentTs);
  text = replace_marker(text, std::string(kAgentNameMarker), in.agent_name);
  return replace_marker(text, std::string(kModelMarker), in.model);
}

// Joins one dependency entry per pin with ",\n", in the order the pins arrive. A TypeScript pin
// ("managed-cindrals", "1.2.3") gives `"managed-cindrals": "1.2.3"`, and in Python it gives
// `"managed-cindrals==1.2.3"`. Any other Python pin is written as name and version with nothing
// between them, so its version text carries its own operator. With no pins, the dependency list
// holds one empty line.
std::string manifest_text(const ScaffoldInputs& in) {
  std::string dependencies;
  for (const auto& [name, version] : in.runtime_packages) {
    if (!dependencies.empty()) dependencies += ",\n";
    if (!is_python(in.language)) {
      dependencies += fmt::format("    \"{}\": \"{}\"", name, version);
    } else if (name == kRuntimePackage) {
      dependencies += fmt::format("    \"{}=={}\"", name, version);
    } else {
      dependencies += fmt::format("    \"{}{}\"", name, version);
    }
  }
  if (is_python(in.language)) {
    return fmt::format(
        "[project]\n"
        "name = \"{}\"\n"
        "version = \"0.0.0\"\n"
        "description = \"A Managed Cindral project.\"\n"
        "requires-python = \">=3.11\"\n"
        "dependencies = [\n"
        "{}\n"
        "]\n"
        "\n"
        "[tool.vyr]\n"
        "python-version = \"3.14\"\n",
        in.agent_name, dependencies);
  }
  // Doubled braces are fmt escapes that yield the JSON object's literal braces; the agent name is
  // inserted without JSON escaping.
  return fmt::format(
      "{{\n"
      "  \"name\": \"{}\",\n"
      "  \"version\": \"0.0.0\",\n"
      "  \"private\": true,\n"
      "  \"type\": \"module\",\n"
      "  \"description\": \"A Managed Cindral project.\",\n"
      "  \"dependencies\": {{\n"
      "{}\n"
      "  }},\n"
      "  \"devDependencies\": {{\n"
      "    \"@types/node\": \"^26.1.1\"\n"
      "  }}\n"
      "}}\n",
      in.agent_name, dependencies);
}

// Only the Agent option declares a layer. Any other option yields `define_memory()` in Python and
// `defineMemory({})` in TypeScript, which gives the explicit memory file with no layer.
// scaffold_files calls this only when the option is not Absent.
std::string memory_text(const ScaffoldInputs& in) {
  std::string layers;
  if (in.memory == MemoryOption::Agent) {
    layers = is_python(in.language) ? "agent=MemoryLayer()" : "{ agent: memoryLayer() }";
  } else {
    layers = is_python(in.language) ? "" : "{}";
  }
  return replace_marker(std::string(is_python(in.language) ? kMemoryPy : kMemoryTs), std::string(kMemoryLayersMarker),
                        layers);
}

// Without a seed key, the line is `QUILLMERE_API_KEY=` with an empty value. Provider keys are
// written commented out, as `# OPENAI_API_KEY=  # OpenAI`, for the user to enable.
std::string env_text(const std::optional<std::string>& seed_key) {
  std::string text = fmt::format(
      "# Environment variables for your Managed Cindral.\n"
      "#\n"
      "# `vyr` loads this file on deploy and forwards non-reserved variables to the\n"
      "# deployment as secrets. Never commit real secrets.\n"
      "\n"
      "# QUILLMERE_API_KEY is required to deploy. Create one under\n"
      "# Settings > API Keys in Quillmere ({}).\n",
      kPlatformWebUrl);
  text += fmt::format("QUILLMERE_API_KEY={}\n", seed_key.value_or(""));
  text +=
      "\n# Model provider API keys. Uncomment the provider(s) your agent uses;\n"
      "# they are forwarded to your deployment so the model can authenticate.\n";
  static constexpr std::pair<std::string_view, std::string_view> kProviders[] = {
      {"OPENAI_API_KEY", "OpenAI"},       {"ANTHROPIC_API_KEY", "Anthropic"}, {"GOOGLE_API_KEY", "Google Gemini"},
      {"GROQ_API_KEY", "Groq"},           {"MISTRAL_API_KEY", "Mistral"},
  };
  for (const auto& [variable, provider] : kProviders) text += fmt::format("# {}=  # {}\n", variable, provider);
  return text;
}

}  // namespace

std::string replace_marker(const std::string& text, const std::string& marker, const std::string& value) {
  // An empty marker returns the text unchanged; find("") would match at every position, and the
  // loop would never advance past the text's end.
  if (marker.empty()) return text;
  std::string out;
  std::size_t pos = 0;
  // Copies the text between matches and appends value in place of each marker, then resumes after
  // the marker in the source text. For example, text "a__M__b__M__" with marker "__M__" and value
  // "Y" gives "aYbY".
  while (true) {
    auto hit = text.find(marker, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out += value;
    pos = hit + marker.size();
  }
  // Appends whatever follows the last match, or the whole text when there was none.
  out.append(text, pos);
  return out;
}

std::string install_command(ScaffoldLanguage language) { return is_python(language) ? "uv sync" : "npm install"; }

std::string quickstart_docs_url(ScaffoldLanguage language) {
  return std::string(is_python(language) ? kPythonQuickstart : kJavaScriptQuickstart);
}

std::string agent_file_name(ScaffoldLanguage language) { return is_python(language) ? "agent.py" : "agent.ts"; }

namespace {

// A request to a coding agent to use one of the maker's skills, with its install command and,
// for machines without npx, the skill file's address.
std::string skill_instruction(std::string_view request, std::string_view skill, std::string_view file_url) {
  // Produces five lines: the request, the npx command naming the skill, a blank line, the fallback
  // sentence and the file address. The last line has no line end.
  return fmt::format(
      "{}\n"
      "npx skills add {} --skill {} --yes\n"
      "\n"
      "If npx isn't installed, use the skill directly from:\n"
      "{}",
      request, kSkillsRepository, skill, file_url);
}

}  // namespace

std::string onboarding_prompt() {
  return skill_instruction("Build out my agent using the managed-cindrals skill:", "managed-cindrals", kSkillFileUrl);
}

std::string eval_skill_instruction() {
  return skill_instruction("Create Harbor eval tasks under evals/ using the eval-engineering skill:", "eval-engineering",
                           kEvalSkillFileUrl);
}

std::string evals_docs_url(ScaffoldLanguage language) {
  return std::string(is_python(language) ? kPythonEvalsDocs : kJavaScriptEvalsDocs);
}

std::vector<ScaffoldFile> scaffold_files(const ScaffoldInputs& in) {
  // Both the file list and the README's tree are built from this same Paths value.
  const Paths p = paths_for(in.language);
  const bool python = is_python(in.language);
  std::vector<ScaffoldFile> files;
  files.push_back({p.agent, agent_text(in)});
  files.push_back({"instructions.md", instructions_text(in.instructions)});
  files.push_back({p.manifest, manifest_text(in)});
  // Only TypeScript projects get a tsconfig; Python has no counterpart.
  if (!python) files.push_back({"tsconfig.json", std::string(kTsconfig)});
  files.push_back({p.identity, std::string(python ? kIdentityPy : kIdentityTs)});
  if (in.memory != MemoryOption::Absent) files.push_back({p.memory, memory_text(in)});
  if (in.sandbox) files.push_back({p.sandbox, std::string(python ? kSandboxPy : kSandboxTs)});
  files.push_back({"README.md", readme(in, p)});
  // The ignore rule first: a key never stands in a folder that lacks the rule covering it, even
  // when a later write fails (a full disk) and leaves the project half-written.
  files.push_back({".gitignore", std::string(kGitignore)});
  files.push_back({".env", env_text(in.seed_key)});
  return files;
}

}  // namespace vyr::init
