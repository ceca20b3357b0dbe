/*
 * Finds the modules a project declares its MCP tools, legacy connectors and channels in, checks
 * that each one binds the name it is collected by, and works out which of them attach Events
 * ingress. Python modules are read by python3 extractor scripts, which are the body text joined to
 * shared helpers by with_script_helpers. TypeScript modules are parsed in-process and walked with
 * follow_identifiers and ts_channel_ingress. Both paths end in the same IngressAnswer:
 * python_channel_ingress maps the channel script's printed line onto the kinds the TypeScript walk
 * returns directly. extract_channels then folds each answer into the provider set and the
 * any_ingress and slack_ingress flags.
 */
#include "compile/declared_modules.hpp"

#include <fmt/format.h>

#include "compile/module_source.hpp"
#include "compile/python_extractor.hpp"
#include "compile/ts_module.hpp"
#include "util/error.hpp"
#include "util/text.hpp"

namespace vyr::compile {

namespace {

// The channel script looks at top-level statements that assign `channel`. It follows the value
// through module bindings for up to nine hops. For a slack/github/linear call on a channels alias
// or on `<namespace>.channels`, it prints "INGRESS" plus the provider. For a chain that ends in an
// unbound name or is still a bound name after nine hops, it prints a bare "INGRESS", because
// rstrip drops the space. Any other value prints nothing and the loop moves to the next statement.
constexpr std::string_view kChannelIngressBody = R"PY(
aliases = imported_aliases("channels")
namespaces = managed_namespaces()
bindings = module_bindings()

UNRESOLVED = object()


def resolve(node):
    for _ in range(9):
        if isinstance(node, ast.Name) and node.id in bindings:
            node = bindings[node.id]
        else:
            return node
    if isinstance(node, ast.Name) and node.id in bindings:
        return UNRESOLVED
    return node


def ingress(value):
    node = resolve(value)
    if node is UNRESOLVED:
        return ""
    if isinstance(node, ast.Call):
        func = node.func
        if isinstance(func, ast.Attribute) and func.attr in ("slack", "github", "linear"):
            owner = func.value
            if isinstance(owner, ast.Name) and owner.id in aliases:
                return func.attr
            if (isinstance(owner, ast.Attribute) and owner.attr == "channels"
                    and isinstance(owner.value, ast.Name) and owner.value.id in namespaces):
                return func.attr
        return None
    if isinstance(node, ast.Name):
        return ""
    return None


for node in tree.body:
    names, value = assignment_targets(node)
    if "channel" not in names:
        continue
    provider = ingress(value)
    if provider is not None:
        print(("INGRESS " + provider).rstrip())
        break)PY";

// First-party connector factories that attach Events ingress. None does: Slack ingress lives in
// channels/, so the script never answers, but it keeps the question in one place.
constexpr std::string_view kConnectorIngressBody = R"PY(
EVENT_CONNECTOR_FACTORIES = set()

for node in tree.body:
    value = assigned_value(node, "connector")
    if (isinstance(value, ast.Call) and isinstance(value.func, ast.Name)
            and value.func.id in EVENT_CONNECTOR_FACTORIES):
        print("INGRESS")
        break)PY";

// This is the same hop limit as resolve() in the Python channel script, so a chain of bindings
// gets the same answer in either language.
constexpr int kMaxIdentifierHops = 9;

// None means the value is not a channel ingress call. Unresolved means it cannot be followed to a
// value, so any provider is possible. Provider means a known provider, held in `provider`.
enum class Ingress { None, Unresolved, Provider };

struct IngressAnswer {
  Ingress kind = Ingress::None;
  std::string provider;
};

// Follows identifiers through the module's bindings. Returns the value reached, or a null node
// when the chain ends in an unbound identifier or needs more than nine hops.
std::optional<TsNode> follow_identifiers(TsNode value, const ConstBindings& bindings) {
  // `seen` counts the identifiers met, so nine lookups are allowed and a tenth identifier gives
  // null; a cycle such as a = b, b = a ends here too. Example: `const a = b; const b =
  // channels.slack(...)`. At seen 1, a is looked up and gives b. At seen 2, b gives the call. At
  // seen 3, the call is not an identifier and is returned.
  for (int seen = 1;; ++seen) {
    // Wrappers are stripped before each test, so whatever strip_expression_wrappers removes cannot
    // hide an identifier or the call behind it.
    value = strip_expression_wrappers(value);
    if (!value.is("identifier")) return value;
    if (seen > kMaxIdentifierHops) return std::nullopt;
    auto it = bindings.find(std::string(value.text()));
    if (it == bindings.end()) return std::nullopt;
    value = it->second;
  }
}

