/*
 * Reads the options of a module's define call without executing the module. For Python, an
 * extractor script runs in an isolated python3 child, walks the module's syntax tree with
 * ast.literal_eval and prints one JSON answer, which read_python_static_config_result turns into a
 * config or an error. For TypeScript, the module is parsed in-process and the call's object
 * argument is evaluated statically, resolving names bound earlier at top level. Both paths honour
 * an optional key selection.
 */
#include "compile/static_config.hpp"

#include <fmt/format.h>

#include "compile/python_extractor.hpp"
#include "compile/ts_module.hpp"
#include "compile/ts_static_eval.hpp"
#include "util/error.hpp"
#include "util/text.hpp"
#include "util/utf8.hpp"

namespace vyr::compile {

namespace {

// Prints one JSON answer and always exits with 0, unless the result cannot be written as JSON.
constexpr std::string_view kStaticConfigScript = R"PY(
export_name = sys.argv[1]
selection = set(json.loads(sys.argv[2])) if sys.argv[2] else None
try:
    tree = ast.parse(_vyr_module_source())
except SyntaxError as error:
    print(json.dumps({"syntax_error": {
        "line": max(error.lineno or 1, 1),
        "column": max(error.offset or 1, 1),
        "message": error.msg,
    }}))
    sys.exit(0)


def assignment(node):
    if isinstance(node, ast.Assign):
        if all(isinstance(t, ast.Name) for t in node.targets):
            return [t.id for t in node.targets], node.value
    elif isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name):
        return [node.target.id], node.value
    return [], None


bindings = {}


def static_value(node):
    if isinstance(node, ast.Name) and node.id in bindings:
        return bindings[node.id]
    return ast.literal_eval(node)


for node in tree.body:
    names, value = assignment(node)
    if not names or export_name in names or value is None:
        continue
    try:
        bound = static_value(value)
    except Exception:
        continue
    for name in names:
        bindings[name] = bound

for node in tree.body:
    names, value = assignment(node)
    if export_name not in names:
        continue
    if not isinstance(value, ast.Call):
        print(json.dumps({"error": export_name + " must be assigned from a call"}))
        sys.exit(0)
    config = {}
    try:
        for kw in value.keywords:
            if kw.arg is None:
                raise ValueError("**kwargs are not supported")
            if selection is not None and kw.arg not in selection:
                continue
            config[kw.arg] = static_value(kw.value)
    except Exception as error:
        print(json.dumps({"error": str(error)}))
        sys.exit(0)
    print(json.dumps({"config": config}))
    sys.exit(0)

print("{}"))PY";

// Reports a numeric position as its JSON text, e.g. 12 gives "12"; a missing or non-numeric value
// gives "1".
std::string position_text(const Json& report, std::string_view key) {
  auto it = report.find(key);
  if (it != report.end() && it->is_number()) return it->dump();
  return "1";
}

}  // namespace

std::string_view static_config_script() {
  // Built once on first use: the imports and the module-source reader come before the script body,
  // whose `_vyr_module_source()` call depends on them.
  static const std::string script =
      fmt::format("import ast, json, sys\n{}{}", python_module_source_reader(), kStaticConfigScript);
  return script;
}

StaticConfig read_python_static_config_result(const ChildResult& result, std::string_view path,
                                              std::string_view export_name, std::string_view call_name) {
  // A crash or a non-zero exit means the extractor itself failed, since it reports syntax and
  // static errors as JSON; stderr is decoded lossily into the message.
  if (result.signal != 0 || result.exit_code != 0) {
    throw error_msg(fmt::format("failed to parse {}: {}", path, utf8_lossy(result.err)));
  }
  if (!is_valid_utf8(result.out)) {
    throw error_msg("stream did not contain valid UTF-8")
        .context(fmt::format("the static config extractor's output for {} is not valid UTF-8", path));
  }
  Json answer;
  try {
    // The trailing newline from print is trimmed before parsing; output that does not parse gets a
    // hint about the expected declaration.
    answer = parse_json(trim_ascii(result.out));
  } catch (Error& e) {
    throw std::move(e).context(
        fmt::format("{} must declare a statically serializable `{} = {}(...)`", path, export_name, call_name));
  }
  if (answer.is_object()) {
    if (auto it = answer.find("syntax_error"); it != answer.end()) {
      // A malformed report still yields a message: position 1:1 and "invalid syntax" are used for
      // missing fields, and control characters in the parser's text are escaped.
      const Json report = it->is_object() ? *it : Json::object();
      auto message = report.find("message");
      throw error_msg(fmt::format("failed to parse {}:{}:{}: {}", path, position_text(report, "line"),
                                  position_text(report, "column"),
                                  message != report.end() && message->is_string()
                                      ? escape_control_chars(message->get<std::string>())
                                      : std::string("invalid syntax")));
    }
    if (auto it = answer.find("error"); it != answer.end() && it->is_string()) {
      throw error_msg(fmt::format("{} {} is not static: {}", path, export_name, it->get<std::string>()));
    }
    if (auto it = answer.find("config"); it != answer.end() && it->is_object()) return *it;
  }
  // Reached when the answer is "{}", which the script prints when nothing is assigned to
  // `export_name`, or when the answer has no usable key.
  throw error_msg(fmt::format("{} must declare a module-level `{}` value", path, export_name));
}

