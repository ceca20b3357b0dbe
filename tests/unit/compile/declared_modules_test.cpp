/*
 * Tests how declared modules are found in a project: which files in a directory count as source
 * modules, small path and quoting helpers, sandbox module lookup, and extraction of MCP, connector
 * and channel declarations, including which channel providers get ingress. Layouts are either
 * built by hand through listed, without touching disk, or discovered from scratch projects written
 * into a temp dir. Extraction and the ingress scripts run with a real Python interpreter.
 */
#include "compile/declared_modules.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "extract_test_support.hpp"
#include "support/run_vyr.hpp"

namespace vyr::compile {
namespace {

using test::error_text;
using test::python3;
namespace fs = std::filesystem;

// Builds a layout without the file system. root points nowhere, so a helper that read files would
// fail, and the entry follows the language.
ProjectLayout listed(ProjectLanguage language, std::vector<fs::path> files) {
  ProjectLayout layout;
  layout.root = "/nonexistent";
  layout.entry = language == ProjectLanguage::Python ? "agent.py" : "agent.ts";
  // Discovery lists files sorted component by component; look-ups rely on that order.
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) { return a.compare(b) < 0; });
  layout.files = std::move(files);
  layout.language = language;
  return layout;
}

// Only direct children with the language's source extensions count. Test and spec modules are
// dropped whatever their case, but testing.ts is kept, and files in subdirectories or in the
// sibling channelsx are excluded.
TEST(DeclaredModules, SourceModulesOfADirectory) {
  auto ts = listed(ProjectLanguage::TypeScript,
                   {"channels/a.ts", "channels/b.tsx", "channels/c.mts", "channels/d.cts", "channels/e.js", "channels/f.py",
                    "channels/slack.test.ts", "channels/Slack.Spec.tsx", "channels/test_x.ts", "channels/x_test.ts",
                    "channels/testing.ts", "channels/sub/g.ts", "channelsx/h.ts", "i.ts"});
  EXPECT_EQ(source_modules_in_dir(ts, "channels"),
            (std::vector<fs::path>{"channels/a.ts", "channels/b.tsx", "channels/c.mts", "channels/d.cts", "channels/testing.ts"}));
  auto py = listed(ProjectLanguage::Python, {"connectors/__init__.py", "connectors/github.py", "connectors/github.ts",
                                             "connectors/TEST_GH.py", "connectors/gh_test.py", "connectors/x.pyi"});
  // For Python, __init__.py, .pyi stubs, files of the other language and test modules are all
  // excluded, and a directory with no files yields an empty list.
  EXPECT_EQ(source_modules_in_dir(py, "connectors"), (std::vector<fs::path>{"connectors/github.py"}));
  EXPECT_TRUE(source_modules_in_dir(py, "channels").empty());
}

// An MCP declaration must be exactly tools/mcp with a source extension, placed under the project
// root.
TEST(DeclaredModules, SmallHelpers) {
  EXPECT_TRUE(is_mcp_declaration_module("tools/mcp.ts"));
  EXPECT_TRUE(is_mcp_declaration_module("tools/mcp.py"));
  EXPECT_FALSE(is_mcp_declaration_module("tools/mcp_extra.ts"));
  EXPECT_FALSE(is_mcp_declaration_module("src/tools/mcp.ts"));
  EXPECT_FALSE(is_mcp_declaration_module("mcp.ts"));

  EXPECT_EQ(quote_string_literal("plain é"), "\"plain é\"");
  EXPECT_EQ(quote_string_literal("a\"b\\c\t\n\r\x01\x1f"), "\"a\\\"b\\\\c\\t\\n\\r\\u0001\\u001f\"");

  // Sorted, as discovery lists them.
  std::vector<fs::path> files{"agent.ts", "sandbox/setup.sh", "skills/a/SKILL.md"};
  EXPECT_TRUE(project_has_top_dir(files, "skills"));
  EXPECT_TRUE(project_has_top_dir(files, "sandbox"));
  EXPECT_FALSE(project_has_top_dir(files, "a"));
  // A plain file at the top level also passes, so the check is on the first path component and not
  // on whether it is a directory.
  EXPECT_TRUE(project_has_top_dir(files, "agent.ts"));
  EXPECT_FALSE(project_has_top_dir({}, "skills"));

  auto ts = listed(ProjectLanguage::TypeScript, {"sandbox/__init__.py", "sandbox/index.tsx", "sandbox/index.mts"});
  // In a TypeScript layout the .py file is ignored, and index.tsx is chosen over index.mts even
  // though it sorts after it. A Python layout with only a .ts sandbox has neither a module nor a
  // setup script.
  EXPECT_EQ(find_sandbox_module(ts), fs::path("sandbox/index.tsx"));
  auto py = listed(ProjectLanguage::Python, {"sandbox/index.ts"});
  EXPECT_EQ(find_sandbox_module(py), std::nullopt);
  EXPECT_EQ(read_sandbox_setup_script(py), std::nullopt);
}

