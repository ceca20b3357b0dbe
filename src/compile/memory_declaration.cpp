/*
 * Finds the project's memory module, classifies its `memory` declaration as a MemoryLayers kind,
 * and turns that kind into a MemoryDeclaration or an error. Python sources are analysed by the
 * embedded script, run through run_python_extractor, which prints a JSON kind and detail that
 * parse_python_memory_layers maps back to the enum. TypeScript sources are parsed in process by
 * ts_memory_layers, which applies the same rules through ts_analyse_define_call, ts_scope_value,
 * ts_layer_entry and LayerReduction. extract_memory_layers first rejects deprecated flags from the
 * agent config and identity summary. It then accepts only the Agent, User, AgentAndUser and None
 * kinds, and requires identity for user memory.
 */
#include "compile/memory_declaration.hpp"

#include <fmt/format.h>

#include "compile/extractor_json.hpp"
#include "compile/module_source.hpp"
#include "compile/python_extractor.hpp"
#include "compile/ts_module.hpp"
#include "util/error.hpp"
#include "util/text.hpp"

namespace vyr::compile {

namespace {

// The script uses names it does not define (tree, calls, assigned_value, imported_aliases,
// managed_namespaces, json_text), which memory_layers_script prepends through with_script_helpers.
// Only top-level `memory` assignments are scanned, and the first define_memory call decides. Any
// positional argument or ** keyword is dynamic, agent/user keywords must be
// MemoryLayer(allow=...), and the scope and layers forms are classified like the TypeScript path.
// quoted escapes quotes, backslashes and control characters so a shorthand detail prints as one
// string literal.
constexpr std::string_view kMemoryLayersBody = R"PY(
define_aliases = imported_aliases("define_memory")
layer_aliases = imported_aliases("MemoryLayer")
namespaces = managed_namespaces()


def is_text(node):
    return isinstance(node, ast.Constant) and isinstance(node.value, str)


def quoted(text):
    out = ['"']
    for ch in text:
        if ch == '"':
            out.append('\\"')
        elif ch == "\\":
            out.append("\\\\")
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\r":
            out.append("\\r")
        elif ch == "\t":
            out.append("\\t")
        elif ch == "\0":
            out.append("\\0")
        elif ord(ch) < 0x20 or ord(ch) == 0x7F:
            out.append("\\u{%x}" % ord(ch))
        else:
            out.append(ch)
    out.append('"')
    return "".join(out)


def reduce_layers(entries):
    agent = user = False
    for kind, detail in entries:
        if kind == "agent":
            if agent:
                return ("duplicate_agent", None)
            agent = True
        elif kind == "user":
            if user:
                return ("duplicate_user", None)
            user = True
        else:
            return (kind, detail)
    if agent and user:
        return ("agent_user", None)
    if agent:
        return ("agent", None)
    if user:
        return ("user", None)
    return ("none", None)


def layer_entry(node):
    if not isinstance(node, ast.Dict):
        if is_text(node):
            return ("shorthand", quoted(node.value))
        return ("dynamic", "a dynamic list entry")
    layer_type = None
    has_id = False
    for key, value in zip(node.keys, node.values):
        if key is None:
            return ("dynamic", "a ** entry inside a layer")
        if not is_text(key):
            return ("reserved", "a computed key")
        if key.value == "type":
            if not is_text(value):
                return ("dynamic", "a computed layer `type`")
            layer_type = value.value
        elif key.value == "id":
            has_id = True
            if not is_text(value):
                return ("dynamic", "a computed layer `id`")
        elif key.value == "allow":
            pass
        else:
            return ("reserved", "the key `%s`" % key.value)
    if layer_type is None:
        return ("unknown", "a layer with no `type`")
    if layer_type == "agent" and has_id:
        return ("unknown", "an `id` on the agent layer")
    if layer_type in ("agent", "user"):
        return (layer_type, None)
    return ("unknown", "type " + repr(layer_type))


def analyse(call):
    if call.args:
        return ("dynamic", "a positional argument")
    if any(kw.arg is None for kw in call.keywords):
        return ("dynamic", "a ** entry that can set scope")
    names = [kw.arg for kw in call.keywords]
    if "agent" in names or "user" in names:
        if "scope" in names:
            return ("unknown", "cannot mix scope with agent or user")
        if any(name not in ("agent", "user") for name in names):
            return ("unknown", "unsupported memory option")
        entries = []
        for layer in ("agent", "user"):
            kw = next((k for k in call.keywords if k.arg == layer), None)
            if kw is None:
                continue
            value = kw.value
            if not isinstance(value, ast.Call):
                return ("dynamic", layer + " must use MemoryLayer(...)")
            if not calls(value, layer_aliases, namespaces, "MemoryLayer") or value.args or any(k.arg is None for k in value.keywords):
                return ("dynamic", layer + " must use MemoryLayer(allow=...)")
            if any(k.arg != "allow" for k in value.keywords):
                return ("unknown", "MemoryLayer only accepts allow")
            entries.append((layer, None))
        return reduce_layers(entries)
    scope = next((kw.value for kw in call.keywords if kw.arg == "scope"), None)
    if "layers" in names and scope is None:
        return ("shorthand", "`scope`")
    if scope is None:
        return ("none", None)
    if isinstance(scope, ast.Dict):
        return reduce_layers([layer_entry(scope)])
    if isinstance(scope, (ast.List, ast.Tuple)):
        return reduce_layers(layer_entry(element) for element in scope.elts)
    if is_text(scope):
        return ("shorthand", quoted(scope.value))
    return ("dynamic", "a computed value")


result = ("absent", None)
for node in tree.body:
    value = assigned_value(node, "memory")
    if isinstance(value, ast.Call) and calls(value, define_aliases, namespaces, "define_memory"):
        result = analyse(value)
        break

print(json_text({"kind": result[0], "detail": result[1]})))PY";

using Kind = MemoryLayerKind;

// The detail defaults to empty, which is what the accepted kinds and the duplicate kinds carry.
MemoryLayers layers(Kind kind, std::string detail = {}) { return MemoryLayers{kind, std::move(detail)}; }

// Folds layer entries in order: a second agent or user layer is a duplicate, and any entry
// that is not a plain agent or user layer decides the whole list.
class LayerReduction {
 public:
  // False once the result is decided.
  bool add(const MemoryLayers& entry) {
    // Once decided, later entries are ignored. add(Agent) returns true, a second add(Agent)
    // decides DuplicateAgent, and any add after that returns false.
    if (m_decided) return false;
    if (entry.kind == Kind::Agent) {
      if (m_agent) return decide(layers(Kind::DuplicateAgent));
      m_agent = true;
    } else if (entry.kind == Kind::User) {
      if (m_user) return decide(layers(Kind::DuplicateUser));
      m_user = true;
    } else {
      // Any other kind decides the list even after valid layers, so [agent, "x"] ends as
      // Shorthand.
      return decide(entry);
    }
    return true;
  }
  // With no entries the result is None.
  MemoryLayers result() const {
    if (m_decided) return *m_decided;
    if (m_agent && m_user) return layers(Kind::AgentAndUser);
    if (m_agent) return layers(Kind::Agent);
    if (m_user) return layers(Kind::User);
    return layers(Kind::None);
  }

