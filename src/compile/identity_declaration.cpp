/*
 * Summarises a project's identity declaration without running it. extract_identity_summary finds
 * the identity module and reads its source. For Python it runs an embedded script behind the
 * shared extractor helpers and parses the JSON the script prints; for TypeScript it walks the
 * syntax tree in-process. Both paths apply the same rules for the auth kind, certain omission and
 * the memory axis, and both leave `module` empty for the caller to fill.
 */
#include "compile/identity_declaration.hpp"

#include <fmt/format.h>

#include "compile/extractor_json.hpp"
#include "compile/module_source.hpp"
#include "compile/python_extractor.hpp"
#include "compile/ts_module.hpp"
#include "util/error.hpp"

namespace vyr::compile {

namespace {

// Takes the first top-level assignment to `identity` that calls define_identity through an
// imported alias or a managed namespace. A string auth other than exactly "backend" gives null. A
// dict scope counts as declaring memory when one of its constant keys is "memory".
constexpr std::string_view kIdentitySummaryBody = R"PY(
aliases = imported_aliases("define_identity")
namespaces = managed_namespaces()


def keyword(call, name):
    for kw in call.keywords:
        if kw.arg == name:
            return kw
    return None


call = None
for node in tree.body:
    value = assigned_value(node, "identity")
    if isinstance(value, ast.Call) and calls(value, aliases, namespaces, "define_identity"):
        call = value
        break

result = {"auth": None, "auth_omitted": False, "scope": None, "declares_memory": False}
if call is not None:
    auth = keyword(call, "auth")
    has_double_star = any(kw.arg is None for kw in call.keywords)
    result["auth_omitted"] = auth is None and not has_double_star
    if auth is not None:
        value = auth.value
        if isinstance(value, ast.Constant) and isinstance(value.value, str):
            result["auth"] = "backend" if value.value == "backend" else None
        elif isinstance(value, ast.Call) and isinstance(value.func, ast.Attribute) and value.func.attr == "quillmere_api_key":
            result["auth"] = "quillmere_api_key"
        elif isinstance(value, (ast.Call, ast.List, ast.Tuple, ast.Dict)):
            result["auth"] = "validated_token"
    result["scope"] = {"credentials": "user"}
    scope = keyword(call, "scope")
    result["declares_memory"] = scope is not None and isinstance(scope.value, ast.Dict) and any(
        isinstance(k, ast.Constant) and k.value == "memory" for k in scope.value.keys)

print(json_text(result)))PY";

// Every found declaration reports this scope, whatever its own `scope` argument holds.
const IdentityScopeAxes kManagedScope{"user"};

std::optional<ObjectProperty> first_property_named(TsNode object, std::string_view key) {
  for (auto& property : object_properties(object)) {
    if (property.key && *property.key == key) return std::move(property);
  }
  return std::nullopt;
}

// A static string is Backend only when it is "backend". Object and array literals mean
// ValidatedToken, and so does any call except a member call whose property names the API-key
// helper. Identifiers and other expressions give nullopt, the unrecognised case.
std::optional<IdentityAuthKind> ts_auth_kind(TsNode value) {
  if (auto text = static_string_value(value)) {
    if (*text == "backend") return IdentityAuthKind::Backend;
    return std::nullopt;
  }
  if (value.is("object") || value.is("array")) return IdentityAuthKind::ValidatedToken;
  if (value.is("call_expression")) {
    auto callee = value.field("function");
    if (callee.is("member_expression") && callee.field("property").text() == "quillmereApiKey") {
      return IdentityAuthKind::QuillmereApiKey;
    }
    return IdentityAuthKind::ValidatedToken;
  }
  return std::nullopt;
}

}  // namespace

std::string_view auth_kind_name(IdentityAuthKind kind) {
  switch (kind) {
    case IdentityAuthKind::Backend: return "backend";
    case IdentityAuthKind::QuillmereApiKey: return "quillmere_api_key";
    case IdentityAuthKind::ValidatedToken: return "validated_token";
  }
  return "validated_token";
}

std::string_view identity_summary_script() {
  // Built once on first use; because the string is static, the returned view stays valid
  // afterwards.
  static const std::string script = with_script_helpers(kIdentitySummaryBody);
  return script;
}