// One run of the Python ingress script answers every source. nullopt means no ingress, and
// "INGRESS <provider>" means a known provider call was reached through an alias or an assignment
// chain. A bare "INGRESS" means a channel whose value cannot be resolved, including a cycle.
TEST(ChannelIngress, Python) {
  struct Case {
    const char* source;
    std::optional<std::string> answer;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"channel = channels.slack()\n", "INGRESS slack"},
      {"from managed_cindrals import channels as ch\nchannel: Channel = ch.github()\n", "INGRESS github"},
      {"import managed_cindrals as m\nchannel = m.channels.linear()\n", "INGRESS linear"},
      {"import managed_cindrals\nchannel = managed_cindrals.channels.slack()\n", "INGRESS slack"},
      {"channel = other.slack()\n", std::nullopt},
      {"channel = channels.discord()\n", std::nullopt},
      {"channel = build()\nchannel = channels.linear(team='x')\n", "INGRESS linear"},
      {"channel = imported_channel\n", "INGRESS"},
      {"a = channels.slack()\nb = a\nchannel = b\n", "INGRESS slack"},
      {"channel = 'slack'\n", std::nullopt},
      {"a = b\nb = a\nchannel = a\n", "INGRESS"},
  };
  std::vector<std::string> sources;
  for (const auto& c : cases) sources.emplace_back(c.source);
  auto answers = test::run_script_over_sources(channel_ingress_script(), sources);
  ASSERT_EQ(answers.size(), sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) EXPECT_EQ(answers[i], cases[i].answer) << sources[i];

  // The connector script answers nullopt both for a direct call and for an imported value.
  auto connectors = test::run_script_over_sources(connector_ingress_script(),
                                                  {"connector = slack_connector(events=True)\n", "connector = imported\n"});
  EXPECT_EQ(connectors, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
}

// A scratch project with the given files.
struct Project {
  // Writes each path and text into a fresh temp dir, and layout() runs the real discovery over it.
  vyr::test::TempDir dir;
  Project(std::initializer_list<std::pair<const char*, const char*>> files) {
    for (const auto& [path, text] : files) dir.write(path, text);
  }
  ProjectLayout layout() const { return discover_project(dir.path()); }
};

// Renders module paths, then providers, then flags for any ingress and for Slack ingress, so a
// single string compares the whole result.
std::string describe(const ChannelDeclarations& d) {
  std::string out;
  for (const auto& m : d.modules) out += m.generic_string() + " ";
  out += "providers:";
  for (const auto& p : d.providers) out += " " + p;
  if (d.any_ingress) out += " | any";
  if (d.slack_ingress) out += " | slack";
  return out;
}

