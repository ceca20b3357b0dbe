/*
 * Finds the model that an agent entry file names literally. It picks one of two paths by the
 * layout's language: a Python AST script run by the external python3 for Python projects, and the
 * TypeScript agent-config extractor for everything else.
 */
#include "eval/static_model.hpp"

#include "compile/agent_definition.hpp"
#include "compile/module_source.hpp"
#include "compile/python_extractor.hpp"
#include "toolchain.hpp"

namespace vyr::eval {

namespace {

constexpr std::string_view kModelKeywordBody = R"PY(
for node in tree.body:
    value = assigned_value(node, "agent")
    if isinstance(value, ast.Call):
        for keyword in value.keywords:
            if keyword.arg == "model" and isinstance(keyword.value, ast.Constant) and isinstance(keyword.value.value, str):
                print(keyword.value.value)
                sys.exit(0)
)PY";

}  // namespace

std::string_view model_keyword_script() {
  // Built on the first call only; static storage keeps the returned view valid for the rest of the
  // run.
  static const std::string script = compile::with_script_helpers(kModelKeywordBody);
  return script;
}

std::optional<std::string> static_agent_model(const compile::ProjectLayout& layout, const Environment& env) {
  auto source = compile::read_module_source(layout, layout.entry);
  const std::string label = compile::module_label(layout.entry);
  // Every language other than Python takes the TypeScript path below.
  if (layout.language == compile::ProjectLanguage::Python) {
    return compile::run_python_extractor(python_command(env), model_keyword_script(), source, label,
                                         "the agent model");
  }
  // `source` is not used again, so it is moved into the extractor.
  return compile::extract_ts_agent_config(std::move(source), label).model;
}

}  // namespace vyr::eval