std::optional<std::filesystem::path> find_identity_module(const ProjectLayout& layout) {
  return find_first_module(layout, {"identity.ts", "identity.tsx", "identity.mts", "identity.cts"}, {"identity.py"});
}

IdentitySummary ts_identity_summary(std::string source, std::string label) {
  auto module = format_parse_errors(std::move(label), std::move(source));
  const auto& statements = module.statements();
  auto imports = managed_import_aliases(statements, "defineIdentity");

  TsNode call;
  for (auto declarator : top_level_declarators(statements)) {
    if (declarator_name(declarator) != "identity") continue;
    auto value = declarator.field("value");
    if (value.is("call_expression") && callee_matches(value.field("function"), imports, "defineIdentity")) {
      call = value;
      break;
    }
  }
  IdentitySummary summary;
  if (!call) return summary;

  summary.scope = kManagedScope;
  auto arguments = call_arguments(call);
  // A call with no argument certainly omits auth. A first argument that is not an object literal,
  // such as a variable, returns with auth_omitted false because its contents are unknown.
  if (arguments.empty()) {
    summary.auth_omitted = true;
    return summary;
  }
  auto options = arguments.front();
  if (!options.is("object")) return summary;

  auto properties = object_properties(options);
  bool has_spread = false;
  for (const auto& property : properties) has_spread = has_spread || property.spread;
  auto auth = first_property_named(options, "auth");
  // A spread such as { ...base } could supply auth, so omission is claimed only when there is
  // neither an auth key nor any spread.
  summary.auth_omitted = !auth && !has_spread;
  if (auth) summary.auth = ts_auth_kind(auth->value);
  if (auto scope = first_property_named(options, "scope"); scope && scope->value.is("object")) {
    // Only the presence of a `memory` key in a literal scope object counts, not its value.
    summary.declares_memory = first_property_named(scope->value, "memory").has_value();
  }
  return summary;
}

IdentitySummary parse_python_identity_summary(std::string_view answer, std::string_view label) {
  try {
    auto object = parse_extractor_object(answer);
    IdentitySummary summary;
    // An unknown auth string is accepted and leaves auth unset, the same as null.
    if (auto auth = optional_string_member(object, "auth")) {
      if (*auth == "backend") {
        summary.auth = IdentityAuthKind::Backend;
      } else if (*auth == "quillmere_api_key") {
        summary.auth = IdentityAuthKind::QuillmereApiKey;
      } else if (*auth == "validated_token") {
        summary.auth = IdentityAuthKind::ValidatedToken;
      }
    }
    summary.auth_omitted = bool_member(object, "auth_omitted");
    // Absent or null means no declaration was found. Otherwise scope must be an object with a
    // string `credentials` member.
    if (auto it = object.find("scope"); it != object.end() && !it->is_null()) {
      if (!it->is_object()) throw error_msg(fmt::format("invalid type for `scope`: expected an object or null, got {}", it->type_name()));
      summary.scope = IdentityScopeAxes{string_member(*it, "credentials")};
    }
    summary.declares_memory = bool_member(object, "declares_memory");
    return summary;
  } catch (Error& e) {
    // Every reader failure is rethrown with the module label as context.
    throw std::move(e).context(fmt::format("failed to parse identity summary JSON from {}", label));
  }
}

std::optional<IdentitySummary> extract_identity_summary(const ProjectLayout& layout, const ChildCommand& python) {
  auto module = find_identity_module(layout);
  if (!module) return std::nullopt;
  auto source = read_module_source(layout, *module);
  auto label = module_label(*module);
  IdentitySummary summary;
  if (layout.language == ProjectLanguage::Python) {
    auto answer = run_python_extractor(python, identity_summary_script(), source, label, "identity summary");
    // The script ends by printing one JSON object, so an empty answer is treated as an extractor
    // failure, not as a missing declaration.
    if (!answer) throw error_msg(fmt::format("identity summary extractor produced no output for {}", label));
    summary = parse_python_identity_summary(*answer, label);
  } else {
    summary = ts_identity_summary(std::move(source), label);
  }
  // Both paths leave module empty, so it is set here.
  summary.module = *module;
  return summary;
}

}  // namespace vyr::compile