// An unresolved channel sets both flags, as if it could be Slack. A re-export, a binding without a
// value, or an import from anywhere but managed-cindrals gives no providers. A module without a
// channel export is not listed.
TEST(ChannelIngress, TypeScript) {
  struct Case {
    const char* source;
    const char* want;
  };
  const Case cases[] = {
      {"export const channel = channels.slack({});", "channels/c.ts providers: slack | any | slack"},
      {"import { channels as ch } from 'managed-cindrals';\nexport const channel = ch.github({});",
       "channels/c.ts providers: github | any"},
      {"import * as m from 'managed-cindrals';\nexport const channel = m.channels.linear({}) satisfies Channel;",
       "channels/c.ts providers: linear | any"},
      {"import * as m from './local';\nexport const channel = m.channels.linear({});", "channels/c.ts providers:"},
      {"export const channel = other.slack({});", "channels/c.ts providers:"},
      {"export const channel = channels.discord({});", "channels/c.ts providers:"},
      {"import { imported } from './x';\nexport const channel = imported;", "channels/c.ts providers: | any | slack"},
      {"const a = channels.github({});\nconst b = a;\nconst c = (b as Channel);\nexport { c as channel };",
       "channels/c.ts providers: github | any"},
      {"const a = b;\nconst b = a;\nexport const channel = a;", "channels/c.ts providers: | any | slack"},
      {"export let channel;", "channels/c.ts providers:"},
      {"export function helper() {}", "providers:"},
      {"export { channel } from './elsewhere';", "channels/c.ts providers:"},
  };
  auto python = python3();
  for (const auto& c : cases) {
    Project project{{"agent.ts", "export const agent = 1;"}, {"channels/c.ts", c.source}};
    EXPECT_EQ(describe(extract_channels(project.layout(), python)), c.want) << c.source;
  }
  // Ten identifiers in a row are too many to follow: the channel counts as unresolved ingress.
  std::string chain = "const v0 = channels.github({});\n";
  // v0 holds the call and v1 to v9 each alias the one before. Exporting v8 takes nine hops and
  // still resolves to github, while v9 is past the limit.
  for (int i = 1; i <= 9; ++i) chain += fmt::format("const v{} = v{};\n", i, i - 1);
  Project nine_hops{{"agent.ts", ""}, {"channels/c.ts", (chain + "export const channel = v8;").c_str()}};
  EXPECT_EQ(describe(extract_channels(nine_hops.layout(), python)), "channels/c.ts providers: github | any");
  Project ten_hops{{"agent.ts", ""}, {"channels/c.ts", (chain + "export const channel = v9;").c_str()}};
  EXPECT_EQ(describe(extract_channels(ten_hops.layout(), python)), "channels/c.ts providers: | any | slack");
}

// The Python and TypeScript fixtures declare the same things, so both languages must give matching
// MCP, channel and sandbox results and the same setup script.
TEST(DeclaredModules, EquivalentProjects) {
  auto python = python3();
  auto root = vyr::test::fixtures_dir() / "extract" / "modules";
  auto py = discover_project(root / "python");
  auto ts = discover_project(root / "typescript");

  // The connectors/ module is reported alongside tools/mcp, and connector_ingress stays false.
  EXPECT_EQ(extract_mcp_declaration(py, python), (McpDeclaration{{"tools/mcp.py", "connectors/github.py"}, false}));
  EXPECT_EQ(extract_mcp_declaration(ts, python), (McpDeclaration{{"tools/mcp.ts", "connectors/github.ts"}, false}));

  auto py_channels = extract_channels(py, python);
  auto ts_channels = extract_channels(ts, python);
  EXPECT_EQ(describe(py_channels), "channels/release.py channels/slack.py providers: github slack | any | slack");
  EXPECT_EQ(describe(ts_channels), "channels/release.ts channels/slack.ts providers: github slack | any | slack");

  EXPECT_EQ(find_sandbox_module(py), fs::path("sandbox/__init__.py"));
  EXPECT_EQ(find_sandbox_module(ts), fs::path("sandbox/index.ts"));
  EXPECT_EQ(read_sandbox_setup_script(py), "#!/bin/sh\npip install ripgrep\n");
  EXPECT_EQ(read_sandbox_setup_script(ts), read_sandbox_setup_script(py));
}

