/*
 * Checks how project file paths become import specifiers for the generated code in each language,
 * which Python file names are refused, and which directory is taken to hold the agent's sources.
 */
#include "compile/module_paths.hpp"

#include <gtest/gtest.h>

#include "util/error.hpp"

namespace vyr::compile {
namespace {

TEST(ModuleSpecifier, FormsImportSpecifiersPerLanguage) {
  struct Case {
    const char* path;
    ProjectLanguage language;
    const char* specifier;
    const char* sandbox;
  };
  auto py = ProjectLanguage::Python;
  auto ts = ProjectLanguage::TypeScript;
  // Python paths turn slashes into dots and drop the extension, and only the sandbox form reduces
  // a package's __init__ to the package name; TypeScript paths gain a leading ./ and keep index in
  // both forms.
  for (const auto& c : {Case{"agent.py", py, "agent", "agent"}, Case{"tools/mcp.py", py, "tools.mcp", "tools.mcp"},
                        Case{"sandbox/__init__.py", py, "sandbox.__init__", "sandbox"},
                        Case{"agent.ts", ts, "./agent", "./agent"},
                        Case{"_vyr_connectors.ts", ts, "./_vyr_connectors", "./_vyr_connectors"},
                        Case{"sandbox/index.ts", ts, "./sandbox/index", "./sandbox/index"},
                        Case{"channels/my-bot.ts", ts, "./channels/my-bot", "./channels/my-bot"}}) {
    EXPECT_EQ(module_specifier(c.path, c.language), c.specifier) << c.path;
    EXPECT_EQ(sandbox_module_specifier(c.path, c.language), c.sandbox) << c.path;
  }
}

TEST(ModuleSpecifier, RefusesPythonFileNamesThatCannotBeImported) {
  // These are refused for a hyphen, a leading digit, a keyword, a dot inside the stem and a space
  // in a directory name; the error chain must carry both the outer message naming the path and the
  // inner reason.
  for (const char* path : {"channels/my-bot.py", "connectors/2fa.py", "channels/class.py", "channels/a.b.py",
                           "my tools/x.py"}) {
    try {
      module_specifier(path, ProjectLanguage::Python);
      ADD_FAILURE() << path << " was accepted";
    } catch (const Error& e) {
      EXPECT_NE(e.chain_text().find(std::string(path) + " cannot be imported by the generated Python modules"),
                std::string::npos)
          << e.chain_text();
      EXPECT_NE(e.chain_text().find("is not a valid Python module name"), std::string::npos);
    }
  }
  EXPECT_EQ(module_specifier("channels/my_bot2.py", ProjectLanguage::Python), "channels.my_bot2");
}

TEST(AgentSourceDir, IsTheEntryFilesDirectory) {
  ProjectLayout layout;
  layout.root = "/p";
  layout.entry = "agent.ts";
  // The entry's parent joined to the root, so an entry at the top gives the root itself.
  EXPECT_EQ(agent_source_dir(layout), std::filesystem::path("/p"));
  layout.entry = "src/agent.ts";
  EXPECT_EQ(agent_source_dir(layout), std::filesystem::path("/p/src"));
}

}  // namespace
}  // namespace vyr::compile
