/*
 * Checks the scaffold generator from the outside. Each test starts from the shared inputs()
 * baseline, changes one or two options, calls scaffold_files and inspects the returned list of
 * paths and contents. Small helpers pull out the path order, look a file up by path, split text
 * into lines and test suffixes. With these the assertions pin the write order, exact line counts,
 * a single trailing line end, name and model substitution, and README and .env details. Python
 * outputs also go through a syntax checker, and onboarding_prompt is checked for its opening, its
 * middle and its missing final line end.
 */
#include "init/scaffold_templates.hpp"

#include <gtest/gtest.h>

#include "support/python_syntax.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace vyr::init {
namespace {

// Baseline shared by every test: agent and directory share one name, the model is the default, and
// one runtime package is pinned to a version. Every other field keeps whatever ScaffoldInputs
// defaults to.
ScaffoldInputs inputs(ScaffoldLanguage language) {
  ScaffoldInputs in;
  in.language = language;
  in.agent_name = "my-agent";
  in.directory_name = "my-agent";
  in.model = kDefaultModel;
  in.runtime_packages = {{"managed-cindrals", "0.0.1"}};
  return in;
}

// Keeps only the paths, in the order scaffold_files returned them, so the whole write order can be
// compared as one vector.
std::vector<std::string> paths(const std::vector<ScaffoldFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.path);
  return out;
}

// Returns a reference into the given vector, so that vector must live as long as the result is
// used. The first file with a matching path wins. A missing path throws, and gtest reports the
// throw as a failed test.
const std::string& content(const std::vector<ScaffoldFile>& files, const std::string& path) {
  auto it = std::find_if(files.begin(), files.end(), [&](const ScaffoldFile& f) { return f.path == path; });
  if (it == files.end()) throw std::runtime_error("no file " + path);
  return it->content;
}

// Splits on '\n' and drops it; a final line end adds no empty line. For example, "a\nb\n" gives
// two lines, "a\n\nb" gives three with an empty middle one, and "" gives none, so the counts in
// these tests count text lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The size check runs first, so the compare offset cannot wrap around when the suffix is longer
// than the text.
bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// TypeScript with agent memory and the default sandbox shows the full order. Python with no
// sandbox and memory left unset writes neither a sandbox nor a memory file, and the remaining
// files keep the same relative order.
TEST(ScaffoldFiles, WriteOrderPerLanguageAndOptions) {
  auto ts = inputs(ScaffoldLanguage::TypeScript);
  ts.memory = MemoryOption::Agent;
  EXPECT_EQ(paths(scaffold_files(ts)),
            (std::vector<std::string>{"agent.ts", "instructions.md", "package.json", "tsconfig.json", "identity.ts",
                                      "memory.ts", "sandbox/index.ts", "README.md", ".gitignore", ".env"}));

  auto py = inputs(ScaffoldLanguage::Python);
  py.sandbox = false;
  EXPECT_EQ(paths(scaffold_files(py)), (std::vector<std::string>{"agent.py", "instructions.md", "pyproject.toml",
                                                                 "identity.py", "README.md", ".gitignore", ".env"}));
}

// Runs every language and memory option with both channels on.
TEST(ScaffoldFiles, EveryFileEndsWithOneLineEndAndHoldsNoPlaceholder) {
  for (auto language : {ScaffoldLanguage::TypeScript, ScaffoldLanguage::Python}) {
    for (auto memory : {MemoryOption::Absent, MemoryOption::Agent, MemoryOption::None}) {
      auto in = inputs(language);
      in.memory = memory;
      in.slack_channel = in.github_channel = true;
      for (const auto& f : scaffold_files(in)) {
        SCOPED_TRACE(f.path);
        // Together with the next check this means exactly one '\n' at the end: ending in "\n" but
        // not in "\n\n".
        EXPECT_TRUE(ends_with(f.content, "\n"));
        EXPECT_FALSE(ends_with(f.content, "\n\n"));
        EXPECT_EQ(f.content.find("__VYR_"), std::string::npos);
      }
    }
  }
}