// Each case runs MCP and channel extraction on its project. An error is prefixed with "error: "
// and compared by prefix only, because parse errors carry a position and a message. A success must
// match exactly.
TEST(DeclaredModules, McpAndConnectorRefusals) {
  struct Case {
    const char* name;
    Project project;
    std::string want;  // describe-like text or "error: ..."
  };
  Case cases[] = {
      {"default export only", Project{{"agent.ts", ""}, {"tools/mcp.ts", "export default defineMcp({});"}},
       "error: tools/mcp.ts has a default export but no `mcp` export. MCP is collected by name: write `export const mcp "
       "= defineMcp(...)`."},
      {"no export", Project{{"agent.ts", ""}, {"tools/mcp.ts", "const mcp = defineMcp({});"}},
       "error: tools/mcp.ts must export a named `mcp` declaration: write `export const mcp = defineMcp(...)` "
       "(TypeScript) or `mcp = define_mcp(...)` (Python)."},
      {"python without binding", Project{{"agent.py", ""}, {"tools/mcp.py", "def mcp():\n    pass\n"}},
       "error: tools/mcp.py must export a named `mcp` declaration: write `export const mcp = defineMcp(...)` "
       "(TypeScript) or `mcp = define_mcp(...)` (Python)."},
      {"python imported binding", Project{{"agent.py", ""}, {"tools/mcp.py", "from .servers import mcp\n"}}, "tools/mcp.py"},
      {"tsx candidate", Project{{"agent.ts", ""}, {"tools/mcp.tsx", "export function mcp() {}"}}, "tools/mcp.tsx"},
      {"connector default export", Project{{"agent.ts", ""}, {"connectors/gh.ts", "export default githubConnector();"}},
       "error: connectors/gh.ts has a default export but no `connector` export. Connectors are collected by name: "
       "write `export const connector = defineMcp(...)`."},
      {"channel default export", Project{{"agent.ts", ""}, {"channels/s.ts", "export default channels.slack({});"}},
       "error: channels/s.ts has a default export but no `channel` export. Channels are collected by name: write "
       "`export const channel = channels.<provider>(...)`."},
      {"connector imported", Project{{"agent.ts", ""}, {"connectors/gh.ts", "import { c } from './c';\nexport const connector = c;"}},
       "connectors/gh.ts | ingress"},
      {"connector literal call", Project{{"agent.ts", ""}, {"connectors/gh.ts", "export const connector = defineMcp({});"}},
       "connectors/gh.ts"},
      {"connector without value", Project{{"agent.ts", ""}, {"connectors/gh.ts", "export function connector() {}"}},
       "connectors/gh.ts"},
      {"python connector", Project{{"agent.py", ""}, {"connectors/gh.py", "connector = imported_connector\n"}},
       "connectors/gh.py"},
      {"python connector syntax error", Project{{"agent.py", ""}, {"connectors/gh.py", "connector = (\n"}},
       "error: failed to parse connectors/gh.py:1:"},
      {"ts parse error", Project{{"agent.ts", ""}, {"channels/s.ts", "export const channel = ;"}},
       "error: failed to parse channels/s.ts:1:"},
  };
  auto python = python3();
  for (auto& c : cases) {
    std::string got;
    if (auto error = error_text([&] {
          auto layout = c.project.layout();
          auto mcp = extract_mcp_declaration(layout, python);
          extract_channels(layout, python);
          for (const auto& m : mcp.modules) got += (got.empty() ? "" : " ") + m.generic_string();
          if (mcp.connector_ingress) got += " | ingress";
        }); !error.empty()) {
      got = "error: " + error;
    }
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.name;
    if (c.want.rfind("error: ", 0) != 0) {
      EXPECT_EQ(got, c.want) << c.name;
    }
  }
}

}  // namespace
}  // namespace vyr::compile
