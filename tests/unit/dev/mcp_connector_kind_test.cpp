// Which connector modules the dev panel labels as MCP connectors, in both languages.
#include "dev/mcp_connector_kind.hpp"

#include <gtest/gtest.h>

#include "compile/compile.hpp"
#include "support/error_text.hpp"
#include "support/temp_dir.hpp"

namespace vyr::dev {
namespace {

// `count` constants, each naming the one before; the first holds the call.
std::string const_chain(const std::string& call, int count) {
  // The module imports `connectors` from the package and puts the call in c1, so the only thing
  // that changes between cases is the length of the chain.
  std::string text = "import { connectors } from \"managed-cindrals\";\nconst c1 = " + call + ";\n";
  // For count 3 this appends "const c2 = c1;" and "const c3 = c2;". With count 1 the loop body
  // never runs and the export names c1 directly.
  for (int i = 2; i <= count; ++i) text += "const c" + std::to_string(i) + " = c" + std::to_string(i - 1) + ";\n";
  // The exported `connector` names the last constant, so the resolver has to follow count-1 name
  // hops back to the call.
  return text + "export const connector = c" + std::to_string(count) + ";\n";
}

// A kind is expected only when the exported `connector` resolves to an MCP call. Renames, `as`
// casts and `!` are seen through, and a named import counts even when it comes from "x". A
// namespace import counts only for the package itself. The case pair of eight and nine constants
// puts the limit of the chain walk at eight.
TEST(McpConnectorKind, TypeScript) {
  struct Case {
    std::string name;
    std::string source;
    bool mcp;
  };
  const std::string mcp_call = "connectors.mcp({ servers: {} })";
  for (const auto& c : std::vector<Case>{
           {"named import", "import { defineMcp } from \"managed-cindrals\";\nexport const connector = defineMcp({});\n", true},
           {"renamed import, wrapped", "import { defineMcp as m } from \"x\";\nexport const connector = (m({}) as any)!;\n", true},
           {"namespace", "import * as mc from \"managed-cindrals\";\nexport const connector = mc.defineMcp({});\n", true},
           {"namespace connectors", "import * as mc from \"managed-cindrals\";\nexport const connector = mc.connectors.mcp({});\n", true},
           {"namespace of another package", "import * as mc from \"other\";\nexport const connector = mc.defineMcp({});\n", false},
           {"local function of that name", "function defineMcp(x: unknown) { return x; }\nexport const connector = defineMcp({});\n", false},
           {"export list", "import { defineMcp } from \"managed-cindrals\";\nconst c = defineMcp({});\nexport { c as connector };\n", true},
           {"eight constants", const_chain(mcp_call, 8), true},
           {"nine constants", const_chain(mcp_call, 9), false},
           {"another call", "import { connectors } from \"managed-cindrals\";\nexport const connector = connectors.http({});\n", false},
           {"no connector", "import { defineMcp } from \"managed-cindrals\";\nexport const mcp = defineMcp({});\n", false},
       }) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    tmp.write("connectors/github.ts", c.source);
    // The layout registers the written module as the project's only connector and names agent.ts
    // as the entry.
    compile::ProjectLayout layout{tmp.path(), "agent.ts", {"connectors/github.ts"}, compile::ProjectLanguage::TypeScript};
    auto kind = connector_module_kind(layout, "connectors/github.ts", ChildCommand{});
    // Only the presence of a kind is compared; its value is never checked.
    EXPECT_EQ(kind.has_value(), c.mcp);
  }
}

// In Python a bare define_mcp call counts with no import at all. Aliases of the function or of
// `connectors` are followed. A dotted import is matched by its last part. Plain and annotated name
// assignments are traced back to the call.
TEST(McpConnectorKind, Python) {
  struct Case {
    std::string name;
    std::string source;
    bool mcp;
  };
  for (const auto& c : std::vector<Case>{
           {"bare call counts without an import", "connector = define_mcp(servers={})\n", true},
           {"renamed import", "from managed_cindrals import define_mcp as m\nconnector = m()\n", true},
           {"connectors alias", "from managed_cindrals import connectors as c\nconnector = c.mcp()\n", true},
           {"namespace", "import a.managed_cindrals\nconnector = managed_cindrals.connectors.mcp()\n", true},
           {"through names", "x = define_mcp()\ny = x\nconnector: object = y\n", true},
           {"another call", "connector = build()\n", false},
       }) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    tmp.write("connectors/crm.py", c.source);
    compile::ProjectLayout layout{tmp.path(), "agent.py", {"connectors/crm.py"}, compile::ProjectLanguage::Python};
    // Unlike the TypeScript case, the check receives the command from compile::extractor_python,
    // built from the real process environment.
    auto kind = connector_module_kind(layout, "connectors/crm.py", compile::extractor_python(layout, Environment::from_process()));
    EXPECT_EQ(kind.has_value(), c.mcp);
  }
}

// The label is the file stem, with the kind appended in parentheses. When the stem already equals
// the kind, as in tools/mcp.ts with "mcp", no suffix is added. With no kind, only the stem is
// used.
TEST(McpConnectorKind, LabelsAndErrors) {
  EXPECT_EQ(connector_label("connectors/github.ts", "mcp"), "github (mcp)");
  EXPECT_EQ(connector_label("tools/mcp.ts", "mcp"), "mcp");
  EXPECT_EQ(connector_label("connectors/crm.py", std::nullopt), "crm");
  test::TempDir tmp;
  compile::ProjectLayout layout{tmp.path(), "agent.ts", {}, compile::ProjectLanguage::TypeScript};
  // rfind with position 0 is a starts-with test. The message must begin with "failed to read" and
  // the full path, and anything after that is allowed.
  EXPECT_EQ(test::error_text([&] { connector_module_kind(layout, "connectors/gone.ts", ChildCommand{}); })
                .rfind("failed to read " + (tmp / "connectors/gone.ts").string(), 0),
            0u);
}

}  // namespace
}  // namespace vyr::dev