// An unfollowable value is Unresolved. A Provider needs a call whose callee is `<channels
// alias>.<p>(...)` or `<managed namespace>.channels.<p>(...)`, where p is slack, github or linear.
// Any other value, including a channels call with another property, is None.
IngressAnswer ts_channel_ingress(TsNode value, const ConstBindings& bindings, const ImportAliases& imports) {
  auto reached = follow_identifiers(value, bindings);
  if (!reached) return {Ingress::Unresolved, ""};
  auto call = strip_expression_wrappers(*reached);
  if (!call.is("call_expression")) return {};
  auto callee = call.field("function");
  if (!callee.is("member_expression")) return {};
  auto property = callee.field("property").text();
  auto owner = callee.field("object");
  bool channels_owner = (owner.is("identifier") && imports.aliases.count(owner.text())) ||
                        (owner.is("member_expression") && owner.field("property").text() == "channels" &&
                         owner.field("object").is("identifier") && imports.namespaces.count(owner.field("object").text()));
  if (!channels_owner) return {};
  for (std::string_view provider : {"slack", "github", "linear"}) {
    if (property == provider) return {Ingress::Provider, std::string(provider)};
  }
  return {};
}

IngressAnswer python_channel_ingress(const std::optional<std::string>& answer) {
  constexpr std::string_view kPrefix = "INGRESS";
  // rfind with position 0 is a starts-with test. Missing or non-matching output is None.
  if (!answer || answer->rfind(kPrefix, 0) != 0) return {};
  auto provider = trim_ascii(std::string_view(*answer).substr(kPrefix.size()));
  for (std::string_view known : {"slack", "github", "linear"}) {
    if (provider == known) return {Ingress::Provider, std::string(provider)};
  }
  // A bare "INGRESS" trims to an empty provider, and it lands here as Unresolved, as does any
  // unknown provider word.
  return {Ingress::Unresolved, ""};
}

// Whether a TypeScript module exports the name it is collected by. A default export in its place
// is refused: `collected` says what is collected ("MCP is", ...) and `example` how to export it.
bool exports_collected_name(const std::vector<TsNode>& statements, std::string_view label, std::string_view name,
                            std::string_view collected, std::string_view example) {
  // A named export wins even beside a default export; only a default export without the name
  // throws. A module with neither returns false: connectors and channels are then skipped, while
  // the MCP module throws.
  if (module_exports_name(statements, name)) return true;
  if (has_default_export(statements)) {
    throw error_msg(fmt::format("{} has a default export but no `{}` export. {} collected by name: write `{}`.", label,
                                name, collected, example));
  }
  return false;
}

// The stem is compared in lower case. For example, "Slack.Spec.ts" has the stem "slack.spec" and
// counts as a test.
bool is_test_module(const std::filesystem::path& path) {
  auto stem = ascii_lower(path.stem().string());
  return stem.ends_with(".test") || stem.ends_with(".spec") || stem.starts_with("test_") || stem.ends_with("_test");
}

}  // namespace

std::string_view channel_ingress_script() {
  // The helpers are joined once, on first use, into a function-local static, so the returned view
  // stays valid for the rest of the run.
  static const std::string script = with_script_helpers(kChannelIngressBody);
  return script;
}

std::string_view connector_ingress_script() {
  static const std::string script = with_script_helpers(kConnectorIngressBody);
  return script;
}

std::optional<std::filesystem::path> find_mcp_module(const ProjectLayout& layout) {
  return find_first_module(layout, {"tools/mcp.ts", "tools/mcp.tsx", "tools/mcp.mts", "tools/mcp.cts"}, {"tools/mcp.py"});
}

std::optional<std::filesystem::path> find_sandbox_module(const ProjectLayout& layout) {
  return find_first_module(layout, {"sandbox/index.ts", "sandbox/index.tsx", "sandbox/index.mts", "sandbox/index.cts"},
                           {"sandbox/__init__.py"});
}

// Only a file missing from the project's file list gives nullopt; a listed file that cannot be
// read throws from read_module_source.
std::optional<std::string> read_sandbox_setup_script(const ProjectLayout& layout) {
  const std::filesystem::path setup(kSandboxSetupScript);
  if (!project_has_file(layout.files, setup)) return std::nullopt;
  return read_module_source(layout, setup);
}

std::vector<std::filesystem::path> source_modules_in_dir(const ProjectLayout& layout, const std::filesystem::path& dir) {
  const bool python = layout.language == ProjectLanguage::Python;
  std::vector<std::filesystem::path> modules;
  for (const auto& file : files_directly_in(layout.files, dir)) {
    auto extension = file.extension().string();
    // The project language picks the extensions. For example, in a Python project
    // channels/slack.py is kept, while channels/__init__.py, channels/test_slack.py and
    // channels/slack.ts are dropped.
    bool source = python ? extension == ".py"
                         : (extension == ".ts" || extension == ".tsx" || extension == ".mts" || extension == ".cts");
    if (!source || (python && file.filename() == "__init__.py") || is_test_module(file)) continue;
    modules.push_back(file);
  }
  return modules;
}

