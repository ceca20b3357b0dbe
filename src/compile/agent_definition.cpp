/*
 * Reads the agent definition from the project's entry file without running the project, then
 * checks it. read_agent_config reads the source. Python projects go through an embedded Python
 * script run by the extractor, whose JSON answer parse_python_agent_extract turns into an
 * AgentConfigExtract. TypeScript projects are walked in-process over the syntax tree by
 * extract_ts_agent_config. Both paths yield the same extract. refuse_unsupported_keys then rejects
 * options the runtime provides, and validate_agent_config requires a static name and normalises it
 * into the AgentDefinition.
 */
#include "compile/agent_definition.hpp"

#include <map>

#include <fmt/format.h>

#include "agent_name.hpp"
#include "compile/deployment_name.hpp"
#include "compile/extractor_json.hpp"
#include "compile/module_source.hpp"
#include "compile/python_extractor.hpp"
#include "compile/ts_module.hpp"
#include "util/error.hpp"

namespace vyr::compile {

namespace {

// The script looks only at top-level statements. The first `agent = define_cindral(...)` sets
// name, disable_memory presence and unsupported keys in source order, then stops. Until then, the
// first string `model=` of any other call assigned to agent is kept. The last binding of agent to
// a function name or lambda, or a `def agent`, makes it a factory, which clears model. A factory's
// name is static only if its body is plain statements ending in `return define_cindral(...)`.
// tree, ast, assigned_value and json_text are used here but not defined, so they come from the
// helpers agent_config_script prepends.
constexpr std::string_view kAgentConfigBody = R"PY(
UNSUPPORTED = {"backend", "store", "checkpointer", "instructions", "mcp", "memory", "sandbox",
               "skills", "system_prompt", "state_schema"}


def is_define(node):
    return isinstance(node, ast.Call) and isinstance(node.func, ast.Name) and node.func.id == "define_cindral"


def name_keyword(call):
    for kw in call.keywords:
        if kw.arg == "name":
            if isinstance(kw.value, ast.Constant) and isinstance(kw.value.value, str):
                return {"kind": "STATIC", "value": kw.value.value}
            return {"kind": "DYNAMIC"}
    return {"kind": "ABSENT"}


def model_keyword(call):
    for kw in call.keywords:
        if kw.arg == "model" and isinstance(kw.value, ast.Constant) and isinstance(kw.value.value, str):
            return kw.value.value
    return None


result = {"name": {"kind": "ABSENT"}, "model": None, "is_factory": False,
          "declares_disable_memory": False, "unsupported_keys": []}
for node in tree.body:
    value = assigned_value(node, "agent")
    if not isinstance(value, ast.Call):
        continue
    if is_define(value):
        result["name"] = name_keyword(value)
        result["declares_disable_memory"] = any(kw.arg == "disable_memory" for kw in value.keywords)
        result["unsupported_keys"] = [kw.arg for kw in value.keywords if kw.arg in UNSUPPORTED]
        if result["model"] is None:
            result["model"] = model_keyword(value)
        break
    if result["model"] is None:
        result["model"] = model_keyword(value)

functions = {}
for node in tree.body:
    if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
        functions[node.name] = node
candidate = functions.get("agent")
for node in tree.body:
    value = assigned_value(node, "agent")
    if value is None:
        continue
    if isinstance(value, ast.Name):
        candidate = functions.get(value.id)
    elif isinstance(value, ast.Lambda):
        candidate = value
    else:
        candidate = None

if result["name"]["kind"] == "ABSENT" and candidate is not None:
    if isinstance(candidate, ast.Lambda):
        result["name"] = name_keyword(candidate.body) if is_define(candidate.body) else {"kind": "DYNAMIC"}
    else:
        body = candidate.body
        last = body[-1]
        simple = all(isinstance(s, (ast.Assign, ast.AnnAssign, ast.Expr)) for s in body[:-1])
        if simple and isinstance(last, ast.Return) and is_define(last.value):
            result["name"] = name_keyword(last.value)
        else:
            result["name"] = {"kind": "DYNAMIC"}
    result["model"] = None
    result["is_factory"] = True

print(json_text(result)))PY";

// Options of the define call that the managed runtime provides itself, with the advice.
struct UnsupportedOption {
  // Looked up by exact match against the reported keys. So Python's snake_case and TypeScript's
  // camelCase spellings each need their own entry, as with system_prompt and systemPrompt.
  std::string_view key;
  // For options whose advice names a module path, the advice text stops just before it.
  std::string_view advice;
  // The advice ends with the language's module path.
  std::string_view python_path;
  // Empty when the advice is already complete; appending it then changes nothing.
  std::string_view ts_path;
};

// A reported key with no entry here is passed over by refuse_unsupported_keys and not refused.
constexpr UnsupportedOption kUnsupportedOptions[] = {
    {"backend", "Configure the sandbox in sandbox/.", "", ""},
    {"store", "VYR provides the store automatically.", "", ""},
    {"checkpointer", "VYR provides the checkpointer automatically.", "", ""},
    {"instructions", "Use a factory entrypoint to select instructions per run; static agents use instructions.md.", "", ""},
    {"mcp", "Use a factory entrypoint to select MCP servers per run; static agents use ", "tools/mcp.py.", "tools/mcp.ts."},
    {"memory", "Use a factory entrypoint to select memory per run; static agents use ", "memory.py.", "memory.ts."},
    {"sandbox", "Use a factory entrypoint to select a sandbox per run; static agents use ", "sandbox/__init__.py.",
     "sandbox/index.ts."},
    {"skills", "Use a factory entrypoint to select skills per run; static agents use skills/.", "", ""},
    {"systemPrompt", "Use a factory entrypoint with `instructions` for per-run prompts; static agents use instructions.md.", "", ""},
    {"system_prompt", "Use a factory entrypoint with `instructions` for per-run prompts; static agents use instructions.md.", "", ""},
    {"state_schema", "Custom state schemas are not supported in Python.", "", ""},
};

// The options the TypeScript extraction reports, in this order.
constexpr std::string_view kTsUnsupportedKeys[] = {"backend", "store", "checkpointer", "instructions", "mcp",
                                                  "memory",  "sandbox", "skills",      "systemPrompt"};

std::string_view call_name(ProjectLanguage language) {
  return language == ProjectLanguage::Python ? "define_cindral" : "defineCindral";
}

// Throws on the first reported key that has an entry, so the order of unsupported_keys decides
// which option is named. Example: a TypeScript extract with "mcp" gives "<label>: Remove `mcp`
// from defineCindral(...). Use a factory entrypoint … static agents use tools/mcp.ts."
void refuse_unsupported_keys(const AgentConfigExtract& extract, std::string_view label, ProjectLanguage language) {
  for (const auto& key : extract.unsupported_keys) {
    for (const auto& option : kUnsupportedOptions) {
      if (option.key != key) continue;
      std::string advice(option.advice);
      advice += language == ProjectLanguage::Python ? option.python_path : option.ts_path;
      throw categorized_error(ErrorCategory::Project, fmt::format("{}: Remove `{}` from {}(...). {}", label, key,
                                                                  call_name(language), advice));
    }
  }
}

// --- TypeScript -----------------------------------------------------------------------------

using ConstStrings = std::map<std::string, std::string, std::less<>>;

// Returns a null node when no argument is an object literal; callers test it with `!`.
TsNode first_object_argument(TsNode call) {
  for (auto argument : call_arguments(call)) {
    if (argument.is("object")) return argument;
  }
  return {};
}

// The last property of the object keyed `key` (a later duplicate wins, as when the module runs).
std::optional<ObjectProperty> property_named(TsNode object, std::string_view key) {
  // Only properties with a key are compared; spread elements and the like never match.
  std::optional<ObjectProperty> found;
  for (auto& property : object_properties(object)) {
    if (property.key && *property.key == key) found = std::move(property);
  }
  return found;
}

// Shorthand covers `{ model }`, whose value node is the identifier itself.
bool is_identifier_like(TsNode node) { return node.is("identifier") || node.is("shorthand_property_identifier"); }

TsNode strip_parentheses(TsNode expression) {
  while (expression.is("parenthesized_expression")) expression = expression.first_named_child();
  return expression;
}

bool is_function_value(TsNode node) {
  return node.is("arrow_function") || node.is("function_expression") || node.is("function");
}

// The expression a factory returns: an arrow's expression body, or the final `return` of a
// body whose earlier statements are empty, expression or variable statements.
TsNode factory_returned_expression(TsNode function) {
  auto body = function.field("body");
  if (!body) return {};
  // An arrow with an expression body: the body is the returned value.
  if (!body.is("statement_block")) return body;
  auto statements = body.named_children();
  if (statements.empty()) return {};
  // Every statement except the last is checked; the last must be the return.
  for (std::size_t i = 0; i + 1 < statements.size(); ++i) {
    const auto& s = statements[i];
    if (!s.is("empty_statement") && !s.is("expression_statement") && !s.is("lexical_declaration") &&
        !s.is("variable_declaration")) {
      return {};
    }
  }
  const auto& last = statements.back();
  if (!last.is("return_statement")) return {};
  return last.first_named_child();
}

// Examples: `() => defineCindral({ name: "x" })` gives Static "x". `() => build()` gives Dynamic.
// `() => defineCindral()` gives Absent. Unlike the non-factory path, a name held in a top-level
// constant counts as Dynamic here.
AgentNameValue factory_name(TsNode function) {
  auto returned = strip_parentheses(factory_returned_expression(function));
  if (!returned.is("call_expression")) return AgentNameValue::dynamic();
  auto callee = returned.field("function");
  if (!callee.is("identifier") || callee.text() != "defineCindral") return AgentNameValue::dynamic();
  auto options = first_object_argument(returned);
  if (!options) return AgentNameValue::absent();
  auto name = property_named(options, "name");
  if (!name) return AgentNameValue::absent();
  if (name->value.is("string")) return AgentNameValue::of(*static_string_value(name->value));
  return AgentNameValue::dynamic();
}

// The factory the module's agent export names, if it is one.
TsNode find_factory(const std::vector<TsNode>& statements, std::string_view local) {
  for (auto statement : statements) {
    auto function = statement;
    if (function.is("export_statement")) function = function.field("declaration");
    if (function.is("function_declaration") && function.field("name").text() == local) return function;
    auto declaration = variable_declaration_of(statement);
    if (!declaration) continue;
    for (auto declarator : declarators_of(declaration)) {
      if (declarator_name(declarator) != local) continue;
      auto value = declarator.field("value");
      if (is_function_value(value)) return value;
      // The name is bound to something else: not a factory.
      return {};
    }
  }
  return {};
}

}  // namespace