 private:
  // Always returns false, so add can hand its result straight back to signal that the list is
  // decided.
  bool decide(MemoryLayers result) {
    m_decided = std::move(result);
    return false;
  }
  // These record whether each plain layer has been seen once; a second sighting becomes a
  // duplicate.
  bool m_agent = false;
  bool m_user = false;
  // Empty until a duplicate or a non-layer entry fixes the result.
  std::optional<MemoryLayers> m_decided;
};

// One layer entry written as an object literal (`{ type: "agent" }`).
MemoryLayers ts_layer_entry(TsNode object) {
  // Properties are checked in source order and the first offending one decides. A missing type is
  // found only after all properties have been checked.
  std::optional<std::string> type;
  bool has_id = false;
  for (const auto& property : object_properties(object)) {
    if (property.spread) return layers(Kind::Dynamic, "a spread inside a layer");
    if (!property.key) return layers(Kind::Reserved, "a computed key");
    if (*property.key == "type") {
      // A value that is not a static string, such as a template with substitutions or a variable,
      // leaves type empty.
      type = static_string_value(property.value);
      if (!type) return layers(Kind::Dynamic, "a computed layer `type`");
    } else if (*property.key == "id") {
      has_id = true;
      if (!static_string_value(property.value)) return layers(Kind::Dynamic, "a computed layer `id`");
    } else if (*property.key != "allow") {
      return layers(Kind::Reserved, fmt::format("the key `{}`", *property.key));
    }
  }
  if (!type) return layers(Kind::Unknown, "a layer with no `type`");
  // {id: "a", type: "agent"} is rejected here, while an id on a user layer is allowed.
  if (*type == "agent" && has_id) return layers(Kind::Unknown, "an `id` on the agent layer");
  if (*type == "agent") return layers(Kind::Agent);
  if (*type == "user") return layers(Kind::User);
  // {type: "team"} yields Unknown with the detail `type "team"`.
  return layers(Kind::Unknown, "type " + vyr::quoted(*type));
}

MemoryLayers ts_scope_value(TsNode value) {
  // A single object is reduced as a one-entry list, so it yields Agent, User or the entry's error.
  if (value.is("object")) {
    LayerReduction reduction;
    reduction.add(ts_layer_entry(value));
    return reduction.result();
  }
  if (value.is("array")) {
    LayerReduction reduction;
    for (auto element : array_elements(value)) {
      MemoryLayers entry;
      if (element.is("object")) {
        entry = ts_layer_entry(element);
      } else if (auto text = static_string_value(element)) {
        entry = layers(Kind::Shorthand, vyr::quoted(*text));
      } else {
        entry = layers(Kind::Dynamic, "a dynamic list entry");
      }
      // The loop stops at the first decided entry, so later elements are never analysed.
      if (!reduction.add(entry)) break;
    }
    return reduction.result();
  }
  // A bare string, e.g. "agent", becomes Shorthand with the quoted text and is rejected later with
  // that text.
  if (auto text = static_string_value(value)) return layers(Kind::Shorthand, vyr::quoted(*text));
  return layers(Kind::Dynamic, "a computed value");
}

// A named layer's value: `memoryLayer()` or `memoryLayer({ allow })`.
std::optional<MemoryLayers> ts_named_layer_problem(std::string_view name, TsNode value, const ImportAliases& layer_aliases) {
  auto arguments = call_arguments(value);
  // Only a call whose callee matches an alias of memoryLayer, with at most one argument, is
  // accepted.
  if (!value.is("call_expression") || !callee_matches(value.field("function"), layer_aliases, "memoryLayer") ||
      arguments.size() > 1) {
    return layers(Kind::Dynamic, fmt::format("{} must use memoryLayer(...)", name));
  }
  // memoryLayer() with no options is valid.
  if (arguments.empty()) return std::nullopt;
  if (!arguments.front().is("object")) return layers(Kind::Dynamic, "memoryLayer options must be an object literal");
  auto properties = object_properties(arguments.front());
  // Spreads are checked across all properties before keys, so {foo, ...x} reports the spread
  // rather than foo.
  for (const auto& property : properties) {
    if (property.spread) return layers(Kind::Dynamic, "a spread inside memoryLayer");
  }
  for (const auto& property : properties) {
    // A property without a static key compares unequal to "allow" and is rejected too.
    if (property.key != "allow") return layers(Kind::Unknown, "memoryLayer only accepts allow");
  }
  return std::nullopt;
}

MemoryLayers ts_analyse_define_call(TsNode call, const ImportAliases& layer_aliases) {
  auto arguments = call_arguments(call);
  // Two or more arguments are dynamic, and defineMemory() with none declares no layers.
  if (arguments.size() >= 2) return layers(Kind::Dynamic, "extra positional arguments");
  if (arguments.empty()) return layers(Kind::None);
  auto options = arguments.front();
  if (!options.is("object")) return layers(Kind::Dynamic, "a non-object argument");
  auto properties = object_properties(options);
  for (const auto& property : properties) {
    // A computed key anywhere in the options rejects the call before the named/scope choice is
    // made.
    if (property.computed) return layers(Kind::Dynamic, "a computed memory option");
  }

  // Named mode is chosen if any non-spread property is agent or user.
  bool named_layers = false;
  for (const auto& property : properties) {
    named_layers = named_layers || (!property.spread && (property.key == "agent" || property.key == "user"));
  }
  if (named_layers) {
    // Each node is left empty when its property is missing, and the loop below skips it.
    TsNode agent, user;
    for (const auto& property : properties) {
      // In named mode, a spread or any other key, including scope, rejects the whole call at the
      // first such property in source order.
      if (property.spread) return layers(Kind::Dynamic, "a spread that can set memory layers");
      if (property.key == "agent") {
        agent = property.value;
      } else if (property.key == "user") {
        user = property.value;
      } else {
        return layers(Kind::Unknown, "named layers only accept agent and user; do not mix them with scope");
      }
    }
    LayerReduction reduction;
    // Agent is checked before user whatever the source order, so a problem in agent is reported
    // first.
    for (auto [name, value, kind] : {std::tuple{"agent", agent, Kind::Agent}, std::tuple{"user", user, Kind::User}}) {
      if (!value) continue;
      if (auto problem = ts_named_layer_problem(name, value, layer_aliases)) return *problem;
      reduction.add(layers(kind));
    }
    return reduction.result();
  }

  // The last spread, scope or layers property wins, as later properties override earlier ones in
  // an object literal. {scope: {type: "agent"}, ...opts} is Dynamic, while {...opts, scope: "x"}
  // is Shorthand.
  const ObjectProperty* decisive = nullptr;
  for (const auto& property : properties) {
    if (property.spread || property.key == "scope" || property.key == "layers") decisive = &property;
  }
  if (!decisive) return layers(Kind::None);
  if (decisive->spread) return layers(Kind::Dynamic, "a spread that can set or override `scope`");
  // A layers key gives Shorthand with the detail "`scope`", the same answer the Python script
  // gives.
  if (decisive->key == "layers") return layers(Kind::Shorthand, "`scope`");
  return ts_scope_value(decisive->value);
}

// Holds the language-specific words spliced into error messages.
struct LanguageWords {
  std::string_view verb;
  std::string_view capitalised_verb;
  std::string_view extension;
  std::string_view example;
};

// Any language other than Python gets the TypeScript wording.
LanguageWords words_for(ProjectLanguage language) {
  if (language == ProjectLanguage::Python) return {"declare", "Declare", "py", "define_memory(agent=MemoryLayer())"};
  return {"export", "Export", "ts", "defineMemory({ agent: memoryLayer() })"};
}

}  // namespace