StaticConfig python_static_config(const ChildCommand& python, std::string_view source, std::string_view path,
                                  std::string_view export_name, std::string_view call_name,
                                  const KeySelection& selection) {
  // No selection is passed as an empty argument, which the script reads as "every keyword"; an
  // empty list becomes "[]" and selects none.
  std::string selection_text = selection ? Json(*selection).dump() : std::string();
  auto command = isolated_python_child(
      python, {"-c", std::string(static_config_script()), std::string(export_name), selection_text}, std::string(source));
  ChildResult result;
  try {
    // A failure to launch gains the interpreter's name as context; a child that runs but fails is
    // judged by the result reader.
    result = run_isolated_python(command);
  } catch (Error& e) {
    throw std::move(e).context(fmt::format("failed to run {} for static config extraction", python.program));
  }
  return read_python_static_config_result(result, path, export_name, call_name);
}

StaticConfig ts_static_config(std::string source, std::string path, std::string_view export_name,
                              std::string_view call_name, const KeySelection& selection) {
  auto module = format_parse_errors(path, std::move(source));
  const auto& statements = module.statements();
  const auto declarators = top_level_declarators(statements);

  StaticValues values;
  // First pass: each top-level declarator whose value evaluates statically is bound by name and
  // sees only earlier bindings, so `const a = 1; const b = a;` binds both, while a forward
  // reference stays unresolved; a redeclared name keeps its latest value.
  for (auto declarator : declarators) {
    auto name = declarator_name(declarator);
    auto value = declarator.field("value");
    if (!name || *name == export_name || !value) continue;
    try {
      values.insert_or_assign(std::string(*name), static_json_value(value, values));
    } catch (const Error&) {
      // Not a literal: the name stays unresolved.
    }
  }

  TsNode declarator;
  for (auto candidate : declarators) {
    if (declarator_name(candidate) == export_name) {
      declarator = candidate;
      break;
    }
  }
  if (!declarator) throw error_msg(fmt::format("{} must export a named `{}` declaration", path, export_name));
  auto call = declarator.field("value");
  if (!call.is("call_expression")) {
    throw error_msg(fmt::format("{} must export `{} = {}(...)`", path, export_name, call_name));
  }
  auto arguments = call_arguments(call);
  TsNode options;
  // The first object-literal argument holds the options, so any arguments before it are skipped.
  for (auto argument : arguments) {
    if (argument.is("object")) {
      options = argument;
      break;
    }
  }
  if (!options) {
    // With a selection, a call with no arguments at all, like `defineSchedule()`, reads as no
    // options; an argument list without an object is still an error.
    if (selection && arguments.empty()) return Json::object();
    throw error_msg(fmt::format("{} {}(...) must receive an object literal", path, call_name));
  }

  try {
    if (!selection) return static_object_json(options, values);
    StaticConfig config = Json::object();
    for (const auto& property : object_properties(options)) {
      // Spread and computed keys are refused even when no selected key is visible, since either
      // could supply a selected key whose value is not known statically.
      if (property.spread) throw error_msg("spread properties may contain deploy-time options");
      if (!property.key) throw error_msg("computed property keys may contain deploy-time options");
      // Unselected properties are skipped before evaluation, so their values may be dynamic.
      if (std::find(selection->begin(), selection->end(), *property.key) == selection->end()) continue;
      try {
        config[*property.key] = static_json_value(property.value, values);
      } catch (Error& e) {
        throw std::move(e).context(fmt::format("property `{}` is not static", *property.key));
      }
    }
    return config;
  } catch (Error& e) {
    throw std::move(e).context(fmt::format("{} {} must be statically serializable", export_name, path));
  }
}

std::optional<std::string> config_string_field(const StaticConfig& config, ProjectLanguage language,
                                               std::string_view ts_key, std::string_view python_key) {
  // The lookup order is the language's key, then `ts_key`, then `python_key`; for a Python project
  // with `deliver_to` blank and `deliverTo` set to "ops", "ops" is returned.
  auto first = language == ProjectLanguage::Python ? python_key : ts_key;
  // A spelling that is not a text, or only white space, counts as missing: the next one is tried.
  for (auto key : {first, ts_key, python_key}) {
    auto it = config.find(key);
    if (it == config.end() || !it->is_string()) continue;
    auto text = trim_white_space(it->get_ref<const std::string&>());
    if (!text.empty()) return std::string(text);
  }
  return std::nullopt;
}

}  // namespace vyr::compile