McpDeclaration extract_mcp_declaration(const ProjectLayout& layout, const ChildCommand& python) {
  const bool is_python = layout.language == ProjectLanguage::Python;
  McpDeclaration declaration;
  // The MCP module, when found, must bind `mcp` or the compile fails. It goes first in `modules`,
  // ahead of any connector.
  if (auto module = find_mcp_module(layout)) {
    auto source = read_module_source(layout, *module);
    auto label = module_label(*module);
    bool bound = false;
    if (is_python) {
      bound = python_binding_present(python, source, label, "mcp");
    } else {
      auto parsed = format_parse_errors(label, std::move(source));
      bound = exports_collected_name(parsed.statements(), label, "mcp", "MCP is", "export const mcp = defineMcp(...)");
    }
    if (!bound) {
      throw error_msg(fmt::format(
          "{} must export a named `mcp` declaration: write `export const mcp = defineMcp(...)` (TypeScript) or `mcp = "
          "define_mcp(...)` (Python).",
          label));
    }
    declaration.modules.push_back(*module);
  }

  for (const auto& module : source_modules_in_dir(layout, "connectors")) {
    auto source = read_module_source(layout, module);
    auto label = module_label(module);
    bool ingress = false;
    if (is_python) {
      // A Python connector module that does not bind `connector` is left out of `modules` without
      // an error.
      if (!python_binding_present(python, source, label, "connector")) continue;
      auto answer = run_python_extractor(python, connector_ingress_script(), source, label, "connector ingress");
      // Only the exact answer "INGRESS" counts as ingress.
      ingress = answer && *answer == "INGRESS";
    } else {
      auto parsed = format_parse_errors(label, std::move(source));
      const auto& statements = parsed.statements();
      if (!exports_collected_name(statements, label, "connector", "Connectors are",
                                  "export const connector = defineMcp(...)")) {
        continue;
      }
      auto bindings = collect_const_bindings(statements);
      if (auto value = find_exported_initializer(statements, bindings, "connector")) {
        // An imported or otherwise unresolved connector may attach Events; a literal call does not.
        ingress = !follow_identifiers(value, bindings).has_value();
      }
    }
    declaration.modules.push_back(module);
    // The flag is OR-ed, so once any connector module sets it, it stays set.
    declaration.connector_ingress = declaration.connector_ingress || ingress;
  }
  return declaration;
}

ChannelDeclarations extract_channels(const ProjectLayout& layout, const ChildCommand& python) {
  const bool is_python = layout.language == ProjectLanguage::Python;
  ChannelDeclarations declarations;
  for (const auto& module : source_modules_in_dir(layout, "channels")) {
    auto source = read_module_source(layout, module);
    auto label = module_label(module);
    IngressAnswer ingress;
    if (is_python) {
      if (!python_binding_present(python, source, label, "channel")) continue;
      ingress = python_channel_ingress(run_python_extractor(python, channel_ingress_script(), source, label, "channel ingress"));
    } else {
      auto parsed = format_parse_errors(label, std::move(source));
      const auto& statements = parsed.statements();
      if (!exports_collected_name(statements, label, "channel", "Channels are",
                                  "export const channel = channels.<provider>(...)")) {
        continue;
      }
      auto imports = managed_import_aliases(statements, "channels");
      auto bindings = collect_const_bindings(statements);
      // When no exported initializer is found, ingress stays None, but the module is still listed.
      if (auto value = find_exported_initializer(statements, bindings, "channel")) {
        ingress = ts_channel_ingress(value, bindings, imports);
      }
    }
    // Every module that binds `channel` is listed, whether or not it has ingress.
    declarations.modules.push_back(module);
    if (ingress.kind == Ingress::None) continue;
    declarations.any_ingress = true;
    if (ingress.kind == Ingress::Provider) declarations.providers.insert(ingress.provider);
    // An Unresolved channel counts as Slack ingress as well as ingress in general. A github
    // channel sets any_ingress and providers but not slack_ingress.
    if (ingress.kind == Ingress::Unresolved || ingress.provider == "slack") declarations.slack_ingress = true;
  }
  return declarations;
}

bool is_mcp_declaration_module(const std::filesystem::path& path) {
  // The check compares whole components. "tools/mcp.py" and "tools/mcp.ts" match;
  // "src/tools/mcp.ts" does not, because its parent is "src/tools".
  return path.parent_path() == "tools" && path.stem() == "mcp";
}

bool project_has_top_dir(const std::vector<std::filesystem::path>& files, std::string_view name) {
  // Files under the directory follow its name at once in component order.
  const std::filesystem::path dir(name);
  auto it = std::lower_bound(files.begin(), files.end(), dir,
                             [](const std::filesystem::path& a, const std::filesystem::path& b) { return a.compare(b) < 0; });
  // Example: in {"a.txt", "tools/mcp.ts", "toolsx.ts"}, "tools" lands on "tools/mcp.ts", whose
  // first component matches, so the result is true. "tool" lands on the same entry, but "tools" is
  // not "tool", so the result is false.
  return it != files.end() && !it->empty() && *it->begin() == dir;
}

}  // namespace vyr::compile