std::string_view memory_layers_script() {
  // The script is built on the first call and kept in a static, so the returned view stays valid
  // for the program's lifetime.
  static const std::string script = with_script_helpers(kMemoryLayersBody);
  return script;
}

std::optional<std::filesystem::path> find_memory_module(const ProjectLayout& layout) {
  // The candidates are memory.ts, memory.tsx, memory.mts and memory.cts for TypeScript, and
  // memory.py for Python.
  return find_first_module(layout, {"memory.ts", "memory.tsx", "memory.mts", "memory.cts"}, {"memory.py"});
}

MemoryLayers ts_memory_layers(std::string source, std::string label) {
  // The label is passed along so that parse errors name the module.
  auto module = format_parse_errors(std::move(label), std::move(source));
  const auto& statements = module.statements();
  auto define_aliases = managed_import_aliases(statements, "defineMemory");
  auto layer_aliases = managed_import_aliases(statements, "memoryLayer");
  // Declarators named memory that are not defineMemory calls are skipped and later ones are still
  // examined. The first matching call decides, and none at all gives Absent.
  for (auto declarator : top_level_declarators(statements)) {
    if (declarator_name(declarator) != "memory") continue;
    auto value = declarator.field("value");
    if (value.is("call_expression") && callee_matches(value.field("function"), define_aliases, "defineMemory")) {
      return ts_analyse_define_call(value, layer_aliases);
    }
  }
  return layers(Kind::Absent);
}