std::string_view agent_config_script() {
  // Built once on first call; the static string outlives every returned view.
  static const std::string script = with_script_helpers(kAgentConfigBody);
  return script;
}

// Steps: parse, which throws on a syntax error. Then collect top-level string constants and
// resolve which local name is exported as agent. A function found under that name makes a factory
// extract. Otherwise the options of `const agent = defineCindral({...})` are read.
AgentConfigExtract extract_ts_agent_config(std::string source, std::string label) {
  auto module = format_parse_errors(std::move(label), std::move(source));
  const auto& statements = module.statements();
  const auto declarators = top_level_declarators(statements);

  ConstStrings constants;
  for (auto declarator : declarators) {
    auto name = declarator_name(declarator);
    if (!name) continue;
    // insert_or_assign: a later constant of the same name replaces an earlier one.
    if (auto text = static_string_value(declarator.field("value"))) constants.insert_or_assign(std::string(*name), *text);
  }

  std::string local = "agent";
  for (auto statement : statements) {
    // Re-exports with a `from` source are skipped; they do not bind a local name here.
    if (!statement.is("export_statement") || statement.field("source")) continue;
    for (auto clause : statement.named_children()) {
      if (!clause.is("export_clause")) continue;
      for (auto specifier : clause.named_children()) {
        auto alias = specifier.field("alias");
        auto name = specifier.field("name");
        // The alias may be a string literal, as in `export { build as "agent" }`. Only a plain
        // identifier on the name side is taken.
        auto exported = alias ? (alias.is("string") ? *static_string_value(alias) : std::string(alias.text())) : "";
        if (alias && exported == "agent" && name.is("identifier")) local = std::string(name.text());
      }
    }
  }
  // Each declarator is visited once, in order. Example: `const agent = build;` turns local into
  // "build", so find_factory then looks for build.
  for (auto declarator : declarators) {
    auto value = declarator.field("value");
    if (declarator_name(declarator) == local && value.is("identifier")) local = std::string(value.text());
  }

  AgentConfigExtract result;
  if (auto factory = find_factory(statements, local)) {
    result.name = factory_name(factory);
    result.is_factory = true;
    return result;
  }

  // The definition is looked up under the literal name agent, not the resolved local name.
  TsNode call;
  for (auto declarator : declarators) {
    if (declarator_name(declarator) != "agent") continue;
    call = declarator.field("value");
    break;
  }
  // Anything but a call leaves every field at its default, so the name stays Absent and validation
  // refuses it later.
  if (!call.is("call_expression")) return result;

  // The model is read from the first object argument of any call, even one that is not
  // defineCindral. An identifier resolves only through the collected string constants; otherwise
  // the model stays unset.
  auto options = first_object_argument(call);
  if (options) {
    if (auto model = property_named(options, "model")) {
      if (is_identifier_like(model->value)) {
        auto it = constants.find(model->value.text());
        if (it != constants.end()) result.model = it->second;
      } else {
        result.model = static_string_value(model->value);
      }
    }
  }
  auto callee = call.field("function");
  // Name, disableMemory and unsupported keys are read only for a direct defineCindral call with an
  // options object.
  if (!callee.is("identifier") || callee.text() != "defineCindral" || !options) return result;

  // With no name property the name stays Absent. A string literal or a top-level string constant
  // gives Static; anything else gives Dynamic.
  if (auto name = property_named(options, "name")) {
    if (auto text = static_string_value(name->value)) {
      result.name = AgentNameValue::of(*text);
    } else if (is_identifier_like(name->value) && constants.count(name->value.text())) {
      result.name = AgentNameValue::of(constants.find(name->value.text())->second);
    } else {
      result.name = AgentNameValue::dynamic();
    }
  }
  // Presence alone counts; `disableMemory: false` still sets the flag.
  result.declares_disable_memory = property_named(options, "disableMemory").has_value();
  // Keys are listed in kTsUnsupportedKeys order, not source order, so the refused option does not
  // depend on property order.
  for (auto key : kTsUnsupportedKeys) {
    if (property_named(options, key)) result.unsupported_keys.emplace_back(key);
  }
  return result;
}