// The line counts the templates are fixed to; a stray or lost line shows up here.
TEST(ScaffoldFiles, TemplateLineCounts) {
  // TypeScript uses agent memory and Python uses none, so the two memory counts below belong to
  // different variants, and both are 24.
  auto ts = inputs(ScaffoldLanguage::TypeScript);
  ts.memory = MemoryOption::Agent;
  auto py = inputs(ScaffoldLanguage::Python);
  py.memory = MemoryOption::None;
  auto ts_files = scaffold_files(ts);
  auto py_files = scaffold_files(py);
  struct Case {
    const std::vector<ScaffoldFile>* files;
    std::string path;
    std::size_t lines;
  };
  // Each case names one of the two generated sets. Counts come from lines_of, so the final line
  // end is not counted.
  for (const auto& c : std::vector<Case>{
           {&ts_files, "agent.ts", 6},        {&py_files, "agent.py", 6},
           {&ts_files, "tsconfig.json", 15},  {&ts_files, "identity.ts", 13},
           {&py_files, "identity.py", 10},    {&ts_files, "memory.ts", 24},
           {&py_files, "memory.py", 24},      {&ts_files, "sandbox/index.ts", 14},
           {&py_files, "sandbox/__init__.py", 17}, {&ts_files, ".gitignore", 19},
           {&py_files, ".env", 16},           {&ts_files, "package.json", 13},
           {&py_files, "pyproject.toml", 11},
       }) {
    EXPECT_EQ(lines_of(content(*c.files, c.path)).size(), c.lines) << c.path;
  }
}

// The model value looks like a name token, yet the expected output keeps it verbatim. So the model
// is inserted after the name and its text is not expanded again.
TEST(ScaffoldFiles, AgentFileTakesNameThenModelWithoutReexpanding) {
  auto in = inputs(ScaffoldLanguage::Python);
  in.model = "custom:__VYR_AGENT_NAME__";
  EXPECT_EQ(content(scaffold_files(in), "agent.py"),
            "from managed_cindrals import define_cindral\n\nagent = define_cindral(\n    name=\"my-agent\",\n"
            "    model=\"custom:__VYR_AGENT_NAME__\",\n)\n");
  // Only language and model differ from the Python run, and the same name appears in TypeScript
  // call syntax.
  in.language = ScaffoldLanguage::TypeScript;
  in.model = "openai:gpt-4o";
  EXPECT_EQ(content(scaffold_files(in), "agent.ts"),
            "import { defineCindral } from \"managed-cindrals\";\n\nexport const agent = defineCindral({\n"
            "  name: \"my-agent\",\n  model: \"openai:gpt-4o\",\n});\n");
}

// Absent, empty or whitespace-only instructions fall back to the default text. Otherwise
// surrounding whitespace is trimmed and exactly one '\n' is appended, while inner blank lines
// stay: "  Be brief.  \n" becomes "Be brief.\n".
TEST(ScaffoldFiles, InstructionsAreTrimmedOrDefault) {
  struct Case {
    std::optional<std::string> given;
    std::string written;
  };
  const std::string fallback = "# Assistant\n\nYou are a helpful assistant.\n";
  // Pins the fallback's length, so an edit to the default text is noticed here too.
  ASSERT_EQ(fallback.size(), 42u);
  for (const auto& c : std::vector<Case>{{std::nullopt, fallback},
                                         {"", fallback},
                                         {" \n\t ", fallback},
                                         {"  Be brief.  \n", "Be brief.\n"},
                                         {"Line one\n\nLine two", "Line one\n\nLine two\n"}}) {
    auto in = inputs(ScaffoldLanguage::TypeScript);
    in.instructions = c.given;
    EXPECT_EQ(content(scaffold_files(in), "instructions.md"), c.written);
  }
}