MemoryLayers parse_python_memory_layers(std::string_view answer, std::string_view label) {
  std::string kind;
  std::optional<std::string> detail;
  // Malformed JSON or missing members are rethrown with the module label as context.
  try {
    auto object = parse_extractor_object(answer);
    kind = string_member(object, "kind");
    detail = optional_string_member(object, "detail");
  } catch (Error& e) {
    throw std::move(e).context(fmt::format("failed to parse memory scope JSON from {}", label));
  }
  // The strings must match what the script prints, e.g. "agent_user" maps to AgentAndUser.
  static const std::pair<std::string_view, Kind> kKinds[] = {
      {"absent", Kind::Absent},       {"agent", Kind::Agent},
      {"user", Kind::User},           {"agent_user", Kind::AgentAndUser},
      {"none", Kind::None},           {"duplicate_agent", Kind::DuplicateAgent},
      {"duplicate_user", Kind::DuplicateUser}, {"shorthand", Kind::Shorthand},
      {"reserved", Kind::Reserved},   {"unknown", Kind::Unknown},
      {"dynamic", Kind::Dynamic},
  };
  for (const auto& [text, value] : kKinds) {
    if (text != kind) continue;
    // Detail is kept only for the kinds whose error messages print it. If such a kind arrives
    // without detail, "a computed value" stands in.
    bool needs_detail = value == Kind::Shorthand || value == Kind::Reserved || value == Kind::Unknown || value == Kind::Dynamic;
    return layers(value, needs_detail ? detail.value_or("a computed value") : std::string());
  }
  // A kind string outside the table throws instead of being treated as any kind.
  throw error_msg(fmt::format("unexpected memory scope kind from {}: {}", label, kind));
}