// Checks the answer's shape member by member. The name kind must be one of the three words the
// script prints. Any Error raised inside is rethrown with the label as context.
AgentConfigExtract parse_python_agent_extract(std::string_view answer, std::string_view label) {
  try {
    auto object = parse_extractor_object(answer);
    AgentConfigExtract extract;
    const auto& name = required_member(object, "name");
    if (!name.is_object()) throw error_msg(fmt::format("invalid type for `name`: expected an object, got {}", name.type_name()));
    auto kind = string_member(name, "kind");
    if (kind == "ABSENT") {
      extract.name = AgentNameValue::absent();
    } else if (kind == "DYNAMIC") {
      extract.name = AgentNameValue::dynamic();
    } else if (kind == "STATIC") {
      extract.name = AgentNameValue::of(string_member(name, "value"));
    } else {
      throw error_msg(fmt::format("unknown name kind `{}`", kind));
    }
    extract.model = optional_string_member(object, "model");
    extract.is_factory = bool_member(object, "is_factory");
    extract.declares_disable_memory = bool_member(object, "declares_disable_memory");
    const auto& keys = required_member(object, "unsupported_keys");
    if (!keys.is_array()) throw error_msg("invalid type for `unsupported_keys`: expected an array");
    for (const auto& key : keys) {
      if (!key.is_string()) throw error_msg("invalid type in `unsupported_keys`: expected a string");
      extract.unsupported_keys.push_back(key.get<std::string>());
    }
    return extract;
  } catch (Error& e) {
    throw std::move(e).context(fmt::format("failed to parse agent config JSON from {}", label));
  }
}