// package.json gets the runtime package as a JSON dependency entry.
TEST(ScaffoldFiles, ManifestDependencyLines) {
  auto ts = inputs(ScaffoldLanguage::TypeScript);
  EXPECT_NE(content(scaffold_files(ts), "package.json").find("  \"dependencies\": {\n    \"managed-cindrals\": \"0.0.1\"\n  },\n"),
            std::string::npos);
  auto py = inputs(ScaffoldLanguage::Python);
  // In pyproject.toml the packages keep the given order. ">=1" is appended as it stands, while the
  // bare "2.0.0" gets "==" in front.
  py.runtime_packages = {{"extra", ">=1"}, {"managed-cindrals", "2.0.0"}};
  EXPECT_NE(content(scaffold_files(py), "pyproject.toml")
                .find("dependencies = [\n    \"extra>=1\",\n    \"managed-cindrals==2.0.0\"\n]\n"),
            std::string::npos);
}

// Only the last line of each memory file depends on the option: Agent declares one agent layer,
// and None declares an empty memory definition.
TEST(ScaffoldFiles, MemoryLayersPerOption) {
  struct Case {
    ScaffoldLanguage language;
    MemoryOption memory;
    std::string path;
    std::string last_line;
  };
  for (const auto& c : std::vector<Case>{
           {ScaffoldLanguage::TypeScript, MemoryOption::Agent, "memory.ts",
            "export const memory = defineMemory({ agent: memoryLayer() });"},
           {ScaffoldLanguage::TypeScript, MemoryOption::None, "memory.ts", "export const memory = defineMemory({});"},
           {ScaffoldLanguage::Python, MemoryOption::Agent, "memory.py", "memory = define_memory(agent=MemoryLayer())"},
           {ScaffoldLanguage::Python, MemoryOption::None, "memory.py", "memory = define_memory()"},
       }) {
    auto in = inputs(c.language);
    in.memory = c.memory;
    EXPECT_EQ(lines_of(content(scaffold_files(in), c.path)).back(), c.last_line);
  }
}

// Without a sandbox the README swaps the sandbox paragraph for a note on adding one. The tree
// still lists the optional tools and skills entries.
TEST(ScaffoldFiles, NoSandboxChangesReadmeAndTree) {
  auto in = inputs(ScaffoldLanguage::TypeScript);
  in.sandbox = false;
  auto readme = content(scaffold_files(in), "README.md");
  EXPECT_NE(readme.find("This project has no sandbox: VYR only provisions one when a declaration\n"
                        "is present. Add `sandbox/index.ts` to give the agent a managed execution\n"),
            std::string::npos);
  EXPECT_EQ(readme.find("managed Quillmere sandbox (delete"), std::string::npos);
  EXPECT_NE(readme.find("  tools/mcp.ts     # optional MCP server declaration\n"), std::string::npos);
  EXPECT_NE(readme.find("  skills/          # optional skills synced to Quirehold\n"), std::string::npos);
}

TEST(ScaffoldFiles, TreeAlignsDescriptionsAndListsChannels) {
  auto in = inputs(ScaffoldLanguage::Python);
  in.directory_name = "bot";
  in.memory = MemoryOption::Agent;
  in.slack_channel = true;
  in.github_channel = true;
  auto readme = content(scaffold_files(in), "README.md");
  // The +8 skips the eight characters of "```text\n"; the tree ends before the closing fence.
  auto start = readme.find("```text\n") + 8;
  auto tree = lines_of(readme.substr(start, readme.find("\n```", start) - start));
  ASSERT_EQ(tree.front(), "bot/");
  // The longest path, sandbox/__init__.py, sets the description column: 2 indent + 19 characters +
  // 2 spaces = 23. Every line after the root must put its "# " there.
  const std::size_t column = 2 + std::string("sandbox/__init__.py").size() + 2;
  for (std::size_t i = 1; i < tree.size(); ++i) {
    EXPECT_EQ(tree[i].find("# "), column) << tree[i];
  }
  EXPECT_EQ(tree[6], "  memory.py            # durable memory (`agent` layer)");
  EXPECT_EQ(tree[8], "  channels/slack.py    # Slack messaging channel");
  EXPECT_EQ(tree[9], "  channels/github.py   # GitHub channel (GitHub App set up on deploy)");
  // With agent memory and both channels, the tree holds the root plus 13 entries.
  EXPECT_EQ(tree.size(), 14u);
}

