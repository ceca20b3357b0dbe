/*
 * Exercises the TypeScript module front end. format_parse_errors parses source under a file label
 * and returns a TsModule, or throws text naming the first error as label:line:column with a count
 * of the rest. The walk helpers then inspect the module's statements: they find exported names and
 * default exports, and map declarations to initialisers. They also strip parentheses and type
 * wrappers, resolve imports of a managed function, and read static strings. Further tests cover
 * parse time limits, inputs that once ran for minutes, and modules that are moved.
 */
#include "compile/ts_module.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "extract_test_support.hpp"

namespace vyr::compile {
namespace {

using test::error_text;

// Returns the thrown message, or an empty string when the source parses; the returned module is
// discarded.
std::string parse_error(const std::string& label, const std::string& source) {
  return error_text([&] { format_parse_errors(label, source); });
}

TEST(TsParse, ReportsTheFirstErrorWithItsPosition) {
  struct Case {
    const char* name;
    std::string label;
    std::string source;
    std::string error;  // "" for none
  };
  // Lines and columns are 1-based, and columns count characters. In `const é = "éé" + "\1";` the
  // backslash is character 19, though the three é take extra bytes. A missing closer is reported
  // at the token where it was expected: `;` at column 13 of `const a = (1;`. The plural in "(and N
  // more errors)" follows the count. The label picks the dialect: .tsx parses JSX without checking
  // escapes in attribute strings, and .ts reads <number>x as a type assertion. A tagged template
  // keeps raw escapes, so \1 and \08 pass there.
  const Case cases[] = {
      {"valid module", "agent.ts", "export const agent = defineCindral({ name: \"x\" });\n", ""},
      {"empty module", "agent.ts", "", ""},
      {"missing token", "agent.ts", "const a = (1;\n", "failed to parse agent.ts:1:13: missing `)`"},
      {"unexpected token", "agent.ts", "const = 5;\n", "failed to parse agent.ts:1:1: unexpected `const`"},
      {"two errors", "agent.ts", "const a = ;\nconst b = ;\n",
       "failed to parse agent.ts:1:9: unexpected `=` (and 1 more error)"},
      {"three errors", "agent.ts", "const a = ;\nconst b = ;\nconst c = ;\n",
       "failed to parse agent.ts:1:9: unexpected `=` (and 2 more errors)"},
      {"columns count characters", "agent.ts", "const é = \"éé\" + \"\\1\";",
       "failed to parse agent.ts:1:19: octal escape sequences are not allowed"},
      {"line after multi-byte text", "agent.ts", "// éé\n\"\\1\";", "failed to parse agent.ts:2:2: octal escape sequences are not allowed"},
      {"column after multi-byte text", "agent.ts", "f('éé';", "failed to parse agent.ts:1:7: missing `)`"},
      {"legacy octal number", "memory.ts", "export const n = 017;\n",
       "failed to parse memory.ts:1:18: legacy octal literals are not allowed; use the 0o prefix"},
      {"octal escape in template", "a.ts", "const t = `ok ${x} \\1`;", "failed to parse a.ts:1:20: octal escape sequences are not allowed"},
      {"tagged template keeps raw escapes", "a.ts", "const t = String.raw`\\1 ${x} \\08`;", ""},
      {"stray comma in object", "a.ts", "const o = { a: 1,, b: 2 };", "failed to parse a.ts:1:18: unexpected `,`"},
      {"leading comma in arguments", "a.ts", "f(, a);", "failed to parse a.ts:1:3: unexpected `,`"},
      // A module that ends inside brackets is reported where the closer is missing, not where
      // the unfinished statement began.
      {"unclosed call at the end", "agent.ts",
       "import { defineCindral } from \"managed-cindrals\";\n\nexport const agent = defineCindral({\n  name: \"x\",\n",
       "failed to parse agent.ts:4:13: missing `}`"},
      {"unclosed array inside a closed call", "agent.ts", "defineCindral({\n  tools: [a, b\n});\n",
       "failed to parse agent.ts:2:15: missing `]`"},
      {"stray closer at the end", "agent.ts", "const a = 1;\n}\n", "failed to parse agent.ts:2:1: unexpected `}`"},
      {"trailing commas are fine", "a.ts", "f(a,); const o = { a, }; const [x,] = y;", ""},
      {"jsx in tsx", "agent.tsx", "export const view = <div className=\"a\\1\">hi</div>;\n", ""},
      {"type assertion in ts", "agent.ts", "const n = <number>x;\n", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_error(c.label, c.source), c.error) << c.name;
  }
  // Only the prefix is pinned for JSX in a .ts file; rfind(..., 0) == 0 is a starts-with test.
  auto jsx_in_ts = parse_error("agent.ts", "export const view = <div>hi</div>;\n");
  ASSERT_FALSE(jsx_in_ts.empty());
  EXPECT_EQ(jsx_in_ts.rfind("failed to parse agent.ts:", 0), 0u) << jsx_in_ts;
}

// Inputs that hung, crashed or took minutes in earlier parser runtimes or tree walks.
TEST(TsParse, HostileInputsParseQuickly) {
  struct Case {
    const char* name;
    std::string source;
    std::string error;
  };
  // Builds 16000 levels of `["a",` nesting, each level holding a string literal. The innermost
  // array ends as `["a",]`, which is legal because trailing commas are accepted.
  std::string nested = "export const a = ";
  for (int i = 0; i < 16000; ++i) nested += "[\"a\",";
  nested += std::string(16000, ']') + ";\n";
  std::string comments;
  for (int i = 0; i < 65535; ++i) comments += "// line\n";
  // The lone `[` is reported at 1:1 as unexpected, not at the `}` twenty lines later.
  const Case cases[] = {
      {"bracket then blank lines", "[" + std::string(20, '\n') + "}\n", "failed to parse agent.ts:1:1: unexpected `[`"},
      {"65535 comment lines", comments, ""},
      {"16000 nested arrays with literals", nested, ""},
  };
  for (const auto& c : cases) {
    // steady_clock is monotonic, so a change of the wall clock cannot skew the measured duration.
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(parse_error("agent.ts", c.source), c.error) << c.name;
    // Milliseconds in any build; the quadratic walk took most of a minute.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15)) << c.name;
  }
}

TEST(TsParse, AParseThatOutlastsItsTimeLimitIsGivenUp) {
  std::string source;
  // A thousand declarations give the parser enough work that a zero-millisecond limit is always
  // exceeded.
  for (int i = 0; i < 1000; ++i) source += "const a" + std::to_string(i) + " = [1, 2, 3];\n";
  // The timeout message carries the label and the limit but no line:column. Both
  // format_parse_errors and parse_module_ignoring_errors report it the same way.
  EXPECT_EQ(error_text([&] { format_parse_errors("agent.ts", source, std::chrono::milliseconds(0)); }),
            "failed to parse agent.ts: parsing took longer than 0 ms");
  EXPECT_EQ(error_text([&] { parse_module_ignoring_errors("big.tsx", source, std::chrono::milliseconds(0)); }),
            "failed to parse big.tsx: parsing took longer than 0 ms");
  // The parser starts afresh afterwards.
  EXPECT_EQ(format_parse_errors("agent.ts", source).statements().size(), 1000u);
  // The timed-out runs used one .ts and one .tsx label, so both dialects are checked to recover.
  EXPECT_EQ(format_parse_errors("b.tsx", "export const b = <i/>;\n").statements().size(), 1u);
}

// The module is moved twice, and the vector may reallocate on the second push_back. Statement
// nodes must therefore stay readable through moves of the TsModule that owns them. text() gives
// the statement without its trailing newline.
TEST(TsParse, ModuleOutlivesMoves) {
  auto module = format_parse_errors("a.ts", "const first = 1;\nconst second = 'two';\n");
  TsModule moved = std::move(module);
  std::vector<TsModule> many;
  many.push_back(std::move(moved));
  many.push_back(format_parse_errors("b.ts", "x;"));
  ASSERT_EQ(many[0].statements().size(), 2u);
  EXPECT_EQ(many[0].statements()[1].text(), "const second = 'two';");
}

// Holds the TsModule so the statement vector it hands out stays alive. Nodes taken from a Walk
// must not outlive it.
struct Walk {
  TsModule module;
  explicit Walk(const std::string& source, const std::string& label = "m.ts") : module(format_parse_errors(label, source)) {}
  const std::vector<TsNode>& statements() const { return module.statements(); }
};

TEST(TsWalks, ExportedNames) {
  struct Case {
    const char* source;
    bool exports_agent;
    bool has_default;
  };
  // Declarations, export lists, re-exports and string-named exports count as exporting `agent`. A
  // destructured export does not count, nor an export renamed away. A default export does not
  // count either, even of a function named agent. `export { a as default }` counts as a default
  // export, and commented-out code counts as nothing.
  const Case cases[] = {
      {"export const agent = 1;", true, false},
      {"export let a = 1, agent = 2;", true, false},
      {"const agent = 1;", false, false},
      {"export function agent() {}", true, false},
      {"export async function agent() {}", true, false},
      {"export class agent {}", true, false},
      {"export default function agent() {}", false, true},
      {"export default defineMcp({});", false, true},
      {"const a = 1; export { a as agent };", true, false},
      {"export { agent } from './other';", true, false},
      {"export { a as 'agent' };", true, false},
      {"export { agent as other };", false, false},
      {"export { a as default };", false, true},
      {"export const { agent } = x;", false, false},
      {"// export const agent = 1;", false, false},
  };
  for (const auto& c : cases) {
    Walk walk(c.source);
    EXPECT_EQ(module_exports_name(walk.statements(), "agent"), c.exports_agent) << c.source;
    EXPECT_EQ(has_default_export(walk.statements()), c.has_default) << c.source;
  }
}

TEST(TsWalks, BindingsAndExportedInitializers) {
  Walk walk(
      "const a = (1 as number)!;\n"
      "let b = 'x', c;\n"
      "export const a2 = ((a satisfies number));\n"
      "var b = 'later';\n"
      "const { d } = e;\n"
      "const local = defineMcp({});\n"
      "export { local as mcp, missing as gone };\n");
  // Four entries: a, a2, b and local. c has no initialiser and d is destructured, so neither is
  // recorded. The later `var b` replaces the earlier `let b`. Stored initialisers are already
  // stripped of wrappers, so a maps to "1". a2 maps to "a" because identifiers are not followed.
  auto bindings = collect_const_bindings(walk.statements());
  EXPECT_EQ(bindings.size(), 4u);
  EXPECT_EQ(bindings.at("a").text(), "1");
  EXPECT_EQ(bindings.at("a2").text(), "a");
  EXPECT_EQ(bindings.at("b").text(), "'later'");
  // The name a has a binding but is not exported, and its initialiser is still returned. An export
  // alias such as mcp is followed to local's initialiser. An alias of a name with no binding
  // (gone) gives a null node, as does a binding without an initialiser (c).
  EXPECT_EQ(find_exported_initializer(walk.statements(), bindings, "a").text(), "1");
  EXPECT_EQ(find_exported_initializer(walk.statements(), bindings, "mcp").text(), "defineMcp({})");
  EXPECT_TRUE(find_exported_initializer(walk.statements(), bindings, "c").null());
  EXPECT_TRUE(find_exported_initializer(walk.statements(), bindings, "gone").null());
  EXPECT_TRUE(find_exported_initializer(walk.statements(), bindings, "nothing").null());
}

TEST(TsWalks, WrappersThatAreStripped) {
  struct Case {
    const char* expression;
    const char* stripped;
  };
  // Parentheses, `as`, `satisfies`, the non-null `!` and `as const` are removed through any
  // nesting. Angle-bracket assertions and instantiation expressions are kept. A parenthesised
  // comma expression loses only its parentheses.
  const Case cases[] = {
      {"(x)", "x"},
      {"((x as T)!) satisfies U", "x"},
      {"x as const", "x"},
      {"<T>x", "<T>x"},
      {"f<T>", "f<T>"},
      {"(a, b)", "a, b"},
  };
  for (const auto& c : cases) {
    Walk walk(std::string("const v = ") + c.expression + ";");
    // The first declarator's "value" field is the initialiser expression.
    auto value = declarators_of(variable_declaration_of(walk.statements()[0]))[0].field("value");
    EXPECT_EQ(strip_expression_wrappers(value).text(), c.stripped) << c.expression;
  }
}

TEST(TsWalks, ManagedImportAliasesAndCallees) {
  Walk walk(
      "import { defineMemory as dm, memoryLayer } from './local';\n"
      "import defineMemory2, { defineMemory } from 'elsewhere';\n"
      "import * as m from 'managed-cindrals';\n"
      "import * as sub from 'managed-cindrals/memory';\n"
      "import * as rel from './managed';\n"
      "import { 'defineMemory' as quoted } from 'x';\n");
  // Named, renamed and string-named imports of defineMemory count from any module. The default
  // import defineMemory2 and the unrelated memoryLayer do not. Namespace imports count only from
  // managed-cindrals or one of its subpaths, so the relative './managed' is left out.
  auto imports = managed_import_aliases(walk.statements(), "defineMemory");
  EXPECT_EQ(imports.aliases, (std::set<std::string, std::less<>>{"defineMemory", "dm", "quoted"}));
  EXPECT_EQ(imports.namespaces, (std::set<std::string, std::less<>>{"m", "sub"}));

  struct Case {
    const char* callee;
    bool matches;
  };
  // A callee matches as a bare alias or as a namespace member one level deep. A parenthesised
  // callee or a longer member chain does not match.
  const Case cases[] = {
      {"dm", true},         {"defineMemory", true},  {"quoted", true},  {"m.defineMemory", true},
      {"sub.defineMemory", true}, {"rel.defineMemory", false}, {"m.other", false}, {"(dm)", false},
      {"memoryLayer", false}, {"m.x.defineMemory", false},
  };
  for (const auto& c : cases) {
    Walk call(std::string("const v = ") + c.callee + "();");
    auto value = declarators_of(variable_declaration_of(call.statements()[0]))[0].field("value");
    EXPECT_EQ(callee_matches(value.field("function"), imports, "defineMemory"), c.matches) << c.callee;
  }
}

TEST(TsWalks, StaticStringValues) {
  struct Case {
    const char* expression;
    std::optional<std::string> value;
  };
  // Only plain string literals, decoded, and templates without substitutions give a value. Unlike
  // strip_expression_wrappers, parentheses are not looked through here.
  const Case cases[] = {
      {"'a\\u0062'", "ab"}, {"`plain`", "plain"}, {"`a${b}`", std::nullopt},
      {"NAME", std::nullopt}, {"1", std::nullopt}, {"('x')", std::nullopt},
  };
  for (const auto& c : cases) {
    Walk walk(std::string("const v = ") + c.expression + ";");
    auto value = declarators_of(variable_declaration_of(walk.statements()[0]))[0].field("value");
    EXPECT_EQ(static_string_value(value), c.value) << c.expression;
  }
}

}  // namespace
}  // namespace vyr::compile