std::optional<MemoryDeclaration> extract_memory_layers(const ProjectLayout& layout, const ChildCommand& python) {
  // This overload runs both extractors itself. Callers that already hold their results use the
  // other overload to avoid running them again.
  auto agent_config = read_agent_config(layout, python);
  auto identity = extract_identity_summary(layout, python);
  return extract_memory_layers(layout, python, agent_config, identity);
}

std::optional<MemoryDeclaration> extract_memory_layers(const ProjectLayout& layout, const ChildCommand& python,
                                                       const AgentConfigExtract& agent_config,
                                                       const std::optional<IdentitySummary>& identity) {
  const bool is_python = layout.language == ProjectLanguage::Python;
  const auto words = words_for(layout.language);
  // The deprecated flags are checked before the memory module is looked up, so a project without
  // any memory file still fails on them.
  if (agent_config.declares_disable_memory) {
    throw error_msg(fmt::format(
        "{} sets `{}`, which is no longer supported. Durable memory is opt-in and declared in its own module: {} "
        "`memory` from memory.{} with `{}` to enable it, or leave that file out to keep no memory. Remove the flag "
        "from the agent definition.",
        module_label(layout.entry), is_python ? "disable_memory" : "disableMemory", words.verb, words.extension,
        words.example));
  }
  if (identity && identity->declares_memory) {
    throw error_msg(fmt::format(
        "{} sets `scope.memory`, which is no longer supported. Durable memory has its own root declaration: {} "
        "`memory` from memory.{} with `{}`, and drop `scope.memory` from the identity declaration.",
        module_label(identity->module), words.verb, words.extension, words.example));
  }

  auto module = find_memory_module(layout);
  // A project without a memory module has no memory and gets no declaration. That differs from
  // Absent, where the file exists without a usable declaration.
  if (!module) return std::nullopt;
  auto source = read_module_source(layout, *module);
  auto label = module_label(*module);
  MemoryLayers analysis;
  if (is_python) {
    auto answer = run_python_extractor(python, memory_layers_script(), source, label, "the memory declaration");
    // Empty output from the extractor is an error rather than being read as no declaration.
    if (!answer) throw error_msg(fmt::format("memory layers extractor produced no output for {}", label));
    analysis = parse_python_memory_layers(*answer, label);
  } else {
    analysis = ts_memory_layers(std::move(source), label);
  }

  // Both flags start false. None leaves them false, so defineMemory() names a module with no
  // layers.
  MemoryDeclaration declaration{*module, false, false};
  // The error kinds throw, and only Agent, User, AgentAndUser and None produce a declaration.
  switch (analysis.kind) {
    case Kind::Absent:
      throw error_msg(fmt::format(
          "{} does not {} a static `memory` declaration. {} `memory` from a `{}` call with explicit named layers. "
          "Deploy seeds durable memory from this value, so it cannot be computed at runtime. Delete the file to keep "
          "no memory.",
          label, words.verb, words.capitalised_verb, words.example));
    case Kind::DuplicateAgent:
    case Kind::DuplicateUser:
      throw error_msg(fmt::format("{} declares the {} memory layer more than once", label,
                                  analysis.kind == Kind::DuplicateAgent ? "agent" : "user"));
    case Kind::Shorthand:
      throw error_msg(fmt::format(
          "{} declares memory as {}. A layer names whose memory is mounted. Use named `agent` and `user` options with "
          "layer constructors.",
          label, analysis.detail));
    case Kind::Reserved:
      throw error_msg(fmt::format(
          "{} declares a memory layer with {}, which is not supported yet. Per-layer mounts, access modes, and "
          "retention are not implemented. Named layers accept only an optional `allow` callback.",
          label, analysis.detail));
    case Kind::Unknown:
      throw error_msg(
          fmt::format("{} declares an unknown memory layer: {}. Use named `agent` and `user` layers.", label, analysis.detail));
    case Kind::Dynamic:
      throw error_msg(fmt::format(
          "{} declares memory that is not a static literal ({}). Deploy seeds durable memory from this value, so it "
          "has to use explicit named layer constructors.",
          label, analysis.detail));
    case Kind::Agent: declaration.agent = true; break;
    case Kind::User: declaration.user = true; break;
    case Kind::AgentAndUser: declaration.agent = declaration.user = true; break;
    case Kind::None: break;
  }
  // The identity summary read above answers this too: the project cannot change in between.
  if (declaration.user && !identity) {
    // User memory, alone or with agent, needs an identity summary; agent memory alone does not.
    throw error_msg(fmt::format(
        "{} enables user memory, but user memory requires identity.{} so the runtime can resolve a trusted caller ID",
        label, words.extension));
  }
  return declaration;
}

}  // namespace vyr::compile