AgentConfigExtract read_agent_config(const ProjectLayout& layout, const ChildCommand& python) {
  auto source = read_module_source(layout, layout.entry);
  auto label = module_label(layout.entry);
  AgentConfigExtract extract;
  if (layout.language == ProjectLanguage::Python) {
    // Blocks while python3 runs the script over the source. An empty result is treated as a
    // project error, not a parse error.
    auto answer = run_python_extractor(python, agent_config_script(), source, label, "the agent config");
    if (!answer) {
      throw categorized_error(ErrorCategory::Project, fmt::format("agent config extractor produced no output for {}", label));
    }
    extract = parse_python_agent_extract(*answer, label);
  } else {
    extract = extract_ts_agent_config(std::move(source), label);
  }
  // Refusal comes before name validation, so an unsupported option is reported even when the name
  // is also missing.
  refuse_unsupported_keys(extract, label, layout.language);
  return extract;
}

AgentDefinition validate_agent_config(const AgentConfigExtract& extract, std::string_view label,
                                      ProjectLanguage language) {
  const bool python = language == ProjectLanguage::Python;
  const std::string_view example = python ? "name=\"research-assistant\"" : "name: \"research-assistant\"";
  // Absent and Dynamic throw; only Static reaches normalisation.
  switch (extract.name.kind) {
    case AgentNameValue::Kind::Absent:
      throw categorized_error(
          ErrorCategory::Project,
          fmt::format("agent `name` is required in {}. Add a static string (e.g. {}) to {}(...); VYR uses it as the "
                      "Tessarine assistant id and the default Quillmere deployment name.",
                      label, example, call_name(language)));
    case AgentNameValue::Kind::Dynamic:
      throw categorized_error(ErrorCategory::Project,
                              fmt::format("agent `name` in {} must be a static string literal (e.g. {}). Dynamic values "
                                          "cannot be used as the Tessarine assistant id.",
                                          label, example));
    case AgentNameValue::Kind::Static:
      break;
  }
  std::string slug;
  try {
    // Normalisation errors keep their own message, with the entry label added as context.
    slug = normalize_name(extract.name.value);
  } catch (Error& e) {
    throw std::move(e).context(fmt::format("invalid agent `name` in {}", label));
  }
  // The agent-name rule is checked on the normalised slug, not on the text as written.
  validate_agent_name(slug, label);
  return AgentDefinition{slug, extract.model, extract.is_factory, extract.declares_disable_memory};
}

AgentDefinition load_agent_definition(const ProjectLayout& layout, const ChildCommand& python) {
  auto extract = read_agent_config(layout, python);
  return validate_agent_config(extract, module_label(layout.entry), layout.language);
}

// Runs the full load, so it throws the same errors as load_agent_definition.
std::string agent_name_of_project(const ProjectLayout& layout, const ChildCommand& python) {
  return load_agent_definition(layout, python).name;
}

}  // namespace vyr::compile