TEST(ScaffoldFiles, ReadmeUsesAgentNameTwiceAndPythonNote) {
  auto py = inputs(ScaffoldLanguage::Python);
  // The agent name appears in the top heading and, with a -dev suffix, in the deploy command.
  py.agent_name = py.directory_name = "helper";
  auto readme = content(scaffold_files(py), "README.md");
  EXPECT_EQ(readme.rfind("# helper\n", 0), 0u);
  EXPECT_NE(readme.find("vyr deploy --name helper-dev --deployment-type dev\n"), std::string::npos);
  // Only the Python README carries the uv note and a uv sync step before the Evaluate section.
  EXPECT_NE(readme.find("```\n\nFor Python projects, `vyr dev` requires `uv` on `PATH`"), std::string::npos);
  EXPECT_NE(readme.find("global `tessarine` command.\n\n## Identity\n"), std::string::npos);
  EXPECT_NE(readme.find("```bash\nuv sync\n```\n\n## Evaluate\n"), std::string::npos);

  // The TypeScript README leaves out the Python note, shows vyr dev right before Identity, and
  // names the agent memory layer although memory is unset here.
  auto ts = inputs(ScaffoldLanguage::TypeScript);
  auto ts_readme = content(scaffold_files(ts), "README.md");
  EXPECT_EQ(ts_readme.find("For Python projects"), std::string::npos);
  EXPECT_NE(ts_readme.find("```bash\nvyr dev\n```\n\n## Identity\n"), std::string::npos);
  EXPECT_NE(ts_readme.find("`memory.ts` exporting `defineMemory({ agent: memoryLayer() })` to mount"),
            std::string::npos);
}

// Without seed_key the key line at index 7 ends right after '='. With a seed key, the key is
// written after it on the same line. Commented-out provider lines follow, and one of them is the
// last line.
TEST(ScaffoldFiles, EnvSeedsTheKey) {
  auto in = inputs(ScaffoldLanguage::TypeScript);
  auto without = lines_of(content(scaffold_files(in), ".env"));
  EXPECT_EQ(without[7], "QUILLMERE_API_KEY=");
  in.seed_key = "qm_secret";
  auto with = lines_of(content(scaffold_files(in), ".env"));
  EXPECT_EQ(with[7], "QUILLMERE_API_KEY=qm_secret");
  EXPECT_EQ(with[11], "# OPENAI_API_KEY=  # OpenAI");
  EXPECT_EQ(with.back(), "# MISTRAL_API_KEY=  # Mistral");
}

// Collects the .py files from an agent-memory run and a no-memory run, eight files in all. An
// empty error string means every one of them parsed.
TEST(ScaffoldFiles, PythonFilesParse) {
  std::vector<std::pair<std::string, std::string>> sources;
  for (auto memory : {MemoryOption::Agent, MemoryOption::None}) {
    auto in = inputs(ScaffoldLanguage::Python);
    in.memory = memory;
    for (const auto& f : scaffold_files(in)) {
      if (f.path.ends_with(".py")) sources.emplace_back(f.path, f.content);
    }
  }
  ASSERT_EQ(sources.size(), 8u);
  EXPECT_EQ(test::python_syntax_errors(sources), "");
}

// The prompt opens with the skill install command and, unlike the scaffolded files, must not end
// with '\n'.
TEST(OnboardingPrompt, HasNoFinalLineEnd) {
  auto prompt = onboarding_prompt();
  EXPECT_EQ(prompt.rfind("Build out my agent using the managed-cindrals skill:\nnpx skills add ", 0), 0u);
  EXPECT_NE(prompt.find(" --skill managed-cindrals --yes\n\nIf npx isn't installed, use the skill directly from:\n"),
            std::string::npos);
  EXPECT_NE(prompt.back(), '\n');
}

}  // namespace
}  // namespace vyr::init
