/*
 * Decides, without running the module, whether a connector module's exported connector is an MCP
 * connector. For Python, the embedded script runs through the Python extractor and prints "mcp" on
 * a match. For TypeScript, the module is parsed, the import aliases of defineMcp and connectors
 * and the module's const bindings are collected, and mcp_connector_kind follows the exported
 * initializer through those bindings to a call that calls_mcp recognises. connector_label turns
 * the result into the panel label.
 */
#include "dev/mcp_connector_kind.hpp"

#include "compile/module_source.hpp"
#include "compile/python_extractor.hpp"

namespace vyr::dev {
namespace {

using compile::TsNode;

// Follows the `connector` binding through at most 8 plain-name hops. It then accepts define_mcp
// called through an alias or namespace, `.mcp` on an imported connectors alias, or
// namespace.connectors.mcp. It prints nothing otherwise.
constexpr std::string_view kPythonScript = R"PY(
define_aliases = imported_aliases("define_mcp")
connector_aliases = imported_aliases("connectors")
namespaces = managed_namespaces()
bindings = module_bindings()
value = bindings.get("connector")
hops = 0
while isinstance(value, ast.Name) and hops < 8:
    value = bindings.get(value.id)
    hops += 1


def is_mcp(call):
    if not isinstance(call, ast.Call):
        return False
    if calls(call, define_aliases, namespaces, "define_mcp"):
        return True
    func = call.func
    if not isinstance(func, ast.Attribute) or func.attr != "mcp":
        return False
    inner = func.value
    if isinstance(inner, ast.Name):
        return inner.id in connector_aliases
    return (isinstance(inner, ast.Attribute) and inner.attr == "connectors"
            and isinstance(inner.value, ast.Name) and inner.value.id in namespaces)


if is_mcp(value):
    print("mcp")
)PY";

// Only a bare identifier can match; a member expression never does.
bool names_one_of(TsNode node, const std::set<std::string, std::less<>>& names) {
  return node.is("identifier") && names.count(node.text()) > 0;
}

bool property_is(TsNode member, std::string_view name) {
  auto property = member.field("property");
  return property && property.text() == name;
}

// Accepts four shapes: an imported defineMcp alias, ns.defineMcp, c.mcp with c an imported
// connectors alias, and ns.connectors.mcp. Both namespace cases take their namespaces from the
// defineMcp aliases.
bool calls_mcp(TsNode callee, const compile::ImportAliases& define, const compile::ImportAliases& connectors) {
  if (names_one_of(callee, define.aliases)) return true;
  if (!callee.is("member_expression")) return false;
  auto object = callee.field("object");
  if (property_is(callee, "defineMcp")) return names_one_of(object, define.namespaces);
  if (!property_is(callee, "mcp")) return false;
  if (names_one_of(object, connectors.aliases)) return true;
  return object.is("member_expression") && property_is(object, "connectors") &&
         names_one_of(object.field("object"), define.namespaces);
}

}  // namespace

std::optional<std::string> mcp_connector_kind(TsNode expression, const compile::ImportAliases& define_aliases,
                                              const compile::ImportAliases& connectors_aliases,
                                              const compile::ConstBindings& bindings, int depth) {
  // Each resolved identifier costs one step. From depth 0 the loop handles the initializer and
  // then at most 8 hops, so a const cycle such as a = b, b = a ends in none.
  for (; depth <= kMaxConstHops; ++depth) {
    expression = compile::strip_expression_wrappers(expression);
    if (expression.is("identifier")) {
      auto bound = bindings.find(std::string(expression.text()));
      // An identifier with no const binding (an import, a parameter, a let) cannot be followed.
      if (bound == bindings.end()) return std::nullopt;
      expression = bound->second;
      continue;
    }
    if (expression.is("call_expression") &&
        calls_mcp(compile::strip_expression_wrappers(expression.field("function")), define_aliases,
                  connectors_aliases)) {
      return "mcp";
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> connector_module_kind(const compile::ProjectLayout& layout, const std::filesystem::path& relative,
                                                 const ChildCommand& python) {
  std::string source = compile::read_module_source(layout, relative);
  std::string label = compile::module_label(relative);
  if (layout.language == compile::ProjectLanguage::Python) {
    auto answer = compile::run_python_extractor(python, compile::with_script_helpers(kPythonScript), source, label,
                                                "connector factory");
    // Any other output from the script, empty included, means not MCP.
    if (answer == "mcp") return "mcp";
    return std::nullopt;
  }
  auto module = compile::format_parse_errors(label, std::move(source));
  const auto& statements = module.statements();
  auto define = compile::managed_import_aliases(statements, "defineMcp", compile::BareName::NotCounted);
  auto connectors = compile::managed_import_aliases(statements, "connectors", compile::BareName::NotCounted);
  auto bindings = compile::collect_const_bindings(statements);
  auto initializer = compile::find_exported_initializer(statements, bindings, "connector");
  if (!initializer) return std::nullopt;
  return mcp_connector_kind(initializer, define, connectors, bindings);
}

std::string connector_label(const std::filesystem::path& relative, const std::optional<std::string>& kind) {
  std::string stem = relative.stem().string();
  // For example, with kind "mcp", "tools/mcp.ts" stays "mcp" and "github.ts" becomes "github
  // (mcp)".
  if (stem.empty()) stem = "connector";
  if (kind == "mcp" && stem != "mcp") stem += " (mcp)";
  return stem;
}

}  // namespace vyr::dev
