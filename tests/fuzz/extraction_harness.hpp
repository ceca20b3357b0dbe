// Bodies shared by the libFuzzer targets and the randomised unit test: each feeds arbitrary
// bytes to one part of static extraction. A refusal must be a vyr::Error; any other exception,
// a crash or a sanitizer report is a bug.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "child.hpp"
#include "compile/agent_definition.hpp"
#include "compile/identity_declaration.hpp"
#include "compile/memory_declaration.hpp"
#include "compile/project_copy.hpp"
#include "compile/python_extractor.hpp"
#include "compile/static_config.hpp"
#include "compile/ts_literals.hpp"
#include "compile/ts_module.hpp"
#include "compile/ts_static_eval.hpp"
#include "util/error.hpp"

namespace vyr::fuzz {

// Runs fn; a vyr::Error is an expected refusal, anything else propagates.
template <class F>
void refusal_allowed(F&& fn) {
  try {
    fn();
  } catch (const vyr::Error&) {
  }
}

// Every answer leaves as JSON text somewhere, so it must serialise (valid UTF-8).
inline void must_serialise(const nlohmann::ordered_json& value) { (void)value.dump(); }

// Parses the bytes as a TypeScript (or TSX) module and runs every TypeScript extraction over it,
// plus the static evaluator on every named node of the tree.
inline void fuzz_typescript_module(std::string_view data) {
  using namespace vyr::compile;
  const bool tsx = !data.empty() && (static_cast<unsigned char>(data.front()) & 1);
  std::string label = tsx ? "agent.tsx" : "agent.ts";
  std::string source(data.empty() ? data : data.substr(1));

  // Some short inputs keep the parser busy until its time limit (ten seconds), and every
  // extraction below would wait that out again before refusing the module: one look is enough.
  try {
    (void)parse_module_ignoring_errors(label, source, std::chrono::seconds(2));
  } catch (const vyr::Error&) {
    return;
  }

  refusal_allowed([&] {
    auto module = format_parse_errors(label, source);
    StaticValues values{{"known", 1}};
    // Evaluate a bounded number of named nodes, whatever they are, down to a bounded depth: each
    // evaluation may itself go 256 levels deeper, and a refusal there throws through all of them.
    std::vector<std::pair<TsNode, int>> pending{{module.root(), 0}};
    for (int visited = 0; !pending.empty() && visited < 2000; ++visited) {
      auto [node, depth] = pending.back();
      pending.pop_back();
      refusal_allowed([&, &node = node] { must_serialise(static_json_value(node, values)); });
      if (auto text = static_string_value(node)) must_serialise(*text);
      (void)strip_expression_wrappers(node);
      (void)object_properties(node);
      (void)array_elements(node);
      (void)call_arguments(node);
      if (depth < 64) {
        for (auto child : node.named_children()) pending.emplace_back(child, depth + 1);
      }
    }
    for (auto declarator : top_level_declarators(module.statements())) {
      auto value = declarator.field("value");
      refusal_allowed([&] { must_serialise(static_json_value(value, values)); });
      if (value.is("object")) refusal_allowed([&] { must_serialise(static_object_json(value, values)); });
      if (auto text = static_string_value(value)) must_serialise(*text);
      for (auto argument : call_arguments(value)) {
        refusal_allowed([&] { must_serialise(static_json_value(argument, values)); });
      }
    }
    auto bindings = collect_const_bindings(module.statements());
    for (std::string_view name : {"agent", "memory", "identity", "channel", "connector", "mcp", "sandbox"}) {
      (void)module_exports_name(module.statements(), name);
      (void)find_exported_initializer(module.statements(), bindings, name);
      (void)managed_import_aliases(module.statements(), name);
    }
    (void)has_default_export(module.statements());
  });
  refusal_allowed([&] {
    auto extract = extract_ts_agent_config(source, label);
    must_serialise(extract.name.value);
    if (extract.model) must_serialise(*extract.model);
  });
  // Text-module imports resolve beside a module in /dev, so that an input can name a device.
  refusal_allowed([&] {
    std::vector<std::string> warnings;
    (void)inline_text_modules(label, "/dev/" + label, source, warnings);
  });
  refusal_allowed([&] { (void)ts_identity_summary(source, label); });
  refusal_allowed([&] { must_serialise(ts_memory_layers(source, label).detail); });
  refusal_allowed([&] { must_serialise(ts_static_config(source, label, "sandbox", "defineSandbox", std::nullopt)); });
  refusal_allowed([&] {
    must_serialise(ts_static_config(source, label, "agent", "defineCindral", std::vector<std::string>{"name", "model"}));
  });
}

// Feeds the bytes to every reader of what a Python extractor child returns: the protocol's
// exit-status and output handling, and the JSON records of each script.
inline void fuzz_python_protocol(std::string_view data) {
  using namespace vyr::compile;
  ChildResult result;
  if (!data.empty()) {
    auto status = static_cast<unsigned char>(data.front());
    data.remove_prefix(1);
    if (status >= 250) {
      result.signal = status - 249;
    } else {
      result.exit_code = status % 5;
    }
  }
  auto split = data.find('\x01');
  result.out = std::string(data.substr(0, split));
  result.err = split == std::string_view::npos ? std::string() : std::string(data.substr(split + 1));

  refusal_allowed([&] {
    auto answer = read_extractor_result(result, "python3", "agent.py", "the agent config");
    if (answer) must_serialise(*answer);
  });
  refusal_allowed([&] {
    auto extract = parse_python_agent_extract(result.out, "agent.py");
    must_serialise(extract.name.value);
  });
  refusal_allowed([&] { (void)parse_python_identity_summary(result.out, "identity.py"); });
  refusal_allowed([&] { must_serialise(parse_python_memory_layers(result.out, "memory.py").detail); });
  refusal_allowed([&] { must_serialise(read_python_static_config_result(result, "sandbox/__init__.py", "sandbox", "define_sandbox")); });

  // The literal decoders see raw source bytes.
  std::string decoded;
  (void)decode_string_body(data, StringLiteralKind::Quoted, decoded);
  must_serialise(decoded);
  decoded.clear();
  (void)decode_string_body(data, StringLiteralKind::Template, decoded);
  must_serialise(decoded);
  NumericLiteral number;
  (void)parse_numeric_literal(data.substr(0, 64), number);
}

}  // namespace vyr::fuzz
